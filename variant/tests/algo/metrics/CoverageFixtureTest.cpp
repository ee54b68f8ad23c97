// Depth of coverage on small SAM fixtures: mate overlaps, deletions, reference N, short
// inserts, windows, omitted outputs and refused inputs. Expected depths are counted by hand
// from the reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "algo/metrics/MetricsTestSupport.h"

namespace {

using metricstest::Fixture;
using metricstest::ref;
using metricstest::Sam;

// Per-locus rows by 1-based position: the fields after the locus.
std::map<int, std::vector<std::string>> locusRows(const std::string& text) {
    std::map<int, std::vector<std::string>> rows;
    std::stringstream in(text);
    std::string line;
    // Skips the header row; every following row is keyed by the number after the colon of its
    // first field. Only contig c1 appears in these fixtures, so the keys do not collide.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f = metricstest::splitTabs(line);
        const size_t colon = f[0].find(':');
        rows[std::stoi(f[0].substr(colon + 1))] =
            std::vector<std::string>(f.begin() + 1, f.end());
    }
    return rows;
}

std::string withBase(std::string seq, size_t at, char base) {
    // Forces a mismatch at index at. If the sequence already holds base there, it writes 'A'
    // instead, or 'C' when base is itself 'A'. For example, asking for 'T' where the reference has
    // 'T' gives 'A'.
    seq[at] = seq[at] == base ? (base == 'A' ? 'C' : 'A') : base;
    return seq;
}

// Mates on c1: A at 101 (50M), B at 121 (50M); the overlap is 121..150.
std::vector<Sam> overlappingMates(bool differAt130) {
    std::string seqB = ref(121, 50);
    // Index 9 of mate B, which starts at 121, is reference position 130. Only that locus of the
    // overlap then disagrees between the mates.
    if (differAt130) seqB = withBase(seqB, 9, 'T');
    return {
        {"p", 99, "c1", 101, 60, "50M", "=", 121, 200, ref(101, 50), std::string(50, 'I'), ""},
        {"p", 147, "c1", 121, 60, "50M", "=", 101, -200, seqB, std::string(50, 'I'), ""},
    };
}

// For count_type 0, each mate adds depth, so the overlap reads 2. For 1, the overlap counts once.
// For 2, it counts once when the mates agree and not at all when they differ. Loci 110 and 160 lie
// under a single mate, so every case gives 1 there.
TEST(CoverageFixture, MateOverlapByCountType) {
    struct Case {
        const char* countType;
        bool differ;
        int depth130, depth110, depth160;
    } cases[] = {
        {"0", false, 2, 1, 1}, {"0", true, 2, 1, 1}, {"1", false, 1, 1, 1},
        {"1", true, 1, 1, 1},  {"2", false, 1, 1, 1}, {"2", true, 0, 1, 1},
    };
    Fixture fx;
    for (const Case& c : cases) {
        // Each variant gets its own BAM name, so the equal and differ files exist side by side in
        // the fixture.
        const std::string bam = fx.bam(c.differ ? "differ" : "equal", overlappingMates(c.differ));
        fx.run(bam, "-t 1", {std::string("CoverageMetrics --count_type ") + c.countType + " " +
                             fx.dir.file("cov")});
        // Field 0 after the locus is the total depth.
        auto rows = locusRows(hxtest::readFile(fx.dir.file("cov")));
        SCOPED_TRACE(std::string("count_type ") + c.countType + (c.differ ? " differ" : ""));
        EXPECT_EQ(rows[130][0], std::to_string(c.depth130));
        EXPECT_EQ(rows[110][0], std::to_string(c.depth110));
        EXPECT_EQ(rows[160][0], std::to_string(c.depth160));
        // Locus 129 sits in the overlap, and the mates agree there in both variants. So only
        // count_type 0 reads 2.
        EXPECT_EQ(rows[129][0], c.countType == std::string("0") ? "2" : "1");
    }
}

TEST(CoverageFixture, SameStartMatesCountFirstMateOnly) {
    Fixture fx;
    // Index 5 of a read starting at 101 is position 106. Both mates start at 101, so neither
    // begins inside the other.
    std::string seqB = withBase(ref(101, 50), 5, 'T');
    const std::string bam = fx.bam(
        "same", {{"p", 99, "c1", 101, 60, "50M", "=", 101, 150, ref(101, 50),
                  std::string(50, 'I'), ""},
                 {"p", 147, "c1", 101, 60, "50M", "=", 101, -150, seqB, std::string(50, 'I'), ""}});
    fx.run(bam, "-t 1", {"CoverageMetrics --count_type 2 " + fx.dir.file("cov")});
    auto rows = locusRows(hxtest::readFile(fx.dir.file("cov")));
    // Differing bases still count once: the first mate's.
    EXPECT_EQ(rows[106][0], "1");
    // At 107 the mates agree, so count_type 2 still reports a single read.
    EXPECT_EQ(rows[107][0], "1");
}

