// Duplicate metrics: the library-size estimate against a transcription of Picard's
// DuplicationMetrics, the metrics table and histogram against figures Picard MarkDuplicates
// printed for the bundled reads, the partial files and their merge.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "algo/AlgoContext.h"
#include "algo/preprocess/DedupMetrics.h"
#include "algo/preprocess/LibrarySize.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

using C = DedupCounters;

// Picard's estimateLibrarySize (bisection on the multiple of the unique pairs, 40 steps,
// truncated) for each "N U" line of the input.
const char* kPicardEstimate = R"(
import math, sys
def f(x, c, n):
    return c / x - 1 + math.exp(-n / x)
for line in sys.stdin:
    n, u = (int(v) for v in line.split())
    m, M = 1.0, 100.0
    while f(M * u, u, n) > 0:
        M *= 10.0
    for _ in range(40):
        r = (m + M) / 2.0
        v = f(r * u, u, n)
        if v == 0: break
        elif v > 0: m = r
        else: M = r
    print(int(u * (m + M) / 2.0))
)";

// Splits text at newlines with getline. A trailing newline adds no empty entry, but an empty line
// in the middle is kept, as the blank line before #HISTOGRAM shows.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(LibrarySize, AgreesWithPicardOverAGrid) {
    std::vector<std::pair<int64_t, int64_t>> grid;
    for (int64_t n : {20, 100, 1000, 8702, 123457, 10000000, 300000000})
        for (double share : {0.005, 0.01, 0.05, 0.2, 0.5, 0.8, 0.95, 0.99, 0.999}) {
            // u is truncated, and pairs with no unique or no duplicate reads are skipped. For
            // example, n=20 with share 0.01 gives u=0 and is dropped, while 0.999 gives u=19.
            const int64_t u = int64_t(double(n) * share);
            if (u > 0 && u < n) grid.emplace_back(n, u);
        }
    hxtest::TempDir dir;
    std::string input;
    for (const auto& g : grid) input += std::to_string(g.first) + " " + std::to_string(g.second) + "\n";
    hxtest::writeFile(dir.file("grid"), input);
    hxtest::writeFile(dir.file("picard.py"), kPicardEstimate);
    // The grid goes through stdin of the Python transcription, which prints one estimate per line
    // in grid order.
    hxtest::CommandResult r = hxtest::run("/usr/bin/python3 " + hxtest::shellQuote(dir.file("picard.py")) +
                                          " < " + hxtest::shellQuote(dir.file("grid")));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> expected = lines(r.out);
    ASSERT_EQ(expected.size(), grid.size());
    for (size_t i = 0; i < grid.size(); ++i) {
        const int64_t ours = estimateLibrarySize(grid[i].first, grid[i].second);
        // Beyond 1e10 molecules both solvers hit the rounding noise of the equation itself.
        const int64_t tolerance = std::max<int64_t>(1, ours / 10000000000);
        EXPECT_LE(std::llabs(ours - std::stoll(expected[i])), tolerance)
            << "N " << grid[i].first << " U " << grid[i].second << ": " << ours << " vs "
            << expected[i];
    }
}

TEST(LibrarySize, KnownValuesAndUnbracketedRoots) {
    EXPECT_EQ(estimateLibrarySize(1000, 900), 4661);
    EXPECT_EQ(estimateLibrarySize(1000, 500), 628);
    EXPECT_EQ(estimateLibrarySize(2000, 1000), 1255);
    // When every pair is unique, the estimate is 0. Zero or negative counts also give 0 instead of
    // failing.
    EXPECT_EQ(estimateLibrarySize(1000, 1000), 0);
    EXPECT_EQ(estimateLibrarySize(0, 0), 0);
    EXPECT_EQ(estimateLibrarySize(-3, -10), 0);
    std::string message;
    // Without unique pairs, the bisection has no bracket. The function returns -1 and writes the
    // reason, with its six-decimal values, into the optional message.
    EXPECT_EQ(estimateLibrarySize(1000, 0, &message), -1);
    EXPECT_EQ(message, "range (0.000000, 0.000000) doesn't bracket a root for c = 0.000000\n");
    // exp(-1 / c) is 0 in double precision below c of about 0.00134.
    EXPECT_EQ(estimateLibrarySize(1000000, 1000, &message), -1);
    EXPECT_NE(message.find("for c = 0.001000"), std::string::npos) << message;
    EXPECT_GT(estimateLibrarySize(1000000, 1500), 0);
}

