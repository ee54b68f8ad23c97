/*
 * Checks that tempfile builds a unique name in a directory from the last path part of a base name.
 * The name keeps a suffix of the given length, the file is created empty, and an error is thrown
 * when the file cannot be created.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "base/Exception.h"
#include "base/TempFile.h"
#include "support/TestSupport.h"

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(TempFile, UniqueNamesKeepTheSuffix) {
    hxtest::TempDir dir;
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        // The base's own directory is dropped: only out_12.vcf.gz is used, and its last 7
        // characters are kept as the suffix.
        std::string p = tempfile(dir.path(), "/results/out_12.vcf.gz", 7);
        ASSERT_TRUE(seen.insert(p).second) << p;
        EXPECT_TRUE(exists(p)) << p;
        // directory/out_12_ + six unique characters + .vcf.gz
        std::string prefix = dir.path() + "/out_12_";
        ASSERT_EQ(p.size(), prefix.size() + 6 + 7) << p;
        EXPECT_EQ(p.compare(0, prefix.size(), prefix), 0) << p;
        EXPECT_EQ(p.substr(p.size() - 7), ".vcf.gz");
    }
    // A suffix length of 0 puts the underscore and unique part at the very end.
    std::string plain = tempfile(dir.path(), "sorted", 0);
    EXPECT_EQ(plain.compare(0, dir.path().size() + 8, dir.path() + "/sorted_"), 0) << plain;
    EXPECT_EQ(hxtest::readFile(plain), "");
}

TEST(TempFile, EmptyDirectoryKeepsTheBase) {
    // With an empty directory the base comes back unchanged, with no unique part added.
    EXPECT_EQ(tempfile("", "/results/out_3.vcf", 4), "/results/out_3.vcf");
}

TEST(TempFile, UncreatableFileIsAnError) {
    hxtest::TempDir dir;
    std::string missing = dir.file("no_such_dir");
    try {
        tempfile(missing, "out.vcf", 4);
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        std::string m = e.what();
        EXPECT_NE(m.find(missing), std::string::npos) << m;
        // The message carries both the directory path and the system error text.
        EXPECT_NE(m.find("No such file or directory"), std::string::npos) << m;
    }
}

}  // namespace