TEST(CoverageFixture, DeletionOptions) {
    Fixture fx;
    // The read's 40 bases are 101..120 and 126..145. The 5D in the CIGAR skips 121..125, so locus
    // 123 lies inside the deletion.
    const std::string seq = ref(101, 20) + ref(126, 20);
    const std::string bam = fx.bam(
        "del", {{"d", 0, "c1", 101, 60, "20M5D20M", "*", 0, 0, seq, std::string(40, 'I'), ""}});
    struct Case {
        const char* options;
        const char* depthAt123;
        const char* countsAt123;
    } cases[] = {
        {"--print_base_counts", "0", "A:0 C:0 G:0 T:0 N:0 "},
        {"--print_base_counts --include_del", "1", "A:0 C:0 G:0 T:0 N:0 D:1"},
        {"--print_base_counts --include_del --ignore_del_sites", "0",
         "A:0 C:0 G:0 T:0 N:0 D:0"},
    };
    for (const Case& c : cases) {
        fx.run(bam, "-t 1", {std::string("CoverageMetrics ") + c.options + " " + fx.dir.file("cov")});
        auto rows = locusRows(hxtest::readFile(fx.dir.file("cov")));
        SCOPED_TRACE(c.options);
        // Total, sample average, group depth, group base counts.
        ASSERT_EQ(rows[123].size(), 4u);
        EXPECT_EQ(rows[123][0], c.depthAt123);
        // Column 2 is the single group's depth. With one sample, it matches the total.
        EXPECT_EQ(rows[123][2], c.depthAt123);
        EXPECT_EQ(rows[123][3], c.countsAt123);
        // Locus 120 is the last matched base before the deletion. It counts 1 whatever the
        // options.
        EXPECT_EQ(rows[120][0], "1");
    }
}

TEST(CoverageFixture, ReferenceNLociNeedIncludeRefN) {
    Fixture fx;
    std::string contig = metricstest::contig();
    // Zero-based indexes 109 and 110 are positions 110 and 111. The lower-case 'n' is expected to
    // be treated like 'N'.
    contig[109] = 'N';
    contig[110] = 'n';
    hxtest::writeFile(fx.dir.file("ref.fa"), ">c1\n" + contig + "\n");
    // The rewritten reference replaces the fixture's ref.fa, so it must be indexed again before
    // the run reads it.
    bamfile::sh("samtools faidx " + bamfile::q(fx.dir.file("ref.fa")));
    const std::string bam = fx.bam(
        "n", {{"r", 0, "c1", 101, 60, "30M", "*", 0, 0, ref(101, 30), std::string(30, 'I'), ""}});
    fx.run(bam, "-t 1", {"CoverageMetrics " + fx.dir.file("cov")});
    auto rows = locusRows(hxtest::readFile(fx.dir.file("cov")));
    EXPECT_EQ(rows.count(110), 0u);
    EXPECT_EQ(rows.count(111), 0u);
    // Without --include_ref_N, only the two N loci are dropped from the per-locus report.
    EXPECT_EQ(rows.size(), size_t(metricstest::kContigLength - 2));
    fx.run(bam, "-t 1", {"CoverageMetrics --include_ref_N " + fx.dir.file("cov")});
    rows = locusRows(hxtest::readFile(fx.dir.file("cov")));
    EXPECT_EQ(rows[110][0], "1");
    EXPECT_EQ(rows.size(), size_t(metricstest::kContigLength));
}

TEST(CoverageFixture, ShortInsertClipsAdapterBases) {
    Fixture fx;
    // With tlen 80, the fragment ends at 101 + 80 - 1 = 180, and bases 181..200 of the 100M read
    // lie past it. With tlen 101, the whole 100-base read fits inside the fragment.
    for (int tlen : {80, 101}) {
        const std::string bam =
            fx.bam("t" + std::to_string(tlen),
                   {{"r", 99, "c1", 101, 60, "100M", "=", 101, tlen, ref(101, 100),
                     std::string(100, 'I'), ""}});
        fx.run(bam, "-t 1", {"CoverageMetrics " + fx.dir.file("cov")});
        auto rows = locusRows(hxtest::readFile(fx.dir.file("cov")));
        SCOPED_TRACE(tlen);
        EXPECT_EQ(rows[180][0], "1");
        EXPECT_EQ(rows[181][0], tlen == 80 ? "0" : "1");
        EXPECT_EQ(rows[200][0], tlen == 80 ? "0" : "1");
    }
}

