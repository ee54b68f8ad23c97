// A VCF output and its index replace an existing file only when the writer closes: a writer
// that never closes leaves the old file and index as they were, and no temporary file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfIndexTestUtil.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

// Every name in a directory, hidden ones included, one per line.
std::string listing(const std::string& dir) {
    std::string names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names += e.path().filename().string() + "\n";
    return names;
}

void writeOneRecord(VCFWriter& w) {
    const std::string text = vcftest::headerText({{"chr1", 5000}});
    MemoryIOHandle headerIn(text.data(), text.size());
    VCFHeader header;
    ASSERT_TRUE(header.read(headerIn));
    w.writeHeader(header);
    w.beginContig("chr1");
    const std::string line = "chr1\t100\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\n";
    w.output()->write(line.data(), line.size());
    w.indexRecord(99, 100);
}

TEST(VCFWriterStaging, OldOutputStaysUntilClose) {
    ASSERT_TRUE(hxtest::haveTool("bcftools") && hxtest::haveTool("tabix"))
        << "bcftools or tabix is missing";
    struct Case {
        const char* name;
        const char* index;
    };
    for (const Case& c : {Case{"out.vcf.gz", ".tbi"}, Case{"out.vcf", ".idx"}}) {
        SCOPED_TRACE(c.name);
        hxtest::TempDir dir;
        const std::string out = dir.file(c.name);
        hxtest::writeFile(out, "old output");
        hxtest::writeFile(out + c.index, "old index");
        const std::string before = listing(dir.path());
        {
            VCFWriter w("test");
            w.open(out);
            writeOneRecord(w);
        }
        EXPECT_EQ("old output", hxtest::readFile(out));
        EXPECT_EQ("old index", hxtest::readFile(out + c.index));
        EXPECT_EQ(before, listing(dir.path()));

        VCFWriter w("test");
        w.open(out);
        writeOneRecord(w);
        EXPECT_EQ("old output", hxtest::readFile(out));
        w.close();
        EXPECT_EQ(before, listing(dir.path()));
        EXPECT_NE("old index", hxtest::readFile(out + c.index));
        hxtest::CommandResult r = hxtest::run("bcftools view -H " + shellQuote(out));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "chr1\t100\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\n");
        if (std::string(c.index) == ".tbi") {
            // The published index is the one that belongs to the published data.
            r = hxtest::run("tabix " + shellQuote(out) + " chr1:100-100");
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "chr1\t100\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\n");
        }
    }
}

}  // namespace
