// The five read-metric reports of one driver run against Picard's tables for the same reads
// (committed under data/metrics/picard with the script that made them): the simulated
// sample, and a copy whose every 50th record fails the vendor check.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "MetricsTestSupport.h"

using metricstest::number;
using metricstest::readTable;
using metricstest::Table;

namespace {

// One report text per algo, read back whole once the driver has exited: alignment summary, quality
// yield, mean quality by cycle, quality distribution and base distribution by cycle.
struct Reports {
    std::string aln, qy, mq, qd, bd;
};

// All five algos run in a single driver call over the same BAM with 8 threads, and each writes its
// report into dir. A nonzero status is recorded as a failure, but the files are still read so that
// the comparisons can run.
Reports runAll(const hxtest::TempDir& dir, const std::string& bam) {
    const std::string d = dir.path() + "/";
    hxtest::CommandResult r = metricstest::runDriver(
        "-t 8 -r " + hxtest::shellQuote(hxtest::dataPath("sim/ref.fa")) + " -i " +
        hxtest::shellQuote(bam) + " --algo AlignmentStat " + d + "aln.txt --algo QualityYield " +
        d + "qy.txt --algo MeanQualityByCycle " + d + "mq.txt --algo QualDistribution " + d +
        "qd.txt --algo BaseDistributionByCycle " + d + "bd.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    return {hxtest::readFile(d + "aln.txt"), hxtest::readFile(d + "qy.txt"),
            hxtest::readFile(d + "mq.txt"), hxtest::readFile(d + "qd.txt"),
            hxtest::readFile(d + "bd.txt")};
}

// Rows keyed by the first keyColumns fields.
std::map<std::string, std::vector<std::string>> byKey(const Table& t, int keyColumns) {
    std::map<std::string, std::vector<std::string>> rows;
    for (const std::vector<std::string>& row : t.rows) {
        std::string key;
        // The key is the first keyColumns fields, each followed by "/". For example, CATEGORY
        // "PAIR" gives "PAIR/", and READ_END 1 with CYCLE 5 gives "1/5/". With 0 key columns every
        // row maps to "", and a later row with the same key replaces an earlier one.
        for (int i = 0; i < keyColumns; ++i) key += row.at(size_t(i)) + "/";
        rows[key] = row;
    }
    return rows;
}

// Every row Picard prints has ours with the same key and the named columns within tolerance
// (exact for 0).
void expectSameColumns(const Table& ours, const Table& picard, int keyColumns,
                       const std::vector<std::string>& columns, double tolerance) {
    const auto mine = byKey(ours, keyColumns);
    // An empty Picard table would otherwise pass with no comparisons at all; ASSERT returns from
    // this helper only.
    ASSERT_FALSE(picard.rows.empty());
    // The check goes from Picard's side only, so rows that appear only in our table are not
    // checked here.
    for (const auto& [key, theirs] : byKey(picard, keyColumns)) {
        auto it = mine.find(key);
        ASSERT_NE(it, mine.end()) << "no row " << key;
        for (const std::string& c : columns) {
            const double a = number(it->second.at(size_t(ours.column(c))));
            const double b = number(theirs.at(size_t(picard.column(c))));
            EXPECT_NEAR(a, b, tolerance) << key << " " << c;
        }
    }
}

// These columns are compared per CATEGORY row; counts must match exactly, and fractions must be
// within Picard's six-place rounding.
const std::vector<std::string> kAlignmentColumns = {
    "TOTAL_READS", "PF_READS", "PCT_PF_READS", "PF_NOISE_READS", "PF_READS_ALIGNED",
    "PCT_PF_READS_ALIGNED", "PF_ALIGNED_BASES", "PF_HQ_ALIGNED_READS", "PF_HQ_ALIGNED_BASES",
    "PF_HQ_ALIGNED_Q20_BASES", "PF_HQ_MEDIAN_MISMATCHES", "PF_MISMATCH_RATE",
    "PF_HQ_ERROR_RATE", "PF_INDEL_RATE", "MEAN_READ_LENGTH", "READS_ALIGNED_IN_PAIRS",
    "PCT_READS_ALIGNED_IN_PAIRS", "BAD_CYCLES", "STRAND_BALANCE", "PCT_CHIMERAS",
    "PCT_ADAPTER"};

// The yield table has a single row, compared with tolerance 0, so every column must match exactly.
const std::vector<std::string> kYieldColumns = {
    "TOTAL_READS", "PF_READS", "READ_LENGTH", "TOTAL_BASES", "PF_BASES", "Q20_BASES",
    "PF_Q20_BASES", "Q30_BASES", "PF_Q30_BASES", "Q20_EQUIVALENT_YIELD",
    "PF_Q20_EQUIVALENT_YIELD"};

class MetricsPicardTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MetricsPicardTest, ReportsMatchPicard) {
    const std::string stem = GetParam();
    // SIM001 is the shared simulated BAM; its qcfail copy lives with the metric test data.
    const std::string bam = hxtest::dataPath(stem == "SIM001" ? "sim/SIM001.bam"
                                                              : "metrics/" + stem + ".bam");
    // This gives the path metrics/picard/<stem>.<kind>.txt, for example SIM001.qcfail.qd.txt.
    auto picard = [&](const char* kind) {
        return hxtest::readFile(hxtest::dataPath("metrics/picard/" + stem + "." + kind + ".txt"));
    };
    hxtest::TempDir dir;
    const Reports ours = runAll(dir, bam);

    // Integers exact; Picard rounds fractions to six places.
    expectSameColumns(readTable(ours.aln, "CATEGORY"), readTable(picard("aln"), "CATEGORY"), 1,
                      kAlignmentColumns, 1e-6);
    // Zero key columns are used because the single row needs no key.
    expectSameColumns(readTable(ours.qy, "TOTAL_READS"), readTable(picard("qy"), "TOTAL_READS"),
                      0, kYieldColumns, 0);
    // Picard leaves out the cycles and qualities no base reached.
    expectSameColumns(readTable(ours.mq, "CYCLE"), readTable(picard("mq"), "CYCLE"), 1,
                      {"MEAN_QUALITY"}, 1e-6);
    const Table qd = readTable(ours.qd, "QUALITY");
    const Table theirQd = readTable(picard("qd"), "QUALITY");
    // Counting rows catches qualities we print that Picard leaves out, which the Picard-side
    // comparison below would miss.
    EXPECT_EQ(qd.rows.size(), theirQd.rows.size());
    expectSameColumns(qd, theirQd, 1, {"COUNT_OF_Q"}, 0);
    // Rows are keyed by READ_END and CYCLE together.
    expectSameColumns(readTable(ours.bd, "READ_END"), readTable(picard("bd"), "READ_END"), 2,
                      {"PCT_A", "PCT_C", "PCT_G", "PCT_T", "PCT_N"}, 1e-4);
}

// Each sample becomes its own test instance, with the stem as the parameter.
INSTANTIATE_TEST_SUITE_P(Samples, MetricsPicardTest,
                         ::testing::Values("SIM001", "SIM001.qcfail"));

}  // namespace