// Counters of one library that Picard MarkDuplicates reported for the bundled reads with
// their duplicate flags cleared: 8 unpaired reads, 8792 pairs, 6 secondary or supplementary,
// 80 unmapped, 469 duplicate pairs of which 90 optical; library size 96978.
DedupCounters picardCounts() {
    // Paired and duplicate-pair counters hold read counts, twice the pair counts, and the table
    // halves them back to 8792 and 469. kDuped counts every duplicate read.
    DedupCounters c;
    c[C::kUnpaired] = 8;
    c[C::kPaired] = 2 * 8792;
    c[C::kSecondarySupplementary] = 6;
    c[C::kUnmapped] = 80;
    c[C::kDupedPaired] = 2 * 469;
    c[C::kDuped] = 2 * 469;
    c[C::kOpticalDup] = 90;
    return c;
}

TEST(DedupMetrics, FinalTableMatchesPicardsFigures) {
    hxtest::TempDir dir;
    const std::string path = dir.file("metrics.txt");
    // MODE_TRAVERSAL writes the command line, the header, one row per library, a blank line and
    // the 100-bin histogram.
    writeDedupMetrics({picardCounts()}, {"SIM001-lib1"}, path, MODE_TRAVERSAL, "driver -t 8");
    const std::vector<std::string> got = lines(hxtest::readFile(path));
    // That is 3 lines of command, header and row, 3 lines of blank, #HISTOGRAM and BIN\tVALUE, and
    // 100 bins.
    ASSERT_EQ(got.size(), 3u + 3u + 100u);
    EXPECT_EQ(got[0], "#HalvorixCommandLine: driver -t 8");
    EXPECT_EQ(got[1],
              "LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tSECONDARY_OR_SUPPLEMENTARY_"
              "RDS\tUNMAPPED_READS\tUNPAIRED_READ_DUPLICATES\tREAD_PAIR_DUPLICATES\tREAD_PAIR_"
              "OPTICAL_DUPLICATES\tPERCENT_DUPLICATION\tESTIMATED_LIBRARY_SIZE");
    // Picard truncates the size where we round: one apart at most.
    const std::string row = got[2].substr(0, got[2].rfind('\t') + 1);
    // PERCENT_DUPLICATION is duplicate reads over examined reads. Here that is 2*469 / (8 +
    // 2*8792) = 938/17592 = 0.053320.
    EXPECT_EQ(row, "SIM001-lib1\t8\t8792\t6\t80\t0\t469\t90\t0.053320\t");
    // The library size is the last field, after the final tab.
    const long size = std::stol(got[2].substr(row.size()));
    EXPECT_LE(std::labs(size - 96978), 1) << size;
    EXPECT_EQ(got[3], "");
    EXPECT_EQ(got[4], "#HISTOGRAM");
    EXPECT_EQ(got[5], "BIN\tVALUE");
    // Picard's CoverageMult column for the first bins.
    const double picard[] = {1.009881, 1.932233, 2.774644};
    for (int x = 1; x <= 3; ++x) {
        const std::string& bin = got[size_t(5 + x)];
        // The bin label is written as x with ".0", so "1.0\t" is 4 characters and the value starts
        // at offset 4. This holds only for one-digit bins.
        EXPECT_EQ(bin.substr(0, 4), std::to_string(x) + ".0\t");
        EXPECT_NEAR(std::stod(bin.substr(4)), picard[x - 1], 1e-5) << bin;
    }
    // Picard's estimateRoi over every bin, with our size.
    const double pairs = 8792, unique = 8792 - 469;
    for (int x = 1; x <= 100; ++x) {
        // The expected return on investment for x times the sequencing is size * (1 - exp(-x *
        // pairs / size)) / unique. It uses the printed size, pairs examined (8792) and unique
        // pairs (8323).
        const double roi = double(size) * (1 - std::exp(-(x * pairs) / double(size))) / unique;
        const std::string& bin = got[size_t(5 + x)];
        EXPECT_EQ(std::stod(bin.substr(0, bin.find('\t'))), x);
        EXPECT_NEAR(std::stod(bin.substr(bin.find('\t') + 1)), roi, 1e-6);
    }
}

