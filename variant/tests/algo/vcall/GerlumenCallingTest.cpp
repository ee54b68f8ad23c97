// The tuned germline caller over the 30x slice: with clip editing and every variant type on,
// its records do not depend on threads or shard sizes, and in variant mode it writes the
// phasing tags.
#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

std::string slicePath(const std::string& name) { return hxtest::dataPath("haplotyper/" + name); }

hxtest::CommandResult callSlice(const std::string& out, const std::string& driverWords) {
    return hxtest::run(shellQuote(hxtest::driverPath()) + " " + driverWords + " -r " +
                       shellQuote(slicePath("ref.fa")) + " -i " +
                       shellQuote(slicePath("SIM001.bam")) +
                       " --algo Gerlumen --trim_str_errors 2 --trim_large_insert 10 "
                       "--var_type all " +
                       shellQuote(out));
}

std::string body(const std::string& vcf) {
    return hxtest::run("bcftools view -H " + shellQuote(vcf)).out;
}

TEST(GerlumenCallingTest, RecordsDoNotDependOnThreadsOrShards) {
    hxtest::TempDir dir;
    const std::string reference = dir.file("reference.vcf.gz");
    ASSERT_EQ(callSlice(reference, "-t 4").status, 0);
    const std::string expected = body(reference);
    ASSERT_FALSE(expected.empty());
    // Heterozygous calls near each other are phased.
    EXPECT_NE(expected.find("GT:AD:DP:GQ:PGT:PID:PL"), std::string::npos);
    for (const char* words : {"-t 1", "-t 8 --traverse_param 10000/1000"}) {
        SCOPED_TRACE(words);
        const std::string out = dir.file("out.vcf.gz");
        const hxtest::CommandResult r = callSlice(out, words);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(body(out), expected);
    }
}

}  // namespace
