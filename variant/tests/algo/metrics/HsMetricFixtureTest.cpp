// Hybrid-selection counting on small fixtures whose counts follow from the definitions:
// overlapping mates, equal starts, mates on another contig, base qualities inside and
// outside targets, the histogram cap, per-base saturation (within a shard and across
// shards), the per-target debugging dump, and the run's failure modes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "MetricsTestSupport.h"

using metricstest::number;
using metricstest::readTable;
using metricstest::Sam;
using metricstest::Table;

namespace {

// Targets (and baits): c1 [100, 300), c1 [400, 420), c2 [100, 300); 420 bases.
constexpr double kTargetBases = 420;

class HsFixture {
public:
    HsFixture() {
        const std::string& bases = metricstest::contig();
        hxtest::writeFile(dir.file("ref.fa"), ">c1\n" + bases + "\n>c2\n" + bases + "\n");
        bamfile::sh("samtools faidx " + bamfile::q(dir.file("ref.fa")));
        hxtest::writeFile(dir.file("targets.bed"), "c1\t100\t300\tt1\nc1\t400\t420\tt2\n"
                                                   "c2\t100\t300\tt3\n");
    }

    std::string bam(const std::vector<Sam>& records) {
        std::string sam = "@HD\tVN:1.6\tSO:coordinate\n";
        for (const char* c : {"c1", "c2"})
            sam += std::string("@SQ\tSN:") + c + "\tLN:" +
                   std::to_string(metricstest::kContigLength) + "\n";
        sam += "@RG\tID:g\tSM:s\n";
        for (const Sam& r : records)
            sam += r.name + "\t" + std::to_string(r.flag) + "\t" + r.rname + "\t" +
                   std::to_string(r.pos) + "\t" + std::to_string(r.mapq) + "\t" + r.cigar + "\t" +
                   r.rnext + "\t" + std::to_string(r.pnext) + "\t" + std::to_string(r.tlen) +
                   "\t" + r.seq + "\t" + r.qual + "\tRG:Z:g\n";
        return bamfile::samToBam(dir, "in", sam);
    }

    // The driver's result for one HsMetricAlgo run; algoWords go before the output.
    hxtest::CommandResult run(const std::string& bamPath, const std::string& algoWords,
                              const std::string& driverWords = "-t 2") {
        return metricstest::runDriver(driverWords + " -r " + bamfile::q(dir.file("ref.fa")) +
                                      " -i " + bamfile::q(bamPath) + " --algo HsMetricAlgo " +
                                      algoWords + " " + bamfile::q(dir.file("hs.txt")));
    }

    std::string report(const std::string& bamPath, const std::string& options = "",
                       const std::string& driverWords = "-t 2") {
        const hxtest::CommandResult r =
            run(bamPath, "--targets_list " + bamfile::q(dir.file("targets.bed")) + " " + options,
                driverWords);
        EXPECT_EQ(r.status, 0) << r.err;
        return metricstest::withoutCommandLine(hxtest::readFile(dir.file("hs.txt")));
    }

