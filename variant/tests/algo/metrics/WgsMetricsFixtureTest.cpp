// Whole-genome coverage rules on small SAM fixtures: depth statistics, overlapping mates,
// N bases, capping, reads across windows and shards, reads without qualities, read-level
// exclusions, and the option errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "MetricsTestSupport.h"

using metricstest::Fixture;
using metricstest::readTable;
using metricstest::ref;
using metricstest::Sam;
using metricstest::Table;

namespace {

const std::string Q40(200, 'I');

// An unpaired read copying the contig (name, 1-based start, length, flag, mapq).
Sam single(const std::string& name, int pos, int len, int flag = 0, int mapq = 60) {
    return {name, flag, "c1", pos, mapq, std::to_string(len) + "M", "*", 0, 0, ref(pos, len),
            Q40.substr(0, size_t(len)), ""};
}

// Both reads of a forward-reverse pair.
std::vector<Sam> matePair(const std::string& name, int pos1, int pos2, int len) {
    const int tlen = pos2 + len - pos1;
    return {{name, 99, "c1", pos1, 60, std::to_string(len) + "M", "=", pos2, tlen,
             ref(pos1, len), Q40.substr(0, size_t(len)), ""},
            {name, 147, "c1", pos2, 60, std::to_string(len) + "M", "=", pos1, -tlen,
             ref(pos2, len), Q40.substr(0, size_t(len)), ""}};
}

struct Wgs {
    std::map<std::string, std::string> metrics;
    std::map<std::string, std::vector<std::string>> histogram;  // by coverage
    std::string report;
};

Wgs runWgs(Fixture& f, const std::vector<Sam>& reads, const std::string& driverWords,
           const std::string& options) {
    f.run(f.bam("wgs", reads), driverWords,
          // A small sample keeps the sensitivity estimate quick; it is tested on its own.
          {"WgsMetricsAlgo --sample_size 100 " + options + " " + f.dir.file("wgs.txt")});
    Wgs out;
    out.report = f.report("wgs.txt");
    const Table t = readTable(out.report, "GENOME_TERRITORY");
    if (t.rows.empty()) return out;
    for (size_t i = 0; i < t.columns.size() && i < t.rows[0].size(); ++i)
        out.metrics[t.columns[i]] = t.rows[0][i];
    for (const auto& row : readTable(out.report, "coverage").rows) out.histogram[row.at(0)] = row;
    return out;
}

TEST(WgsMetricsFixtureTest, DepthStatisticsOfFourPositions) {
    Fixture f;
    // Depths 3, 3, 4 and 10 at 1-based 101 to 104.
    std::vector<Sam> reads;
    const int depths[] = {3, 3, 4, 10};
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < depths[p]; ++k)
            reads.push_back(single("r" + std::to_string(p) + "_" + std::to_string(k), 101 + p, 1));
    hxtest::writeFile(f.dir.file("four.bed"), "c1\t100\t104\n");
    const Wgs w = runWgs(f, reads, "-t 2 --interval " + f.dir.file("four.bed"),
                         "--include_unpaired true");
    EXPECT_EQ(w.metrics.at("GENOME_TERRITORY"), "4");
    EXPECT_EQ(w.metrics.at("MEAN_COVERAGE"), "5");
    EXPECT_EQ(w.metrics.at("MEDIAN_COVERAGE"), "3.5");
    EXPECT_EQ(w.metrics.at("MAD_COVERAGE"), "0.5");
    char sd[32];
    snprintf(sd, sizeof sd, "%.5g", std::sqrt(34.0 / 3.0));
    EXPECT_EQ(w.metrics.at("SD_COVERAGE"), sd);
    EXPECT_EQ(w.metrics.at("PCT_10X"), "0.25");
    EXPECT_EQ(w.histogram.at("3").at(1), "2");
    EXPECT_EQ(w.histogram.size(), 251u);
}

struct Case {
    const char* name;
    std::vector<Sam> reads;
    std::string options;
    std::map<std::string, std::string> metrics;
    std::map<std::string, std::string> histogram;  // coverage -> high-quality count
};

std::vector<Case> cases() {
    std::vector<Case> out;
    // Mates overlapping by 50: depth 1 over the 150 positions, 50 overlap exclusions.
    out.push_back({"overlap", matePair("p", 101, 151, 100), "",
                   {{"PCT_EXC_OVERLAP", "0.25"}, {"PCT_1X", "0.15"}},
                   {{"1", "150"}, {"2", "0"}}});
    // A read base N of quality 40 is excluded by base quality.
    Sam withN = single("n", 101, 10);
    withN.seq[4] = 'N';
    out.push_back({"N base", {withN}, "--include_unpaired true",
                   {{"PCT_EXC_BASEQ", "0.1"}, {"PCT_EXC_TOTAL", "0.1"}}, {{"1", "9"}}});
    // Eight reads under a cap of 5: depth 5, three capped bases per position.
    std::vector<Sam> eight;
    for (int i = 0; i < 8; ++i) eight.push_back(single("c" + std::to_string(i), 101, 10));
    out.push_back({"cap", eight, "--include_unpaired true --coverage_cap 5",
                   {{"PCT_EXC_CAPPED", "0.375"}, {"PCT_5X", "0.01"}, {"PCT_10X", "0"}},
                   {{"5", "10"}}});
    // A read stored without qualities has no good base and no unfiltered one.
    Sam noQual = single("q", 101, 10);
    noQual.qual = "*";
    out.push_back({"no qualities", {noQual}, "--include_unpaired true",
                   {{"PCT_EXC_BASEQ", "1"}, {"HET_SNP_SENSITIVITY", "0"}, {"PCT_1X", "0"}},
                   {{"0", "1000"}}});
    // Read-level exclusions by precedence: mapping quality, then duplicate, then unpaired.
    out.push_back({"read exclusions",
                   {single("m", 101, 10, 0x400, 5), single("d", 201, 20, 0x400),
                    single("u", 301, 40)},
                   "",
                   {{"PCT_EXC_MAPQ", "0.14286"}, {"PCT_EXC_DUPE", "0.28571"},
                    {"PCT_EXC_UNPAIRED", "0.57143"}, {"PCT_EXC_TOTAL", "1"}},
                   {{"0", "1000"}}});
    return out;
}

