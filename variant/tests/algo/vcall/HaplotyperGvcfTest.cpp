// The haplotype caller's gvcf output as users get it: bcftools reads it, its records cover
// every position of the intervals exactly once, the blocks are the same whatever the thread
// count or shard size, and a run over several samples is refused before it starts.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

std::string slicePath(const std::string& name) { return hxtest::dataPath("haplotyper/" + name); }

hxtest::CommandResult runGvcf(const std::string& driverWords, const std::string& inputs,
                              const std::string& algoWords, const std::string& out,
                              const std::string& env = "") {
    return hxtest::run(env + shellQuote(hxtest::driverPath()) + " " + driverWords + " -r " +
                       shellQuote(slicePath("ref.fa")) + " " + inputs +
                       " --algo Haplotyper --emit_mode gvcf " + algoWords + " " +
                       shellQuote(out));
}

std::string body(const std::string& path) {
    const hxtest::CommandResult r = hxtest::run("bcftools view -H " + shellQuote(path));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// [start, end) 0-based of every record: END for blocks, the REF length otherwise.
std::vector<std::pair<long, long>> spans(const std::string& records) {
    std::vector<std::pair<long, long>> out;
    std::istringstream in(records);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        const long start = std::stol(f[1]) - 1;
        long end = start + long(f[3].size());
        const size_t at = f[7].find("END=");
        if (at != std::string::npos) end = std::stol(f[7].substr(at + 4));
        out.emplace_back(start, end);
    }
    return out;
}

TEST(HaplotyperGvcfTest, BlocksCoverTheIntervalsOnceForAnyShardSize) {
    hxtest::TempDir dir;
    const std::string bed = dir.file("intervals.bed");
    const std::vector<std::pair<long, long>> intervals = {
        {10000, 24000}, {24500, 24700}, {26000, 45000}};
    std::string text;
    for (const auto& [s, e] : intervals)
        text += "chr20_30M\t" + std::to_string(s) + "\t" + std::to_string(e) + "\n";
    hxtest::writeFile(bed, text);
    const std::string inputs = "-i " + shellQuote(slicePath("SIM001.bam")) + " --interval " + bed;

    const std::string single = dir.file("single.g.vcf.gz");
    const hxtest::CommandResult r = runGvcf("-t 1", inputs, "", single);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected = body(single);

    // Every interval position once, nothing outside.
    const std::vector<std::pair<long, long>> covered = spans(expected);
    ASSERT_FALSE(covered.empty());
    size_t next = 0;
    for (const auto& [s, e] : intervals) {
        long at = s;
        while (next < covered.size() && covered[next].first < e) {
            ASSERT_EQ(covered[next].first, at) << "gap or overlap at " << at;
            at = covered[next++].second;
        }
        EXPECT_EQ(at, e) << "interval ending at " << e;
    }
    EXPECT_EQ(next, covered.size());

    // Shards that cut through active regions, threads, tasks run inline.
    const struct {
        const char* driver;
        const char* algo;
    } runs[] = {{"-t 4", ""}, {"-t 4 --traverse_param 3300", ""},
                {"-t 4 --traverse_param 7000", "--assemble_qlen 0"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string(run.driver) + " " + run.algo);
        const std::string out = dir.file("other.g.vcf.gz");
        const hxtest::CommandResult other = runGvcf(run.driver, inputs, run.algo, out);
        ASSERT_EQ(other.status, 0) << other.err;
        EXPECT_EQ(body(out), expected);
    }

    // bcftools turns the blocks back into per-site records against the reference; with the
    // called records' REF spans they cover every interval position.
    const hxtest::CommandResult sites =
        hxtest::run("bcftools convert --gvcf2vcf -f " + shellQuote(slicePath("ref.fa")) + " " +
                    shellQuote(single) +
                    " | bcftools query -f '%REF\\n' | awk '{n += length($1)} END {print n}'");
    ASSERT_EQ(sites.status, 0) << sites.err;
    EXPECT_EQ(std::stol(sites.out), 14000 + 200 + 19000);
}