TEST(DedupMetrics, ColumnsAndHistogramFollowTheLibraries) {
    hxtest::TempDir dir;
    const std::string path = dir.file("m.txt");
    DedupCounters unpairedOnly;
    unpairedOnly[C::kUnpaired] = 40;
    unpairedOnly[C::kDupedUnpaired] = 10;
    unpairedOnly[C::kDuped] = 10;
    DedupCounters qcfailed = picardCounts();
    qcfailed[C::kQcfail] = 1;

    // One QC-failed read anywhere gives every row the QCFAIL_READS column; two libraries no
    // histogram.
    writeDedupMetrics({unpairedOnly, qcfailed}, {"", "b"}, path, MODE_TRAVERSAL, "x");
    // Two libraries give just the command, the header and two rows. There is no blank line and no
    // histogram.
    std::vector<std::string> got = lines(hxtest::readFile(path));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_NE(got[1].find("\tQCFAIL_READS\t"), std::string::npos);
    // An empty library name prints as "Unknown Library". The duplication is 10/40 = 0.25, and
    // without pairs the size is 0. QCFAIL_READS sits after READ_PAIRS_EXAMINED in every row.
    EXPECT_EQ(got[2], "Unknown Library\t40\t0\t0\t0\t0\t10\t0\t0\t0.250000\t0");
    // The size estimate takes pairs minus optical duplicates (8702) as N and unique pairs (8323)
    // as U.
    EXPECT_EQ(got[3], "b\t8\t8792\t1\t6\t80\t0\t469\t90\t0.053320\t" +
                          std::to_string(estimateLibrarySize(8792 - 90, 8792 - 469)));

    // One library without an estimate: no histogram.
    writeDedupMetrics({unpairedOnly}, {"a"}, path, MODE_NON_TRAVERSAL, "x");
    // No QC-failed read here, so the row has no QCFAIL_READS field. A lone library whose size is 0
    // still gets no histogram.
    got = lines(hxtest::readFile(path));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], "a\t40\t0\t0\t0\t10\t0\t0\t0.250000\t0");
}

TEST(DedupMetrics, ReportListsNonZeroCountersAndTheOpticalHistogram) {
    DedupCounters c;
    c[C::kReads] = 12;
    c[C::kOpticalDup] = 3;
    // Two adds give bins 1 and 2 with one entry each. These become the two histogram lines and the
    // two clusters.
    LocusStat stat = makeOpticalDuplicateStat();
    stat.add(1);
    stat.add(2);
    const std::vector<LocusStat> histograms = {stat};
    EXPECT_EQ(formatDedupReport({c}, {"lib"}, &histograms, true),
              "library lib:\noptical_dup 3\nreads 12\n"
              "optical dup clusters 2, maxdup 2, total optical dup pairs 3\n"
              "optical duplicates histogram:\n1.000000 1\n2.000000 1\n");
    // Without histograms, the report holds only the library line and its non-zero counters. An
    // empty name stays empty here, unlike the metrics table.
    EXPECT_EQ(formatDedupReport({c}, {""}, nullptr, true), "library :\noptical_dup 3\nreads 12\n");
}

