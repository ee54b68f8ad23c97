// Whole-genome coverage and insert-size reports of the simulated sample against Picard's
// CollectWgsMetrics and CollectInsertSizeMetrics tables (committed under data/metrics/picard
// with the script that made them): defaults, an interval run and three option variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "MetricsTestSupport.h"

using metricstest::number;
using metricstest::readTable;
using metricstest::Table;

namespace {

std::string picardTable(const std::string& kind) {
    return hxtest::readFile(hxtest::dataPath("metrics/picard/SIM001." + kind + ".txt"));
}

// Picard prints six decimals, we five significant digits.
void expectClose(double ours, double theirs, const std::string& what) {
    if (std::isnan(theirs)) {
        EXPECT_TRUE(std::isnan(ours)) << what;
        return;
    }
    // The tolerance combines a relative part of 1e-4 and an absolute part of 5e-6, which covers
    // Picard's six-decimal rounding. For example, ours 12.346 against theirs 12.345678 differ by
    // 0.000322, well under the limit of 0.0012396.
    EXPECT_LE(std::fabs(ours - theirs), 1e-4 * std::max(std::fabs(ours), std::fabs(theirs)) + 5e-6)
        << what << ": " << ours << " vs " << theirs;
}

// These columns are compared numerically by name. PCT_EXC_MAPQ and the sensitivity columns are
// handled separately below.
const std::vector<std::string> kCoverageColumns = {
    "GENOME_TERRITORY", "MEAN_COVERAGE", "SD_COVERAGE", "MEDIAN_COVERAGE", "MAD_COVERAGE",
    "PCT_EXC_DUPE", "PCT_EXC_UNPAIRED", "PCT_EXC_BASEQ", "PCT_EXC_OVERLAP", "PCT_EXC_CAPPED",
    "PCT_EXC_TOTAL", "PCT_1X", "PCT_5X", "PCT_10X", "PCT_15X", "PCT_20X", "PCT_25X", "PCT_30X",
    "PCT_40X", "PCT_50X", "PCT_60X", "PCT_70X", "PCT_80X", "PCT_90X", "PCT_100X"};

void expectSameWgs(const std::string& ours, const std::string& kind, bool sensitivity) {
    SCOPED_TRACE(kind);
    const std::string theirs = picardTable(kind);
    // Each report's metrics table is found by its GENOME_TERRITORY header column. Only the first
    // row is read.
    const Table a = readTable(ours, "GENOME_TERRITORY");
    const Table b = readTable(theirs, "GENOME_TERRITORY");
    ASSERT_FALSE(a.rows.empty());
    ASSERT_FALSE(b.rows.empty());
    // Columns are looked up by name on each side, so the two reports may order them differently.
    auto mine = [&](const std::string& c) { return number(a.rows[0].at(size_t(a.column(c)))); };
    auto picard = [&](const std::string& c) { return number(b.rows[0].at(size_t(b.column(c)))); };
    for (const std::string& c : kCoverageColumns) expectClose(mine(c), picard(c), c);
    // No adapter column here: adapter clipping counts under mapping quality.
    expectClose(mine("PCT_EXC_MAPQ"), picard("PCT_EXC_MAPQ") + picard("PCT_EXC_ADAPTER"),
                "PCT_EXC_MAPQ");
    // Sensitivity is compared only for the runs that keep the default sampling. The quick variants
    // sample only 10.
    if (sensitivity) {
        expectClose(mine("HET_SNP_SENSITIVITY"), picard("HET_SNP_SENSITIVITY"),
                    "HET_SNP_SENSITIVITY");
        // HET_SNP_Q must match exactly, not within the tolerance.
        EXPECT_EQ(mine("HET_SNP_Q"), picard("HET_SNP_Q"));
    }
    const Table h = readTable(ours, "coverage");
    const Table ph = readTable(theirs, "coverage");
    // The coverage histograms must have the same number of rows. They are then compared cell by
    // cell as text in three columns, so any formatting difference fails.
    ASSERT_EQ(h.rows.size(), ph.rows.size());
    for (size_t i = 0; i < h.rows.size(); ++i)
        for (const char* c : {"coverage", "high_quality_coverage_count", "unfiltered_baseq_count"})
            EXPECT_EQ(h.rows[i].at(size_t(h.column(c))), ph.rows[i].at(size_t(ph.column(c))))
                << "row " << i << " " << c;
}

TEST(WgsPicardTest, CoverageAndInsertSizeMatchPicard) {
    hxtest::TempDir dir;
    const std::string d = dir.path() + "/";
    const std::string inputs = "-r " + hxtest::shellQuote(hxtest::dataPath("sim/ref.fa")) +
                               " -i " + hxtest::shellQuote(hxtest::dataPath("sim/SIM001.bam"));
    // The option variants skip the sensitivity sampling, compared once on the defaults.
    const std::string histogram = "--base_qual_histogram true ";
    const std::string quick = histogram + "--sample_size 10 ";
    // A single driver run feeds all five algorithms from one pass over the input, and each
    // algorithm writes its own file.
    hxtest::CommandResult r = metricstest::runDriver(
        "-t 8 " + inputs + " --algo WgsMetricsAlgo " + histogram + d + "wgs.txt" +
        " --algo WgsMetricsAlgo " + quick + "--coverage_cap 5 " + d + "cap5.txt" +
        " --algo WgsMetricsAlgo " + quick + "--include_unpaired true " + d + "unpaired.txt" +
        " --algo WgsMetricsAlgo " + quick + "--min_base_qual 30 " + d + "bq30.txt" +
        " --algo InsertSizeMetricAlgo " + d + "is.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    // --interval is a driver word, so the interval report needs a second run over the same inputs.
    r = metricstest::runDriver("-t 8 " + inputs + " --interval " +
                               hxtest::shellQuote(hxtest::dataPath("sim/confident.bed")) +
                               " --algo WgsMetricsAlgo " + histogram + d + "interval.txt");
    ASSERT_EQ(r.status, 0) << r.err;

    expectSameWgs(hxtest::readFile(d + "wgs.txt"), "wgs", true);
    expectSameWgs(hxtest::readFile(d + "interval.txt"), "wgs.interval", true);
    expectSameWgs(hxtest::readFile(d + "cap5.txt"), "wgs.cap5", false);
    expectSameWgs(hxtest::readFile(d + "unpaired.txt"), "wgs.unpaired", false);
    expectSameWgs(hxtest::readFile(d + "bq30.txt"), "wgs.bq30", false);

    const std::string ours = hxtest::readFile(d + "is.txt");
    const std::string theirs = picardTable("is");
    // The insert-size table is found by its MEDIAN_INSERT_SIZE column and has one row per pair
    // orientation. The rows must line up in the same order in both reports.
    const Table a = readTable(ours, "MEDIAN_INSERT_SIZE");
    const Table b = readTable(theirs, "MEDIAN_INSERT_SIZE");
    ASSERT_EQ(a.rows.size(), b.rows.size());
    for (size_t i = 0; i < a.rows.size(); ++i) {
        const std::string orientation = b.rows[i].at(size_t(b.column("PAIR_ORIENTATION")));
        EXPECT_EQ(a.rows[i].at(size_t(a.column("PAIR_ORIENTATION"))), orientation);
        // The orientation must match as text. Every other column of ours is compared with the
        // same-named column of Picard's within expectClose's tolerance.
        for (const std::string& c : a.columns) {
            if (c == "PAIR_ORIENTATION") continue;
            expectClose(number(a.rows[i].at(size_t(a.column(c)))),
                        number(b.rows[i].at(size_t(b.column(c)))), orientation + " " + c);
        }
    }
    // The insert_size histogram rows must be identical as text.
    EXPECT_EQ(readTable(ours, "insert_size").rows, readTable(theirs, "insert_size").rows);
}

}  // namespace