// Parts made with --shard and joined by --merge, the last one without a single read, give
// the file of one run.
TEST(HaplotyperGvcfTest, ShardPartsJoinedByMergeMatchOneRun) {
    hxtest::TempDir dir;
    const std::string inputs = "-i " + shellQuote(slicePath("SIM001.bam"));
    const std::string whole = dir.file("whole.g.vcf.gz");
    ASSERT_EQ(runGvcf("-t 2", inputs, "", whole).status, 0);
    std::string parts;
    for (const char* shard : {"chr20_30M:1-33000", "chr20_30M:33001-70000", "chr20_30M:70001-100000"}) {
        const std::string part = dir.file(std::string("part") + shard[10] + ".g.vcf.gz");
        const hxtest::CommandResult r = runGvcf(std::string("-t 2 --shard ") + shard, inputs, "", part);
        ASSERT_EQ(r.status, 0) << r.err;
        parts += " " + shellQuote(part);
    }
    const std::string merged = dir.file("merged.g.vcf.gz");
    const hxtest::CommandResult r =
        hxtest::run(shellQuote(hxtest::driverPath()) + " --algo Haplotyper --emit_mode gvcf --merge " +
                    shellQuote(merged) + parts);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(body(merged), body(whole));
}

TEST(HaplotyperGvcfTest, SeveralSamplesAreRefused) {
    hxtest::TempDir dir;
    const std::string other = dir.file("other.bam");
    // The same reads under another sample and other read groups.
    const hxtest::CommandResult made = hxtest::run(
        "samtools view -h " + shellQuote(slicePath("SIM001.bam")) +
        " | sed 's/SIM001[.]L/OTHER.L/g; s/SM:SIM001/SM:OTHER/' | samtools view -b -o " +
        shellQuote(other) + " - && samtools index " + shellQuote(other));
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string inputs =
        "-i " + shellQuote(slicePath("SIM001.bam")) + " -i " + shellQuote(other);
    const std::string out = dir.file("out.g.vcf.gz");
    const hxtest::CommandResult refused = runGvcf("-t 2", inputs, "", out);
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("--sample"), std::string::npos) << refused.err;
    EXPECT_NE(hxtest::run("test -e " + shellQuote(out)).status, 0);

    const hxtest::CommandResult chosen =
        runGvcf("-t 2 --interval chr20_30M:20001-21000", inputs, "--sample OTHER", out);
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_NE(body(out).find("END=21000"), std::string::npos);
}

// Debug locations trace the stretches between regions and, at bit 4, the assembly.
TEST(HaplotyperGvcfTest, DebugLocationsTraceGapsAndAssembly) {
    hxtest::TempDir dir;
    const hxtest::CommandResult r =
        runGvcf("-t 2 --interval chr20_30M:20001-22000", "-i " + shellQuote(slicePath("SIM001.bam")),
                "", dir.file("out.g.vcf.gz"), "dbgloc='chr20_30M:20001-22000#5' ");
    ASSERT_EQ(r.status, 0) << r.err;
    // A stretch between regions shows its piece and the grid cell widened by 100 it reads.
    const std::regex header("\n@chr20_30M:(\\d+)-(\\d+) chr20_30M:(\\d+)-(\\d+)\n");
    size_t gridPieces = 0;
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), header);
         it != std::sregex_iterator(); ++it) {
        const long a = std::stol((*it)[1]) - 1, b = std::stol((*it)[2]);
        const long ws = std::stol((*it)[3]) - 1, we = std::stol((*it)[4]);
        gridPieces += (ws + 100) % 300 == 0 && we - ws == 500 && ws + 100 <= a && b <= we - 100;
    }
    EXPECT_GT(gridPieces, 0u) << r.err;
    for (const char* text : {"extened active region chr20_30M:", "refHaplotype : bases=",
                             "read clips matching haps:\n", "p_cover\tp_distinct\to_distinct\to_cover\n",
                             "haplotype after assembleReads:"})
        EXPECT_NE(r.err.find(text), std::string::npos) << text;
}

}  // namespace