TEST(WgsMetricsFixtureTest, BaseAndReadExclusions) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const Wgs w = runWgs(f, c.reads, "-t 2", c.options);
        EXPECT_EQ(w.metrics.at("GENOME_TERRITORY"), "1000");
        for (const auto& [column, value] : c.metrics) EXPECT_EQ(w.metrics.at(column), value) << column;
        for (const auto& [depth, count] : c.histogram)
            EXPECT_EQ(w.histogram.at(depth).at(1), count) << "coverage " << depth;
    }
}

// A read across three windows counts its exclusion once; a pair whose mates meet only in
// some windows is collapsed there and counted as single reads elsewhere; the report does not
// depend on threads, windows or shards.
TEST(WgsMetricsFixtureTest, WindowsAndShardsCountEachBaseOnce) {
    Fixture f;
    std::vector<Sam> reads = matePair("p", 101, 131, 60);
    reads.push_back(single("dup", 95, 40, 0x400));
    reads.push_back(single("lone", 401, 30, 0x1 | 0x8));
    std::string first;
    for (const char* words : {"-t 1", "-t 8 --traverse_param 30/10", "-t 3 --traverse_param 7/3"}) {
        SCOPED_TRACE(words);
        const Wgs w = runWgs(f, reads, words, "");
        // 90 good bases and 100 excluded ones.
        EXPECT_EQ(w.metrics.at("PCT_EXC_DUPE"), "0.21053");
        EXPECT_EQ(w.metrics.at("PCT_EXC_UNPAIRED"), "0.15789");
        EXPECT_EQ(w.metrics.at("PCT_EXC_OVERLAP"), "0.15789");
        EXPECT_EQ(w.histogram.at("1").at(1), "90");
        if (first.empty()) first = w.report;
        EXPECT_EQ(w.report, first);
    }
}

TEST(WgsMetricsFixtureTest, TerritoryWithoutKnownBasesPrintsZeros) {
    Fixture f;
    // The first 200 reference bases are unknown; an unpaired read lies there.
    hxtest::writeFile(f.dir.file("ref.fa"),
                      ">c1\n" + std::string(200, 'N') + metricstest::contig().substr(200) + "\n");
    bamfile::sh("samtools faidx " + bamfile::q(f.dir.file("ref.fa")));
    hxtest::writeFile(f.dir.file("masked.bed"), "c1\t100\t150\n");
    const Wgs w =
        runWgs(f, {single("a", 101, 10)}, "-t 1 --interval " + f.dir.file("masked.bed"), "");
    EXPECT_EQ(w.metrics.at("GENOME_TERRITORY"), "0");
    for (const char* column : {"MEAN_COVERAGE", "SD_COVERAGE", "PCT_1X", "HET_SNP_Q"})
        EXPECT_EQ(w.metrics.at(column), "0") << column;
    EXPECT_EQ(w.metrics.at("PCT_EXC_UNPAIRED"), "1");
    EXPECT_EQ(w.metrics.at("PCT_EXC_TOTAL"), "1");
}

TEST(WgsMetricsFixtureTest, BadOptionsFailWithoutOutput) {
    Fixture f;
    const std::string bam = f.bam("bad", {single("a", 101, 10)});
    const std::string out = f.dir.file("bad.txt");
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"--coverage_cap 0", ": coverage_cap should be a positive number"},
        {"--coverage_cap abc", ": coverage_cap should be a positive number"},
        {"--include_unpaired yes", ": set true or false for argument include_unpaired"},
        {"--min_base_qual 2x", "min_base_qual"},
        {"--sample_size -1", "sample_size"},
        {"--no_such 1", ": unknown option"},
    };
    for (const auto& [words, message] : bad) {
        SCOPED_TRACE(words);
        const hxtest::CommandResult r = metricstest::runDriver(
            "-r " + bamfile::q(f.dir.file("ref.fa")) + " -i " + bamfile::q(bam) +
            " --algo WgsMetricsAlgo " + words + " " + out);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_NE(access(out.c_str(), F_OK), 0);
    }
    const hxtest::CommandResult sharded = metricstest::runDriver(
        "-r " + bamfile::q(f.dir.file("ref.fa")) + " -i " + bamfile::q(bam) +
        " --shard c1:1-500 --algo WgsMetricsAlgo " + out);
    EXPECT_NE(sharded.status, 0);
    EXPECT_NE(sharded.err.find("does not support"), std::string::npos) << sharded.err;
}

}  // namespace