TEST(CoverageFixture, QualityBoundsAndReadsWithoutQualities) {
    Fixture fx;
    // The noqual read has '*' qualities and mapping quality 60. The low read has mapping quality
    // 10 and '+' qualities, which is Phred 10. Both cover locus 110.
    const std::string bam = fx.bam(
        "q", {{"noqual", 0, "c1", 101, 60, "20M", "*", 0, 0, ref(101, 20), "*", ""},
              {"low", 0, "c1", 101, 10, "20M", "*", 0, 0, ref(101, 20), std::string(20, '+'), ""}});
    struct Case {
        const char* options;
        const char* depth;
    } cases[] = {
        {"", "2"},                    // no bound set: both count
        {"--min_base_qual 5", "1"},   // a set bound refuses quality 255; Q10 passes
        {"--max_base_qual 9", "0"},
        {"--min_map_qual 20", "1"},
        {"--max_map_qual 9", "0"},
    };
    for (const Case& c : cases) {
        fx.run(bam, "-t 1", {std::string("CoverageMetrics ") + c.options + " " + fx.dir.file("cov")});
        SCOPED_TRACE(c.options);
        EXPECT_EQ(locusRows(hxtest::readFile(fx.dir.file("cov")))[110][0], c.depth);
    }
}

TEST(CoverageFixture, WindowsAndThreadsGiveIdenticalReports) {
    Fixture fx;
    std::vector<Sam> reads;
    for (int i = 0; i < 60; ++i) {
        // Starts step by 37 modulo 850; for example, i = 1 gives 38, with its mate at 58. The
        // first mate spans 90 reference bases and its mate spans 90 from 20 further on. Every pair
        // therefore overlaps, crossing a 10-base deletion and one forced mismatch at mate + 30.
        const int pos = 1 + (i * 37) % 850;
        const int mate = pos + 20;
        reads.push_back({"m" + std::to_string(i), 99, "c1", pos, 60, "40M10D40M", "=", mate, 150,
                         ref(pos, 40) + ref(pos + 50, 40), std::string(80, 'I'), ""});
        reads.push_back({"m" + std::to_string(i), 147, "c1", mate, 60, "90M", "=", pos, -150,
                         withBase(ref(mate, 90), 30, 'G'), std::string(90, 'I'), ""});
    }
    const std::string bam = fx.bam("many", reads);
    const std::vector<std::string> suffixes = {"", ".sample_summary", ".sample_statistics",
                                               ".sample_cumulative_coverage_counts",
                                               ".sample_cumulative_coverage_proportions",
                                               ".sample_interval_summary",
                                               ".sample_interval_statistics"};
    std::vector<std::string> first;
    // Each run's seven reports must equal byte for byte those of the single-thread run, whatever
    // the thread count and traverse settings.
    for (const char* words : {"-t 1", "-t 8 --traverse_param 30/10", "-t 3 --traverse_param 7/3"}) {
        fx.run(bam, words,
               {"CoverageMetrics --count_type 2 --include_del --print_base_counts " +
                fx.dir.file("cov")});
        std::vector<std::string> reports;
        for (const std::string& s : suffixes) reports.push_back(hxtest::readFile(fx.dir.file("cov" + s)));
        // The first run only records the baseline.
        if (first.empty()) {
            first = reports;
            continue;
        }
        for (size_t i = 0; i < suffixes.size(); ++i) EXPECT_EQ(reports[i], first[i]) << words << suffixes[i];
    }
    // One interval (the whole contig), whatever the shards.
    EXPECT_EQ(std::count(first[5].begin(), first[5].end(), '\n'), 2);
}

