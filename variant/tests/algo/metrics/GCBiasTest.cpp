// GC-bias reports: against Picard's CollectGcBiasMetrics tables for the simulated sample
// (committed under data/metrics/picard with the script that made them), against a reference
// computation from the definitions on small fixtures, and the run's failure modes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "MetricsTestSupport.h"

using metricstest::Fixture;
using metricstest::number;
using metricstest::readTable;
using metricstest::Sam;
using metricstest::Table;

namespace {

// Holds the text of the two files runGc reads back: the per-GC detail report and the summary
// report.
struct GcReports {
    std::string detail, summary;
};

// Builds one driver command in this order: driver words, -r and -i with quoted paths, --algo
// GCBias, the algorithm's words, then --summary with its path and the detail path last. Both files
// are named gc.txt and gc_sum.txt inside dir, so each run needs its own TempDir to avoid reading
// another run's output.
GcReports runGc(const std::string& ref, const std::string& bam, const hxtest::TempDir& dir,
                const std::string& driverWords, const std::string& algoWords) {
    const std::string detail = dir.file("gc.txt"), summary = dir.file("gc_sum.txt");
    const hxtest::CommandResult r = metricstest::runDriver(
        driverWords + " -r " + hxtest::shellQuote(ref) + " -i " + hxtest::shellQuote(bam) +
        " --algo GCBias " + algoWords + " --summary " + summary + " " + detail);
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void; on a nonzero status the failure is recorded and both files are still read.
    EXPECT_EQ(r.status, 0) << r.err;
    return {hxtest::readFile(detail), hxtest::readFile(summary)};
}

// The row's key: level, reads used, the three names and (detail) GC.
std::string rowKey(const Table& t, const std::vector<std::string>& row, bool withGc) {
    // Every field is followed by '/', so empty fields keep their place: level SAMPLE, reads ALL,
    // sample s, no library or group, GC 37 gives "SAMPLE/ALL/s///37". A column index at or past
    // the row's end contributes an empty field.
    std::string key;
    for (const char* c : {"ACCUMULATION_LEVEL", "READS_USED", "SAMPLE", "LIBRARY", "READ_GROUP"})
        key += (size_t(t.column(c)) < row.size() ? row[size_t(t.column(c))] : "") + "/";
    if (withGc) key += row.at(size_t(t.column("GC")));
    return key;
}

// Rows sharing a key overwrite each other, so only the last such row is kept.
std::map<std::string, std::vector<std::string>> rowsByKey(const Table& t, bool withGc) {
    std::map<std::string, std::vector<std::string>> rows;
    for (const std::vector<std::string>& row : t.rows) rows[rowKey(t, row, withGc)] = row;
    return rows;
}

TEST(GCBiasPicardTest, DetailAndSummaryMatchPicard) {
    hxtest::TempDir dir;
    const GcReports ours =
        runGc(hxtest::dataPath("sim/ref.fa"), hxtest::dataPath("sim/SIM001.bam"), dir, "-t 8",
              "--accum_level READ_GROUP,SAMPLE --also_ignore_duplicates");
    const Table mine = readTable(ours.detail, "ACCUMULATION_LEVEL");
    const Table theirs = readTable(hxtest::readFile(hxtest::dataPath("metrics/picard/SIM001.gc.txt")),
                                   "ACCUMULATION_LEVEL");
    const auto mineRows = rowsByKey(mine, true);
    // Counts the Picard rows the report must also have; equating it with the report's row count at
    // the end shows the report has no extra GC rows.
    size_t withWindows = 0;
    for (const auto& [key, row] : rowsByKey(theirs, true)) {
        // Picard prints every GC; the report only those with windows.
        if (number(row.at(size_t(theirs.column("WINDOWS")))) == 0) {
            EXPECT_EQ(mineRows.count(key), 0u) << key;
            continue;
        }
        ++withWindows;
        auto it = mineRows.find(key);
        // Stops at the first missing key, since the loop below would otherwise read through the
        // end iterator.
        ASSERT_NE(it, mineRows.end()) << key;
        for (const char* c : {"WINDOWS", "READ_STARTS", "MEAN_BASE_QUALITY",
                              "NORMALIZED_COVERAGE", "ERROR_BAR_WIDTH"})
            EXPECT_NEAR(number(it->second.at(size_t(mine.column(c)))),
                        number(row.at(size_t(theirs.column(c)))), 1e-5)
                << key << " " << c;
    }
    EXPECT_EQ(mine.rows.size(), withWindows);

    const Table sumMine = readTable(ours.summary, "ACCUMULATION_LEVEL");
    const Table sumTheirs = readTable(
        hxtest::readFile(hxtest::dataPath("metrics/picard/SIM001.gc_sum.txt")), "ACCUMULATION_LEVEL");
    // Equal row counts, plus every Picard key being found below, means the two summaries cover the
    // same levels.
    ASSERT_EQ(sumMine.rows.size(), sumTheirs.rows.size());
    const auto sumRows = rowsByKey(sumMine, false);
    // Picard leaves GC 50 out of GC_DROPOUT; the report counts its shortfall in both
    // dropouts, so GC 50's shortfall is computed from Picard's detail rows and added.
    std::map<std::string, double> gc50Shortfall;
    {
        // Per summary key: windows and read starts summed over all GC values, and the GC 50 row's
        // own counts.
        std::map<std::string, double> windows, reads, windows50, reads50;
        for (const std::vector<std::string>& row : theirs.rows) {
            const std::string key = rowKey(theirs, row, false);
            const double w = number(row.at(size_t(theirs.column("WINDOWS"))));
            const double r = number(row.at(size_t(theirs.column("READ_STARTS"))));
            windows[key] += w;
            reads[key] += r;
            // The comma operator stores both GC 50 values in one statement.
            if (row.at(size_t(theirs.column("GC"))) == "50") windows50[key] = w, reads50[key] = r;
        }
        // The shortfall is the GC 50 share of windows minus its share of reads, in percent,
        // floored at 0. Example: 10 of 1000 windows (1%) and 5 of 1000 reads (0.5%) add 0.5 to
        // GC_DROPOUT; a larger read share adds nothing. A key without a GC 50 row reads 0 for both
        // shares.
        for (const auto& [key, w] : windows)
            gc50Shortfall[key] =
                std::max(0.0, (windows50[key] / w - reads50[key] / reads[key]) * 100);
    }
    for (const auto& [key, row] : rowsByKey(sumTheirs, false)) {
        auto it = sumRows.find(key);
        ASSERT_NE(it, sumRows.end()) << key;
        for (const char* c : {"WINDOW_SIZE", "TOTAL_CLUSTERS", "ALIGNED_READS", "AT_DROPOUT",
                              "GC_DROPOUT", "GC_NC_0_19", "GC_NC_20_39", "GC_NC_40_59",
                              "GC_NC_60_79", "GC_NC_80_100"}) {
            double expected = number(row.at(size_t(sumTheirs.column(c))));
            // Only GC_DROPOUT is adjusted; AT_DROPOUT and the other columns are compared as Picard
            // printed them.
            if (std::string(c) == "GC_DROPOUT") expected += gc50Shortfall.at(key);
            EXPECT_NEAR(number(it->second.at(size_t(sumMine.column(c)))), expected, 1e-5)
                << key << " " << c;
        }
    }
}

// Reports do not depend on threads or on how the genome is cut into shards and windows.
TEST(GCBiasPicardTest, ThreadsAndShardsGiveIdenticalReports) {
    // Holds the first run's combined text; every later run must match it byte for byte.
    std::string first;
    for (const char* words : {"-t 1", "-t 8 --traverse_param 20000/2000", "-t 3 --traverse_param 7000/500"}) {
        SCOPED_TRACE(words);
        hxtest::TempDir dir;
        const GcReports r =
            runGc(hxtest::dataPath("sim/ref.fa"), hxtest::dataPath("sim/SIM001.bam"), dir, words,
                  "--accum_level LIBRARY --also_ignore_duplicates");
        // The runs are given different driver words, so withoutCommandLine is applied before
        // comparing; "|" joins detail and summary into one string.
        const std::string both = metricstest::withoutCommandLine(r.detail) + "|" +
                                 metricstest::withoutCommandLine(r.summary);
        // Even empty reports give "|", so first is empty only on the first pass.
        if (first.empty()) first = both;
        EXPECT_EQ(both, first);
    }
}

// A 300-base contig whose windows are built by hand: the reference computation from the
// definitions (window i covers [i, i + 100), counted for i = 1 .. n - 101).
struct GcFixture {
    GcFixture() {
        // The first 300 bases of the shared contig, written as contig c1 and indexed with samtools
        // faidx so the driver can load it.
        bases = metricstest::contig().substr(0, 300);
        // Window 10 holds 4 N bases, window 150 five.
        for (int i : {20, 21, 22, 23}) bases[size_t(i)] = 'N';
        for (int i : {245, 246, 247, 248, 249}) bases[size_t(i)] = 'N';
        hxtest::writeFile(dir.file("ref.fa"), ">c1\n" + bases + "\n");
        bamfile::sh("samtools faidx " + bamfile::q(dir.file("ref.fa")));
    }

