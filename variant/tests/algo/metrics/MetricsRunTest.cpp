// The read-metric algos as the driver runs them: the histogram median, option and input
// errors (status 1 and no report), the refused sharded mode, and reports that do not depend
// on threads, shard sizes or an interval list that cuts reads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "MetricsTestSupport.h"
#include "algo/metrics/HistogramMedian.h"

namespace {

// This is true whenever stat succeeds, whatever kind of file is at the path.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(HistogramMedianTest, MiddleKeyOrMeanOfTheTwoMiddleKeys) {
    struct Case {
        std::vector<int64_t> counts;
        double median;
    };
    // Counts are indexed by key. {0,0,0,1} has only key 3, so the median is 3. {2,0,2} expands to
    // keys 0,0,2,2, whose middle pair is 0 and 2, giving 1.0. {1,1,1,1} gives keys 0..3, whose
    // middle pair 1 and 2 gives 1.5. In {0,5,0,0,1}, both middle entries are key 1. Empty and
    // all-zero counts give 0.
    const Case cases[] = {
        {{}, 0},           {{0, 0}, 0},        {{0, 0, 0, 1}, 3},   {{3, 0, 1}, 0},
        {{2, 0, 2}, 1.0},  {{1, 1, 1, 1}, 1.5}, {{0, 5, 0, 0, 1}, 1},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(histogramMedian(c.counts), c.median);
}

// Both paths are shell-quoted once here and reused in every command line.
const std::string kSim = hxtest::shellQuote(hxtest::dataPath("sim/SIM001.bam"));
const std::string kRef = hxtest::shellQuote(hxtest::dataPath("sim/ref.fa"));

TEST(MetricsRunTest, BadOptionsAndInputsFailBeforeTheWalkWithoutReports) {
    hxtest::TempDir dir;
    const std::string out = dir.file("out.txt");
    const std::string io = " -r " + kRef + " -i " + kSim;
    struct Case {
        std::string words;
        std::string message;
    };
    // Each case must exit with status 1, name its message on stderr, and leave out.txt absent.
    const Case cases[] = {
        {io + " --algo AlignmentStat --bogus 1 " + out, "AlignmentStat: invalid option ?"},
        {io + " --algo MeanQualityByCycle --adapter_seq A " + out,
         "MeanQualityByCycle: unknown option"},
        {io + " --algo QualDistribution -x " + out, "QualDistribution: unknown option"},
        {io + " --algo QualityYield --include_secondary TRUE " + out,
         "QualityYield: set true or false for argument include_secondary"},
        {io + " --algo BaseDistributionByCycle --aligned_reads_only yes " + out,
         "BaseDistributionByCycle: set true or false for argument aligned_reads_only"},
        {io + " --algo QualityYield", "QualityYield: missing output file"},
        {io + " --algo AlignmentStat " + out + " extra", "AlignmentStat: extra argument after output"},
        {" -i " + kSim + " --algo AlignmentStat " + out, "AlignmentStat: Missing reference"},
        {" -r " + kRef + " --algo AlignmentStat " + out, "AlignmentStat: Missing bam input"},
        {" --algo QualityYield " + out, "QualityYield: Missing reference and bam input"},
        {io + " --algo QualityYield " + dir.file("no/such/dir.txt"),
         "cannot open file " + dir.file("no/such/dir.txt") + ", No such file or directory"},
        // A later algo's error leaves no report of an earlier one either.
        {io + " --algo QualityYield " + out + " --algo MeanQualityByCycle", "missing output file"},
    };
    // SCOPED_TRACE labels any failure with the command words of its case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        hxtest::CommandResult r = metricstest::runDriver(c.words);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
    }
    // Nothing staged is left behind.
    EXPECT_EQ(hxtest::run("ls -A " + hxtest::shellQuote(dir.path())).out, "");
}

// A shard option makes the driver refuse AlignmentStat before any report is written.
TEST(MetricsRunTest, ShardedModeIsRefused) {
    hxtest::TempDir dir;
    hxtest::CommandResult r = metricstest::runDriver(
        "-r " + kRef + " -i " + kSim + " --shard chr20_30M:1-1000 --algo AlignmentStat " +
        dir.file("a.txt"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Algo AlignmentStat does not support sharded traversal mode"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(dir.file("a.txt")));
}

// Opening /dev/full succeeds but closing it fails for lack of space. That failure gives status 255
// rather than the 1 of option errors, and the qy.txt of the algo that did succeed must not appear
// either.
TEST(MetricsRunTest, AFailedWriteFailsTheRunAndPublishesNoReport) {
    hxtest::TempDir dir;
    hxtest::CommandResult r = metricstest::runDriver(
        "-r " + kRef + " -i " + kSim + " --algo QualityYield " + dir.file("qy.txt") +
        " --algo AlignmentStat /dev/full");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("AlignmentStat: Failed to close file /dev/full: No space left on device"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(hxtest::run("ls -A " + hxtest::shellQuote(dir.path())).out, "");
}

TEST(MetricsRunTest, ReportsDoNotDependOnThreadsShardsOrIntervalCuts) {
    hxtest::TempDir dir;
    // Intervals whose ends fall inside reads, and one gap shorter than a read.
    hxtest::writeFile(dir.file("cut.bed"),
                      "chr20_30M\t1000\t50075\nchr20_30M\t50100\t120000\nchr20_55M\t0\t199000\n");
    // The command line that each report starts with differs between runs, so it is dropped before
    // the five reports are joined for comparison.
    auto reports = [&](const std::string& words) {
        const std::string d = dir.path() + "/";
        hxtest::CommandResult r = metricstest::runDriver(
            words + " -r " + kRef + " -i " + kSim + " --algo AlignmentStat " + d +
            "aln.txt --algo QualityYield " + d + "qy.txt --algo MeanQualityByCycle " + d +
            "mq.txt --algo QualDistribution " + d + "qd.txt --algo BaseDistributionByCycle " + d +
            "bd.txt");
        EXPECT_EQ(r.status, 0) << r.err;
        std::string all;
        for (const char* f : {"aln.txt", "qy.txt", "mq.txt", "qd.txt", "bd.txt"})
            all += metricstest::withoutCommandLine(hxtest::readFile(d + f));
        return all;
    };
    const std::string cut = " --interval " + dir.file("cut.bed");
    // The single-thread run without intervals is the baseline.
    const std::string whole = reports("-t 1");
    EXPECT_EQ(reports("-t 8"), whole);
    // Changing the thread count and traverse_param values must not change any report.
    EXPECT_EQ(reports("-t 8 --traverse_param 7919/101"), whole);
    const std::string intervals = reports("-t 1" + cut);
    // This check shows that the cut really changes the reports; otherwise the next comparison
    // would prove nothing.
    EXPECT_NE(intervals, whole);
    // With the same intervals, other threads and traverse_param must reproduce the single-thread
    // interval reports.
    EXPECT_EQ(reports("-t 8 --traverse_param 5003/97" + cut), intervals);
}

}  // namespace