TEST(CoverageFixture, OmitOptionsSuppressTheirReports) {
    Fixture fx;
    const std::string bam = fx.bam(
        "r", {{"r", 0, "c1", 101, 60, "30M", "*", 0, 0, ref(101, 30), std::string(30, 'I'), ""}});
    struct Case {
        const char* option;
        std::vector<const char*> absent;
    } cases[] = {
        {"--omit_sample_stat", {".sample_summary", ".sample_statistics"}},
        {"--omit_locus_stat",
         {".sample_cumulative_coverage_counts", ".sample_cumulative_coverage_proportions"}},
        {"--omit_interval_stat", {".sample_interval_summary", ".sample_interval_statistics"}},
    };
    for (const Case& c : cases) {
        // A fresh directory per case keeps files from earlier runs out of the listing.
        hxtest::TempDir out;
        fx.run(bam, "-t 1", {std::string("CoverageMetrics ") + c.option + " " + out.file("cov")});
        SCOPED_TRACE(c.option);
        const std::string listing = hxtest::run("ls " + bamfile::q(out.path())).out;
        for (const char* suffix : c.absent)
            EXPECT_EQ(listing.find(std::string("cov") + suffix + "\n"), std::string::npos) << suffix;
        // Some other sample report must still be written, so the option removed only its own
        // files.
        EXPECT_NE(listing.find("cov.sample_"), std::string::npos);
    }
    hxtest::TempDir out;
    // --omit_base_output still creates the per-locus file, but leaves it empty. The summaries are
    // written as usual.
    fx.run(bam, "-t 1", {"CoverageMetrics --omit_base_output " + out.file("cov")});
    EXPECT_EQ(hxtest::readFile(out.file("cov")), "");
    EXPECT_NE(hxtest::readFile(out.file("cov.sample_summary")), "");
}

TEST(CoverageFixture, BadInputFailsWithoutOutput) {
    Fixture fx;
    const std::string bam = fx.bam(
        "r", {{"r", 0, "c1", 101, 60, "30M", "*", 0, 0, ref(101, 30), std::string(30, 'I'), ""}});
    // The gene list has only 6 columns, so loading it fails.
    hxtest::writeFile(fx.dir.file("bad.txt"), "1\tNM_1\tc1\t+\t10\t5\n");
    // Supplies the reference and the BAM. The last two cases build their words without it, to
    // leave one of the two out.
    const std::string in = " -r " + bamfile::q(fx.dir.file("ref.fa")) + " -i " + bamfile::q(bam);
    struct Case {
        std::string words;
        std::string message;
    } cases[] = {
        {in + " --algo CoverageMetrics --bogus 1 OUT", "CoverageMetrics: unknown option"},
        {in + " --algo CoverageMetrics --partition sample,bogus OUT",
         "CoverageMetrics: unknown partition sample,bogus"},
        {in + " --algo CoverageMetrics --partition ,sample OUT", "unknown partition ,sample"},
        {in + " --algo CoverageMetrics --partition readgroup,sample OUT",
         "unsupported partition readgroup,sample, readgroup cannot combine with the others"},
        {in + " --algo CoverageMetrics --histogram_scale cubic OUT",
         "CoverageMetrics: unknown histogram_scale cubic"},
        {in + " --algo CoverageMetrics --gene_list " + fx.dir.file("bad.txt") + " OUT",
         "CoverageMetrics: failed to load " + fx.dir.file("bad.txt")},
        {in + " --algo CoverageMetrics --gene_list " + fx.dir.file("none.txt") + " OUT",
         "failed to load"},
        {in + " --algo CoverageMetrics --min_base_qual 2x OUT", "min_base_qual"},
        {in + " --algo CoverageMetrics --histogram_low 9 --histogram_high 9 OUT", "histogram_low"},
        {in + " --algo CoverageMetrics --histogram_bin_count 0 OUT", "histogram_bin_count"},
        {in + " --algo CoverageMetrics", "CoverageMetrics: missing output file"},
        {in + " --algo CoverageMetrics OUT extra", "CoverageMetrics: extra argument after output"},
        {"-i " + bamfile::q(bam) + " --algo CoverageMetrics OUT", "CoverageMetrics: Missing reference"},
        {"-r " + bamfile::q(fx.dir.file("ref.fa")) + " --algo CoverageMetrics OUT",
         "CoverageMetrics: Missing bam input"},
    };
    for (Case& c : cases) {
        hxtest::TempDir out;
        std::string words = c.words;
        // The placeholder is swapped for a quoted path in a fresh directory. Cases without OUT,
        // such as the missing-output one, run as written.
        const size_t at = words.rfind("OUT");
        if (at != std::string::npos) words.replace(at, 3, bamfile::q(out.file("cov")));
        hxtest::CommandResult r = metricstest::runDriver(words);
        SCOPED_TRACE(c.words);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // -A lists hidden files too, so a failed run must leave nothing at all behind.
        EXPECT_EQ(hxtest::run("ls -A " + bamfile::q(out.path())).out, "");
    }
    hxtest::TempDir out;
    hxtest::CommandResult r =
        metricstest::runDriver(in + " --shard c1:1-500 --algo CoverageMetrics " + out.file("cov"));
    // Only a nonzero status is required here, not exactly 1.
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("does not support"), std::string::npos) << r.err;
    EXPECT_EQ(hxtest::run("ls -A " + bamfile::q(out.path())).out, "");
}

}  // namespace