    // Counts uppercase C or G and N over bases[start .. start + 99]. More than 4 N gives -1,
    // meaning the window is not counted, so window 10 with 4 N stays and window 150 with 5 N is
    // dropped.
    int gc(int start) const {
        int g = 0, n = 0;
        for (int i = start; i < start + 100; ++i) {
            g += bases[size_t(i)] == 'C' || bases[size_t(i)] == 'G';
            n += bases[size_t(i)] == 'N';
        }
        return n > 4 ? -1 : g;
    }

    std::string bam(const std::vector<Sam>& records) {
        // Header with c1 at length 300 and read group g of sample s. Records are written with MAPQ
        // 60, no mate and quality "*", so only name, flag, pos, cigar and seq are taken from each
        // Sam.
        std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:300\n@RG\tID:g\tSM:s\n";
        for (const Sam& r : records)
            sam += r.name + "\t" + std::to_string(r.flag) + "\tc1\t" + std::to_string(r.pos) +
                   "\t60\t" + r.cigar + "\t*\t0\t0\t" + r.seq + "\t*\tRG:Z:g\n";
        return bamfile::samToBam(dir, "gc", sam);
    }

    hxtest::TempDir dir;
    std::string bases;
};

TEST(GCBiasFixtureTest, WindowsAndReadAssignmentFollowTheDefinitions) {
    GcFixture f;
    auto refAt = [&](int pos0, int n) { return f.bases.substr(size_t(pos0), size_t(n)); };
    // 1-based positions. A forward read takes window pos0 + 1, a reverse one end - 100.
    std::string errRead = refAt(40, 11);  // 5M1I2M1D3M: one insertion, deletion, mismatch
    std::string withErrors = errRead.substr(0, 5) + "A" + errRead.substr(5, 2) +
                             errRead.substr(8, 3);
    withErrors[0] = withErrors[0] == 'A' ? 'C' : 'A';
    const std::vector<Sam> reads = {
        {"fwd", 0, "", 1, 0, "10M", "", 0, 0, refAt(0, 10), "", ""},         // window 1
        {"nwin", 0, "", 10, 0, "10M", "", 0, 0, refAt(9, 10), "", ""},       // window 10: 4 N
        {"err", 0, "", 41, 0, "5M1I2M1D3M", "", 0, 0, withErrors, "", ""},   // window 41
        {"rev0", 16, "", 50, 0, "10M", "", 0, 0, refAt(49, 10), "", ""},     // p = -41
        {"fiveN", 0, "", 150, 0, "10M", "", 0, 0, refAt(149, 10), "", ""},  // window 150
        {"end", 0, "", 250, 0, "10M", "", 0, 0, refAt(249, 10), "", ""},    // window 250: GC 0
        {"lower", 0, "", 60, 0, "10M", "", 0, 0, "acgtacgtac", "", ""},    // case ignored
        {"unmapped", 4, "", 60, 0, "*", "", 0, 0, "ACGTACGTAC", "", ""},
    };
    // With no algorithm words the default accumulation is used, which yields the single "All
    // Reads" summary row checked below.
    const GcReports r = runGc(f.dir.file("ref.fa"), f.bam(reads), f.dir, "-t 2", "");

    // Expected windows per GC value, counting starts 1 to 199 and leaving out those gc() rejects.
    std::map<int, int64_t> windows;
    for (int i = 1; i <= 300 - 101; ++i)
        if (f.gc(i) >= 0) ++windows[f.gc(i)];
    std::map<int, int64_t> starts, errors, readBases;
    auto assign = [&](int window, int errs, int length) {
        // A window past the last counted start (the end read's window 250) is given GC 0 instead
        // of calling gc(), which would read past the 300 bases.
        const int g = window > 300 - 101 ? 0 : f.gc(window);
        if (g < 0) return;
        ++starts[g];
        errors[g] += errs;
        readBases[g] += length;
    };
    // No assign call is made for rev0 (its window, 59 - 100 = -41, does not exist) or for the
    // unmapped record.
    assign(1, 0, 10);
    assign(10, 0, 10);
    assign(41, 3, 11);
    assign(150, 0, 10);
    assign(250, 0, 10);
    int lowerErrors = 0;
    // Mismatches of the uppercased lower read against reference indices 59 to 68, so letter case
    // is not counted as an error.
    for (int i = 0; i < 10; ++i) lowerErrors += "ACGTACGTAC"[i] != f.bases[size_t(59 + i)];
    assign(60, lowerErrors, 10);
    // Confirms the fixture: the fiveN read's window is rejected and adds nothing, while the nwin
    // read's window is kept.
    ASSERT_EQ(f.gc(150), -1);
    ASSERT_GE(f.gc(10), 0);

    const Table detail = readTable(r.detail, "ACCUMULATION_LEVEL");
    ASSERT_EQ(detail.rows.size(), windows.size());
    int64_t totalWindows = 0, totalStarts = 0;
    for (const auto& [g, w] : windows) totalWindows += w;
    for (const auto& [g, s] : starts) totalStarts += s;
    // Mean read starts per counted window; each row's normalized coverage is its own starts per
    // window divided by this mean.
    const double mean = double(totalStarts) / double(totalWindows);
    for (const std::vector<std::string>& row : detail.rows) {
        const int g = int(number(row.at(size_t(detail.column("GC")))));
        SCOPED_TRACE(g);
        EXPECT_EQ(number(row.at(size_t(detail.column("WINDOWS")))), windows[g]);
        EXPECT_EQ(number(row.at(size_t(detail.column("READ_STARTS")))), starts[g]);
        EXPECT_NEAR(number(row.at(size_t(detail.column("NORMALIZED_COVERAGE")))),
                    double(starts[g]) / double(windows[g]) / mean, 1e-6);
        const double e = double(errors[g]) / double(readBases[g]);
        // Phred value of errors per read base, rounded; 0 when there are no errors. Example: 3
        // errors over 11 bases alone in a row give -10 log10(0.2727) ≈ 5.64, so 6.
        const int quality = errors[g] ? int(std::lround(-10 * std::log10(e))) : 0;
        EXPECT_EQ(number(row.at(size_t(detail.column("MEAN_BASE_QUALITY")))), quality);
    }
    const Table summary = readTable(r.summary, "ACCUMULATION_LEVEL");
    ASSERT_EQ(summary.rows.size(), 1u);
    EXPECT_EQ(summary.rows[0].at(0), "All Reads");
    // All 8 records are clusters; the 7 aligned reads exclude only the flag-4 record, so the
    // reverse and five-N reads are still counted.
    EXPECT_EQ(number(summary.rows[0].at(size_t(summary.column("TOTAL_CLUSTERS")))), 8);
    EXPECT_EQ(number(summary.rows[0].at(size_t(summary.column("ALIGNED_READS")))), 7);
}

TEST(GCBiasFixtureTest, BadOptionsFailWithoutOutput) {
    Fixture f;
    const std::string bam = f.bam("bad", {{"a", 0, "c1", 101, 60, "10M", "*", 0, 0,
                                           metricstest::ref(101, 10), "*", ""}});
    const std::string out = f.dir.file("gc.txt"), sum = f.dir.file("sum.txt");
    // Pairs of algorithm words and text that stderr must contain: no --summary, no output path, an
    // unknown accumulation level, and a summary in a missing directory.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {out, "GCBias: missing option --summary"},
        {"--summary " + sum, "GCBias: missing output file"},
        {"--summary " + sum + " --accum_level SAMPLE,READGROUP " + out, "READGROUP"},
        {"--summary " + f.dir.file("no/such/sum.txt") + " " + out, "no/such/sum.txt"},
    };
    for (const auto& [words, message] : bad) {
        SCOPED_TRACE(words);
        const hxtest::CommandResult r = metricstest::runDriver(
            "-r " + bamfile::q(f.dir.file("ref.fa")) + " -i " + bamfile::q(bam) +
            " --algo GCBias " + words);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        // access returning nonzero means the file does not exist. The check runs after every case,
        // so a file left by one case also fails each later case.
        EXPECT_NE(access(out.c_str(), F_OK), 0);
        EXPECT_NE(access(sum.c_str(), F_OK), 0);
    }
}

}  // namespace