TEST(DedupMetrics, PartialFilesMergeToTheSameTotalsInAnyOrder) {
    hxtest::TempDir dir;
    // Three shards' counters of three libraries, the last shard knowing one library more.
    std::vector<std::vector<DedupCounters>> parts(3);
    std::vector<DedupCounters> total(3);
    // A fixed linear congruential sequence makes about a third of the values zero. Zero counters
    // are left out of partial files, so the merge must treat absent counters as zero.
    unsigned seed = 7;
    for (size_t p = 0; p < parts.size(); ++p) {
        // Only the last shard knows the third library, so the merge must grow its library list
        // from whichever file names it.
        parts[p].resize(p == 2 ? 3 : 2);
        for (size_t lib = 0; lib < parts[p].size(); ++lib)
            for (int k = 0; k < C::kCount; ++k) {
                const int64_t v = (seed = seed * 1103515245u + 12345u) % 3 == 0 ? 0 : seed % 100000;
                parts[p][lib][k] = v;
                total[lib][k] += v;
            }
    }
    const std::vector<std::string> names = {"lib0", "lib1", "lib2"};
    std::vector<std::string> paths;
    for (size_t p = 0; p < parts.size(); ++p) {
        paths.push_back(dir.file("part" + std::to_string(p)));
        // Each part is given names for just its own libraries, and MODE_SHARDED writes the partial
        // form.
        writeDedupMetrics(parts[p],
                          std::vector<std::string>(names.begin(), names.begin() + parts[p].size()),
                          paths.back(), MODE_SHARDED, "driver --shard");
    }
    // The partial form: names, then the non-zero counters.
    const std::vector<std::string> first = lines(hxtest::readFile(paths[0]));
    EXPECT_EQ(first[0], "#HalvorixCommandLine: driver --shard");
    EXPECT_EQ(first[1], "#LIBRARY lib0");
    EXPECT_EQ(first[2], "#LIBRARY lib1");
    size_t nonZero = 0;
    for (const DedupCounters& c : parts[0])
        for (int k = 0; k < C::kCount; ++k) nonZero += c[k] != 0;
    // The partial file holds the command line, one #LIBRARY line per library, then one line per
    // non-zero counter.
    EXPECT_EQ(first.size(), 3 + nonZero);

    std::vector<size_t> order = {0, 1, 2};
    // Starting from sorted order, next_permutation visits all six file orders. Every order must
    // give the same totals.
    do {
        std::vector<std::string> ordered;
        for (size_t i : order) ordered.push_back(paths[i]);
        std::vector<DedupCounters> merged;
        std::vector<std::string> libraries;
        mergeDedupMetrics(ordered, merged, libraries);
        ASSERT_EQ(merged.size(), 3u);
        for (size_t lib = 0; lib < 3; ++lib)
            for (int k = 0; k < C::kCount; ++k) EXPECT_EQ(merged[lib][k], total[lib][k]);
        // Library names come out in index order, whichever file is read first.
        EXPECT_EQ(libraries, names);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(DedupMetrics, MergeRefusesWhatItCannotAddUp) {
    hxtest::TempDir dir;
    const std::string good = dir.file("good");
    // A partial line reads as library index, counter name and value, and the index must follow a
    // matching #LIBRARY line.
    hxtest::writeFile(good, "#HalvorixCommandLine: x\n#LIBRARY a\n0 paired 4\n");
    struct Case {
        std::string text, message;
    };
    const Case cases[] = {
        {"0 paired 5\n", "line 1: library index without a #LIBRARY line"},
        {"#LIBRARY a\n-1 paired 5\n", "line 2: negative library index"},
        {"#LIBRARY a\n1 paired 5\n", "line 2: library index without a #LIBRARY line"},
        {"#LIBRARY a\n0 bogus 5\n", "Dedup: cannot merge file PATH, line 2: unknown counter bogus"},
        {"#LIBRARY a\n0 paired\n", "Dedup: cannot read file PATH, line 2"},
        {"#LIBRARY a\n0 paired 5 junk\n", "Dedup: cannot read file PATH, line 2"},
        {"#LIBRARY a\n0 paired x5\n", "Dedup: cannot read file PATH, line 2"},
        {"#LIBRARY a\n0 " + std::string(256, 'p') + " 5\n", "line 2: counter name too long"},
        {"#LIBRARY " + std::string(4096, 'a') + "\n", "line 1: library name too long"},
        {"#LIBRARY b\n0 paired 5\n", "line 1: library 0 is \"b\" here, \"a\" before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const std::string bad = dir.file("bad");
        hxtest::writeFile(bad, c.text);
        std::string message = c.message;
        // The PATH placeholder in the expected message is replaced by the bad file's path.
        if (message.find("PATH") != std::string::npos) message.replace(message.find("PATH"), 4, bad);
        std::vector<DedupCounters> merged;
        std::vector<std::string> libraries;
        try {
            // The good file is merged first, so the last case conflicts with its library 0, named
            // "a". Line numbers in the messages count within the bad file.
            mergeDedupMetrics({good, bad}, merged, libraries);
            ADD_FAILURE() << "merged";
        } catch (const InvalidArgument& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
            // Every refusal is an InvalidArgument whose message names the offending file.
            EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
        }
    }
    std::vector<DedupCounters> merged;
    std::vector<std::string> libraries;
    EXPECT_THROW(
        {
            try {
                mergeDedupMetrics({dir.file("missing")}, merged, libraries);
            } catch (const InvalidArgument& e) {
                // rfind(..., 0) == 0 checks that the message starts with this text. The rethrow
                // lets EXPECT_THROW see the exception.
                EXPECT_EQ(std::string(e.what()).rfind("Dedup: cannot open file " + dir.file("missing") + ", ", 0), 0u);
                throw;
            }
        },
        InvalidArgument);
}

TEST(DedupMetrics, FailedWritesLeaveNoFile) {
    hxtest::TempDir dir;
    // An unopenable path raises RuntimeError.
    EXPECT_THROW(writeDedupMetrics({picardCounts()}, {"a"}, dir.file("no/such/dir/m.txt"),
                                   MODE_TRAVERSAL, "x"),
                 RuntimeError);
    // A file-size limit makes the write fail part-way.
    const std::string path = dir.file("m.txt");
    // With SIGXFSZ ignored, going past the file-size limit fails the write instead of ending the
    // process.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // 200 bytes is less than the full table with 100 bins, so the write stops part-way through.
    small.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string what;
    try {
        writeDedupMetrics({picardCounts()}, {"a"}, path, MODE_TRAVERSAL, "x");
    } catch (const RuntimeError& e) {
        what = e.what();
    }
    // The old limit is restored before the checks below run more commands.
    setrlimit(RLIMIT_FSIZE, &saved);
    // The failure is reported at close, with the path in the message.
    EXPECT_NE(what.find("Dedup: Failed to close file " + path), std::string::npos) << what;
    // The directory must be empty afterwards, so no partial file is left behind.
    EXPECT_EQ(hxtest::run("ls -A " + hxtest::shellQuote(dir.path())).out, "");
}

}  // namespace