    hxtest::TempDir dir;
};

// A read of n matched bases at 1-based pos on contig c.
Sam read(const std::string& name, int flag, const std::string& c, int pos, int n,
         const std::string& rnext = "*", int pnext = 0, const std::string& qual = "") {
    return {name, flag, c, pos, 60, std::to_string(n) + "M", rnext, pnext, 0,
            metricstest::ref(pos, n), qual.empty() ? std::string(size_t(n), 'I') : qual, ""};
}

struct Summary {
    Table table;
    double value(const std::string& c) const {
        return number(table.rows.at(0).at(size_t(table.column(c))));
    }
    // An exclusion fraction back as a base count.
    long bases(const std::string& c) const {
        return std::lround(value(c) * value("PF_BASES_ALIGNED"));
    }
};

Summary summary(const std::string& report) { return {readTable(report, "BAIT_SET")}; }

struct CountCase {
    const char* what;
    std::vector<Sam> reads;
    long aligned, onTarget, overlap, baseq, offTarget;
};

TEST(HsMetricFixtureTest, EachAlignedBaseCountsOnce) {
    const std::vector<CountCase> cases = {
        // The first mate's last 50 bases lie under its mate and are clipped.
        {"mates [100,200) and [150,250)",
         {read("p", 99, "c1", 101, 100, "=", 151), read("p", 147, "c1", 151, 100, "=", 101)},
         200, 150, 50, 0, 0},
        // Same start: the second read's overlap is excluded but nothing of it is removed.
        {"equal starts",
         {read("p", 99, "c1", 101, 100, "=", 101), read("p", 147, "c1", 101, 100, "=", 101)},
         200, 200, 100, 0, 0},
        // A mate on another contig at a larger position shares none of the read's bases.
        {"mate on another contig",
         {read("p", 65, "c1", 101, 100, "c2", 151), read("p", 129, "c2", 151, 100, "c1", 101)},
         200, 200, 0, 0, 0},
        // In a target: quality 2 and quality 10 are low quality; outside it, quality 10 is
        // off target, never both.
        {"qualities 2 and 10",
         {read("q", 0, "c1", 101, 10, "*", 0, "##+++?????"),
          read("o", 0, "c1", 351, 10, "*", 0, "++++++++++")},
         20, 5, 0, 5, 10},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.what);
        HsFixture f;
        const Summary s = summary(f.report(f.bam(c.reads)));
        EXPECT_EQ(s.value("PF_BASES_ALIGNED"), c.aligned);
        EXPECT_EQ(s.value("ON_TARGET_BASES"), c.onTarget);
        EXPECT_EQ(s.bases("PCT_EXC_OVERLAP"), c.overlap);
        EXPECT_EQ(s.bases("PCT_EXC_BASEQ"), c.baseq);
        EXPECT_EQ(s.bases("PCT_EXC_OFF_TARGET"), c.offTarget);
    }
}

TEST(HsMetricFixtureTest, HistogramsKeepQualitiesAndCapCoverage) {
    HsFixture f;
    std::vector<Sam> reads = {read("q", 0, "c1", 101, 10, "*", 0, "##+++?????")};
    for (int i = 0; i < 8; ++i) reads.push_back(read("r" + std::to_string(i), 0, "c1", 101, 10));
    const std::string report = f.report(f.bam(reads), "--coverage_cap 5");
    const Table h = readTable(report, "coverage");
    ASSERT_EQ(h.rows.size(), 6u);
    // Ten bases of depth 8 or 9 (the first read's bases below quality 20 add nothing) all
    // land on the last line; the rest of the targets on line 0.
    EXPECT_EQ(h.rows[5].at(1), "10");
    EXPECT_EQ(h.rows[0].at(1), std::to_string(long(kTargetBases) - 10));
    // The base-quality column counts the on-target bases of quality 5 or less only: none
    // here, as quality 2 is below 3 and 10 is beyond the cap.
    for (const auto& row : h.rows) EXPECT_EQ(row.at(2), "0");
    // The mean uses the uncapped depth.
    EXPECT_NEAR(summary(report).value("MEAN_TARGET_COVERAGE"), (5 * 8 + 5 * 9) / kTargetBases,
                1e-5);

    const Table wide = readTable(f.report(f.bam(reads)), "coverage");
    ASSERT_EQ(wide.rows.size(), 201u);
    EXPECT_EQ(wide.rows[10].at(2), "3");
    EXPECT_EQ(wide.rows[30].at(2), "5");
    EXPECT_EQ(wide.rows[40].at(2), "80");
}

// Depth stops at 32767: in one shard, and when two shards' depths are added.
TEST(HsMetricFixtureTest, CoverageSaturates) {
    HsFixture f;
    std::vector<Sam> reads;
    for (int i = 0; i < 20000; ++i) {
        reads.push_back(read("a" + std::to_string(i), 0, "c1", 96, 10));
        reads.push_back(read("b" + std::to_string(i), 0, "c1", 101, 10));
    }
    const std::string bam = f.bam(reads);
    // Bases 100 to 104 have 40000 reads, 105 to 109 have 20000.
    const double expected = (5 * 32767.0 + 5 * 20000.0) / kTargetBases;
    for (const char* words : {"-t 1", "-t 4 --traverse_param 100/50"}) {
        SCOPED_TRACE(words);
        const std::string report = f.report(bam, "--coverage_cap 32767", words);
        EXPECT_NEAR(summary(report).value("MEAN_TARGET_COVERAGE"), expected, 1e-3);
        const Table h = readTable(report, "coverage");
        ASSERT_EQ(h.rows.size(), 32768u);
        EXPECT_EQ(h.rows[32767].at(1), "5");
        EXPECT_EQ(h.rows[20000].at(1), "5");
    }
}

