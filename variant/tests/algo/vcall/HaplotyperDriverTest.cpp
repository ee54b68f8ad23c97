// The haplotype caller as users run it: the assembly statistics it prints, and damaged inputs
// that end the run with status 255, a message naming the file and no output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

std::string slicePath(const std::string& name) { return hxtest::dataPath("haplotyper/" + name); }

// True when stat succeeds on the path, whatever kind of entry it is.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// prefix is pasted in as it is, so a non-empty prefix must end with a space; the thread count is
// fixed at four.
hxtest::CommandResult runCaller(const std::string& prefix, const std::string& ref,
                                const std::string& bam, const std::string& words,
                                const std::string& out) {
    return hxtest::run(prefix + shellQuote(hxtest::driverPath()) + " -t 4 -r " + shellQuote(ref) +
                       " -i " + shellQuote(bam) + " --algo Haplotyper " + words + " " +
                       shellQuote(out));
}

// One count per region that ran the read-threading step: every region at this depth.
TEST(HaplotyperDriverTest, AssemblyMetricCountsEveryAssembledRegion) {
    hxtest::TempDir dir;
    const hxtest::CommandResult r =
        runCaller("dbgloc='*#1' ", slicePath("ref.fa"), slicePath("SIM001.bam"),
                  "--output_assemble_metric", dir.file("out.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    // Each region traced at level 1 through dbgloc='*#1' puts a line starting with '@' on stderr.
    // Counting "\n@" skips a '@' on the very first line of stderr.
    size_t regions = 0;
    for (size_t at = r.err.find("\n@"); at != std::string::npos; at = r.err.find("\n@", at + 1))
        ++regions;
    EXPECT_GT(regions, 40u);

    // One table: its name, " : ", a newline, n tab-terminated integers, a newline and a tot_cnt
    // line. snprintf writes n into the {%d} repeat count.
    const std::string counts = "((?:\\d+\\t){%d})\\ntot_cnt=(\\d+)\\n";
    auto table = [&](const char* name, int n) {
        char buffer[128];
        snprintf(buffer, sizeof buffer, counts.c_str(), n);
        return std::string(name) + " : \\n" + buffer;
    };
    // stdout must hold exactly these four tables in this order, with 129 or 101 bins each. Each
    // table has two capture groups, so m[2] is the total of hist_org_hcnt and m[4] that of
    // hist_unmatched_read_ratio. Both must equal the number of traced regions.
    const std::regex format("^" + table("hist_org_hcnt", 129) +
                            table("hist_unmatched_read_ratio", 101) + table("hist_hcnt", 129) +
                            table("hist_poor_read_ratio", 101) + "$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, format)) << r.out;
    EXPECT_EQ(std::stoul(m[2]), regions);
    EXPECT_EQ(std::stoul(m[4]), regions);  // every region has reads

    // Without the option nothing is printed.
    const hxtest::CommandResult quiet = runCaller("", slicePath("ref.fa"), slicePath("SIM001.bam"),
                                                  "", dir.file("quiet.vcf.gz"));
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out.find("hist_"), std::string::npos);
}

TEST(HaplotyperDriverTest, TruncatedInputsStopTheRun) {
    hxtest::TempDir dir;
    const std::string bam = hxtest::readFile(slicePath("SIM001.bam"));
    const std::string ref = hxtest::readFile(slicePath("ref.fa"));
    // The BAM and FASTA are cut to their first half while their index files stay whole, so the
    // indexes describe data that is no longer there.
    hxtest::writeFile(dir.file("cut.bam"), bam.substr(0, bam.size() / 2));
    hxtest::writeFile(dir.file("cut.bam.bai"), hxtest::readFile(slicePath("SIM001.bam.bai")));
    hxtest::writeFile(dir.file("cut.fa"), ref.substr(0, ref.size() / 2));
    hxtest::writeFile(dir.file("cut.fa.fai"), hxtest::readFile(slicePath("ref.fa.fai")));
    const struct {
        std::string ref, bam, file;
    } cases[] = {
        {slicePath("ref.fa"), dir.file("cut.bam"), "cut.bam"},
        {dir.file("cut.fa"), slicePath("SIM001.bam"), "cut.fa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string out = dir.file("out.vcf.gz");
        const hxtest::CommandResult r = runCaller("", c.ref, c.bam, "", out);
        // The run must end with status 255 and a message naming the cut file, and neither the VCF
        // nor its .tbi index may exist.
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
        EXPECT_FALSE(exists(out + ".tbi"));
        // Nor any per-shard part file next to it.
        EXPECT_EQ(hxtest::run("ls -A " + hxtest::shellQuote(dir.path())).out,
                  "cut.bam\ncut.bam.bai\ncut.fa\ncut.fa.fai\n");
    }
}

}  // namespace