TEST(HsMetricFixtureTest, DebugDumpPrintsCoveredTargets) {
    HsFixture f;
    hxtest::writeFile(f.dir.file("end.bed"), "c1\t899\t909\tend\n");
    const hxtest::CommandResult r =
        metricstest::runDriver("-t 2 -r " + bamfile::q(f.dir.file("ref.fa")) + " -i " +
                               bamfile::q(f.bam({read("r", 0, "c1", 900, 3)})) +
                               " --algo HsMetricAlgo --targets_list " +
                               bamfile::q(f.dir.file("end.bed")) + " " + f.dir.file("hs.txt"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("c1:900-909"), std::string::npos);
    const hxtest::CommandResult dump =
        hxtest::run("debugDump=1 " + hxtest::shellQuote(hxtest::driverPath()) + " -t 2 -r " +
                    bamfile::q(f.dir.file("ref.fa")) + " -i " + bamfile::q(f.dir.file("in.bam")) +
                    " --algo HsMetricAlgo --targets_list " + bamfile::q(f.dir.file("end.bed")) +
                    " " + f.dir.file("hs.txt"));
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.err.find("c1:900-909:3:1, 1, 1, 0, 0, 0, 0, 0, 0, 0\n"), std::string::npos)
        << dump.err;
}

// Bad options and inputs stop the run with status 1, naming the problem, and leave no
// report behind.
TEST(HsMetricFixtureTest, BadInputFailsWithoutReport) {
    HsFixture f;
    const std::string bam = f.bam({read("r", 0, "c1", 101, 10)});
    const std::string targets = "--targets_list " + bamfile::q(f.dir.file("targets.bed"));
    hxtest::writeFile(f.dir.file("other.bed"), "c9\t1\t10\n");
    hxtest::writeFile(f.dir.file("calls.vcf"),
                      "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                      "c1\t5\t.\tA\tC\t.\t.\t.\n");
    hxtest::writeFile(f.dir.file("strings.list"), "c1:1-10\n");
    const std::string other = bamfile::q(f.dir.file("other.bed"));
    const struct {
        std::string words, message;
    } cases[] = {
        {"", "HsMetricAlgo: missing options --targets_list and --baits_list"},
        {"--targets_list " + bamfile::q(f.dir.file("calls.vcf")),
         "HsMetricAlgo: invalid interval list file " + f.dir.file("calls.vcf")},
        {"--baits_list " + bamfile::q(f.dir.file("strings.list")),
         "HsMetricAlgo: invalid interval list file " + f.dir.file("strings.list")},
        {"--targets_list " + bamfile::q(f.dir.file("none.bed")),
         "HsMetricAlgo: cannot open interval list file " + f.dir.file("none.bed")},
        {"--targets_list " + other,
         "HsMetricAlgo: the contigs in target list don't match the reference"},
        {targets + " --baits_list " + other,
         "HsMetricAlgo: the contigs in baits list don't match the reference"},
        {targets + " --coverage_cap 70000",
         "HsMetricAlgo: coverage_cap should be an integer from 1 to 32767, not '70000'"},
        {targets + " --coverage_cap -1", "coverage_cap should be an integer from 1 to 32767"},
        {targets + " --coverage_cap 0", "coverage_cap should be an integer from 1 to 32767"},
        {targets + " --min_base_qual 20x",
         "HsMetricAlgo: min_base_qual should be a non-negative integer, not '20x'"},
        {targets + " --min_map_qual -3", "min_map_qual should be a non-negative integer"},
        {targets + " --clip_overlapping_reads yes",
         "HsMetricAlgo: clip_overlapping_reads possible values: {true, false}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        const hxtest::CommandResult r = f.run(bam, c.words);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(hxtest::run("ls -A " + bamfile::q(f.dir.path()) + " | grep -c hs").out, "0\n");
    }
    // Case does not matter for the clipping switch.
    EXPECT_EQ(f.run(bam, targets + " --clip_overlapping_reads FALSE").status, 0);
}

}  // namespace
