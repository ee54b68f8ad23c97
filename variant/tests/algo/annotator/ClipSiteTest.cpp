// A haplotype-caller site of known read clips and likelihoods: strand tables, allele-specific
// strand values, rank sums (clipping included) and the per-sample medians against textbook
// sums, scipy and numpy; then the GVCF forms of the same site turned back into final values
// without reads give the plain run's values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AnnotatorFixture.h"
#include "PythonOracle.h"
#include "TestReads.h"
#include "readdata/reads/ReadClip.h"

namespace {

// Every read is kLength bases of plain M and starts between kSite - 29 and kSite, so each read
// covers the site at read offset 0 to 29.
constexpr int kSite = 1000, kLength = 30;

// Likelihood rows over (ref, C, dropped alternate).
enum Support { kRef, kAlt, kDropped, kUninformative, kExcluded };
// Rows of log10 likelihoods for each support kind. kRef and kAlt favour ref and C by 3, and
// kDropped favours the dropped alternate. kUninformative leaves ref ahead of C by only 0.1, and
// kExcluded has a NaN in the ref column. The expected values count kRef and kAlt reads everywhere,
// kDropped reads only on the C side of the per-sample tables, and neither of the last two kinds.
const double kRows[5][3] = {{0, -3, -5}, {-3, 0, -5}, {-4, -1, 0}, {0, -0.1, -5},
                            {NAN, 0, 0}};

struct ClipLayout {
    int sample;
    Support support;
    int start, quality, mapq, isize;
    bool reverse;
    int trimFront, trimBack;  // read bases outside the clip
};

struct ClipSite {
    std::vector<ClipLayout> layouts;
    std::vector<ReadGroupRecord> groups = makeReadGroups(2);
    std::vector<std::unique_ptr<TestRead>> reads;
    std::vector<ReadClip> clips;
    std::vector<double> likelihoods;
    SiteFixture fixture;

    // A fixed linear congruential generator seeded 777 makes every ClipSite identical. The GVCF
    // and threading tests rely on this when they compare separate sites.
    ClipSite() {
        uint32_t seed = 777;
        auto next = [&seed](int range) {
            seed = seed * 1103515245u + 12345u;
            return int((seed >> 16) % uint32_t(range));
        };
        const Support pattern[] = {kRef, kAlt, kRef, kDropped, kAlt, kRef, kUninformative,
                                   kAlt, kRef, kExcluded, kRef, kAlt, kRef, kAlt};
        for (int k = 0; k < 40; ++k) {
            const Support support = pattern[k % 14];
            // Braced initializers are evaluated left to right, so the draws happen in a fixed
            // order: start offset 0..29, base quality 8..40, mapping quality 20..60, insert
            // 150..449, strand, front trim 0..3, back trim 0..2. Reads 0..25 belong to sample 0
            // and reads 26..39 to sample 1.
            layouts.push_back({k < 26 ? 0 : 1, support, kSite - kLength + 1 + next(kLength),
                             8 + next(33), 20 + next(41), 150 + next(300), next(2) == 1,
                             next(4), next(3)});
        }
        for (const ClipLayout& s : layouts) {
            std::string bases(static_cast<size_t>(kLength), 'T');
            std::vector<uint8_t> quals(static_cast<size_t>(kLength));
            // Filler qualities cycle through 10..39. The base over the site is then overwritten
            // with the layout's quality, so BaseQRankSum sees exactly the value the expected lists
            // record.
            for (int q = 0; q < kLength; ++q) quals[size_t(q)] = uint8_t(10 + (q * 7 + s.start) % 30);
            quals[size_t(kSite - s.start)] = uint8_t(s.quality);
            reads.push_back(std::make_unique<TestRead>(s.start, std::to_string(kLength) + "M", bases,
                                                       quals, s.mapq, s.reverse ? 0x10 : 0,
                                                       &groups[size_t(s.sample)]));
            // Sample 1 gets negative inserts, while the expected MFRL medians use the positive
            // values, so the check expects the magnitude to be used.
            reads.back()->isize = s.sample == 0 ? s.isize : -s.isize;
            ReadClip clip;
            clip.read = reads.back().get();
            // Example: start 980 with trimFront 2 and trimBack 1 gives soff 2, eoff 29, sloc 982
            // and eloc 1009.
            clip.soff = s.trimFront;
            clip.eoff = kLength - s.trimBack;
            clip.sloc = uint32_t(s.start + s.trimFront);
            clip.eloc = uint32_t(s.start + kLength - s.trimBack);
            clips.push_back(clip);
            // Three values per read, in read order, so the row for read i starts at likelihoods[3
            // * i].
            likelihoods.insert(likelihoods.end(), kRows[s.support], kRows[s.support] + 3);
        }
        // An empty second alternate marks it as dropped. Both samples are het ref/C, with six
        // diploid genotype likelihoods over three alleles.
        fixture.altTexts = {"C", ""};
        fixture.addSamples(2, {-30, 0, -20, -40, -40, -40}, {1, 1, 0});
    }

    // sync runs first because it repoints the fixture's lists; the read-level fields are then set
    // on the same context.
    AnnotationContext& context() {
        AnnotationContext& c = fixture.sync();
        c.pos = kSite;
        c.readClips = &clips;
        c.readLikelihoods = likelihoods.data();
        c.variantTypes = VT_SNP;
        c.qual = 200;
        return c;
    }
};

std::string fixed(const char* format, double v) {
    char text[64];
    snprintf(text, sizeof text, format, v);
    return text;
}

TEST(ClipSite, StrandRankSumsAndMediansMatchOracles) {
    ClipSite site;
    AnnotationContext& c = site.context();

    // Textbook values.
    int sb[2][4] = {}, sac[2][4] = {};
    // totals feeds the allele-specific tables: a sample's strand counts join only when that sample
    // has at least three counted ref or C reads.
    int totals[4] = {};
    std::vector<int> refQ, altQ, refMQ, altMQ, refPos, altPos, refClip, altClip;
    std::vector<int> frl[2][2], mbq[2], mpos[2], mmq[2];
    // Within each sample, the cells are ordered ref forward, ref reverse, alt forward, alt
    // reverse.
    for (int s = 0; s < 2; ++s) {
        int perAllele[4] = {};
        for (const ClipLayout& r : site.layouts) {
            if (r.sample != s || r.support == kExcluded) continue;
            const int strand = r.reverse ? 1 : 0;
            const int offset = kSite - r.start;
            // Distance from the nearer read end: offset 20 gives 30 - 20 - 1 = 9, and offset 14
            // stays 14.
            const int position = offset < kLength / 2 ? offset : kLength - offset - 1;
            if (r.support == kRef || r.support == kAlt || r.support == kDropped) {
                const int emittedBest = r.support == kRef ? 0 : 1;  // the dropped one is out
                sac[s][emittedBest * 2 + strand]++;
                frl[s][emittedBest].push_back(r.isize);
                if (emittedBest == 1) {
                    mbq[s].push_back(r.quality);
                    mpos[s].push_back(offset < kLength - offset ? offset : kLength - offset - 1);
                    mmq[s].push_back(r.mapq);
                }
            }
            if (r.support != kRef && r.support != kAlt) continue;
            const bool alt = r.support == kAlt;
            sb[s][(alt ? 2 : 0) + strand]++;
            perAllele[(alt ? 2 : 0) + strand]++;
            (alt ? altQ : refQ).push_back(r.quality);
            (alt ? altMQ : refMQ).push_back(r.mapq);
            (alt ? altPos : refPos).push_back(position);
            (alt ? altClip : refClip).push_back(r.trimFront + r.trimBack);
        }
        if (perAllele[0] + perAllele[1] + perAllele[2] + perAllele[3] >= 3)
            for (int k = 0; k < 4; ++k) totals[k] += perAllele[k];
    }
    // FS sums the strand tables of samples with at least three counted reads; SOR sums every
    // sample that has any.
    int fisher[4] = {}, summed[4] = {};
    for (int s = 0; s < 2; ++s) {
        const int n = sb[s][0] + sb[s][1] + sb[s][2] + sb[s][3];
        for (int k = 0; k < 4; ++k) {
            if (n > 0) summed[k] += sb[s][k];
            if (n >= 3) fisher[k] += sb[s][k];
        }
    }
    auto table = [](const int* t) {
        return "[[" + std::to_string(t[0]) + "," + std::to_string(t[1]) + "],[" +
               std::to_string(t[2]) + "," + std::to_string(t[3]) + "]]";
    };
    // Adds one to each cell. It then prints the log of (r + 1/r) times the ref strand ratio
    // divided by the alt strand ratio, where each ratio is min over max.
    auto sorScript = [](const int* t) {
        return "t = np.array([" + std::to_string(t[0]) + "," + std::to_string(t[1]) + "," +
               std::to_string(t[2]) + "," + std::to_string(t[3]) + "]) + 1.0\n"
               "r = t[1] * t[2] / (t[0] * t[3])\n"
               "print(repr(np.log((r + 1 / r) * min(t[0], t[1]) / max(t[0], t[1]) / (min(t[2], t[3]) / max(t[2], t[3])))))\n";
    };
    // Five medians per sample, in the order ref MFRL, alt MFRL, MBQ, MPOS, MMQ. Each is rounded
    // up, and an empty list gives 0.
    std::string medians;
    for (int s = 0; s < 2; ++s)
        for (const auto* list : {&frl[s][0], &frl[s][1], &mbq[s], &mpos[s], &mmq[s]})
            medians += "print(int(np.ceil(np.median(" + listLiteral(*list) + "))) if " +
                       listLiteral(*list) + " else 0)\n";
    const std::vector<double> expected = runPythonNumbers(
        "import itertools\nimport numpy as np\n"
        "from scipy.stats import fisher_exact, mannwhitneyu, norm\n"
        "print(repr(max(0.0, -10 * np.log10(fisher_exact(" + table(fisher) + ")[1]))))\n" +
        sorScript(summed) +
        "print(repr(max(0.0, -10 * np.log10(fisher_exact(" + table(totals) + ")[1]))))\n" +
        sorScript(totals) + rankSumScript(altQ, refQ) + rankSumScript(altMQ, refMQ) +
        rankSumScript(altPos, refPos) + rankSumScript(altClip, refClip) + medians);
    // Four strand values, four rank sums and ten medians.
    ASSERT_EQ(expected.size(), 18u);

    // makeAnnotator expects each name list to come out as exactly one annotator.
    auto strand = makeAnnotator({"FS", "SOR", "AS_FS", "AS_SOR", "SAC"}, false);
    auto ranks = makeAnnotator({"BaseQRankSum", "MQRankSum", "ReadPosRankSum", "ClippingRankSum",
                                "AS_MQRankSum"},
                               false);
    auto medianMetrics = makeAnnotator({"MBQ", "MPOS", "MFRL", "MMQ"}, false);
    for (auto* a : {strand.get(), ranks.get(), medianMetrics.get()})
        a->annotate(site.fixture.record, c);
    const SiteFixture& f = site.fixture;

    EXPECT_EQ(f.info("FS"), fixed("%.3f", expected[0]));
    EXPECT_EQ(f.info("SOR"), fixed("%.3f", expected[1]));
    EXPECT_EQ(f.info("AS_FS"), fixed("%.3f", expected[2]));
    EXPECT_EQ(f.info("AS_SOR"), fixed("%.3f", expected[3]));
    EXPECT_EQ(f.info("BaseQRankSum"), fixed("%.3f", expected[4]));
    EXPECT_EQ(f.info("MQRankSum"), fixed("%.3f", expected[5]));
    EXPECT_EQ(f.info("ReadPosRankSum"), fixed("%.3f", expected[6]));
    EXPECT_EQ(f.info("ClippingRankSum"), fixed("%.3f", expected[7]));
    // The allele-specific test sees the same reads as the site's (one alternate emitted).
    EXPECT_EQ(f.info("AS_MQRankSum"), fixed("%.3f", expected[5]));
    for (size_t s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        std::string sbText, sacText;
        for (int k = 0; k < 4; ++k) {
            sbText += (k ? "," : "") + std::to_string(sb[s][k]);
            sacText += (k ? "," : "") + std::to_string(sac[s][k]);
        }
        EXPECT_EQ(f.format(s, "SAC"), sacText);
        // This sample's five medians start at index 8 + 5 * s.
        const double* m = &expected[8 + 5 * s];
        EXPECT_EQ(f.format(s, "MFRL"), fixed("%.0f", m[0]) + "," + fixed("%.0f", m[1]));
        EXPECT_EQ(f.format(s, "MBQ"), fixed("%.0f", m[2]));
        EXPECT_EQ(f.format(s, "MPOS"), fixed("%.0f", m[3]));
        EXPECT_EQ(f.format(s, "MMQ"), fixed("%.0f", m[4]));
    }
}

// The GVCF forms of the site, turned back into final values on a record without reads,
// equal the plain run; malformed texts on such records never crash.
TEST(ClipSite, GvcfFormsGiveThePlainValuesAgain) {
    const std::initializer_list<const char*> coverageNames = {"DP", "MQ"};
    const std::initializer_list<const char*> strandNames = {"FS", "SOR", "AS_FS", "AS_SOR"};
    const std::initializer_list<const char*> rankNames = {"AS_MQRankSum", "AS_BaseQRankSum",
                                                          "AS_ReadPosRankSum"};
    // Two identical sites, so the plain and GVCF runs annotate separate records of the same reads.
    ClipSite plainSite, gvcfSite;
    for (auto names : {coverageNames, strandNames, rankNames}) {
        makeAnnotator(names, false)->annotate(plainSite.fixture.record, plainSite.context());
        makeAnnotator(names, true)->annotate(gvcfSite.fixture.record, gvcfSite.context());
    }
    const SiteFixture& gvcf = gvcfSite.fixture;
    // In GVCF mode the raw forms are written in place of MQ and FS, and SB goes to FORMAT.
    for (const char* key : {"RAW_MQ", "AS_SB_TABLE", "AS_RAW_MQRankSum", "AS_RAW_BaseQRankSum",
                            "AS_RAW_ReadPosRankSum", "DP"})
        EXPECT_NE(gvcf.info(key), "<absent>") << key;
    EXPECT_EQ(gvcf.info("MQ"), "<absent>");
    EXPECT_EQ(gvcf.info("FS"), "<absent>");
    EXPECT_NE(gvcf.format(0, "SB"), "<absent>");

    // The merged record: the GVCF's values, no reads.
    ClipSite mergedSite;
    SiteFixture& merged = mergedSite.fixture;
    merged.record.INFO = gvcf.record.INFO;
    merged.record.FORMAT = gvcf.record.FORMAT;
    AnnotationContext& c = mergedSite.context();
    c.readClips = nullptr;
    c.readLikelihoods = nullptr;
    for (auto names : {coverageNames, strandNames, rankNames})
        makeAnnotator(names, false)->annotate(merged.record, c);
    const SiteFixture& plain = plainSite.fixture;
    for (const char* key : {"MQ", "FS", "SOR", "AS_FS", "AS_SOR", "AS_MQRankSum",
                            "AS_BaseQRankSum", "AS_ReadPosRankSum"})
        EXPECT_EQ(merged.info(key), plain.info(key)) << key;
    // The raw forms are removed once they are turned into final values.
    for (const char* key : {"RAW_MQ", "AS_SB_TABLE", "AS_RAW_MQRankSum"})
        EXPECT_EQ(merged.info(key), "<absent>") << key;
    EXPECT_EQ(merged.format(0, "SB"), "<absent>");

    // Malformed merged texts: garbage, short and absurd values.
    const std::vector<std::vector<std::pair<const char*, const char*>>> infos = {
        {{"DP", "x"}, {"RAW_MQ", "1e400"}, {"AS_SB_TABLE", "1,2|"}, {"AS_RAW_MQRankSum", "60"}},
        {{"DP", ""}, {"RAW_MQ", ""}, {"AS_SB_TABLE", "|||||"}, {"AS_RAW_MQRankSum", "a,b|c"}},
        {{"DP", "-5"}, {"RAW_MQ", "-1"}, {"AS_SB_TABLE", "-9,0x7fffffff|99999999999,1"},
         {"AS_RAW_BaseQRankSum", "30,-4|40,2147483647"}},
    };
    for (const auto& values : infos) {
        ClipSite bad;
        SiteFixture& fx = bad.fixture;
        for (const auto& [key, text] : values) fx.record.INFO[key] = {text};
        fx.record.FORMAT["S0"]["SB"] = {"1,2"};
        fx.record.FORMAT["S0"]["AD"] = {"5"};
        fx.record.FORMAT["S1"]["SB"] = {"z"};
        fx.record.FORMAT["S1"]["DP"] = {"."};
        AnnotationContext& bc = bad.context();
        bc.readClips = nullptr;
        bc.readLikelihoods = nullptr;
        for (auto names : {coverageNames, strandNames, rankNames})
            makeAnnotator(names, false)->annotate(fx.record, bc);
        // The only checks are that the annotators return and still write FS.
        EXPECT_NE(fx.info("FS"), "<absent>");
    }
}

}  // namespace

namespace {

// Annotators are shared by every walker: eight threads annotating their own records of the
// same site with the same objects give the single-threaded record.
TEST(ClipSite, SharedAnnotatorsGiveTheSameRecordOnEveryThread) {
    // Names spread across many annotators, selected with no algo, so only builder scores for a
    // null algo decide.
    const std::set<std::string> info = {
        "AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR",
        "BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "InbreedingCoeff",
        "ExcessHet", "AS_FS", "AS_SOR", "AS_MQRankSum", "AS_BaseQRankSum", "NBQ", "GC"};
    const std::set<std::string> format = {"SAC", "MBQ", "MPOS", "MFRL", "MMQ"};
    for (bool gvcf : {false, true}) {
        std::vector<std::unique_ptr<Annotator>> annotators;
        VCFHeader header;
        createAnnotators(info, format, nullptr, gvcf, header, annotators);
        ClipSite single;
        // Forty C bases starting at kSite - 20, for annotators that read the reference window.
        const std::string window(40, 'C');
        auto prepare = [&window](ClipSite& site) -> AnnotationContext& {
            AnnotationContext& c = site.context();
            c.windowStart = kSite - 20;
            c.windowEnd = kSite + 20;
            c.windowBases = window.data();
            return c;
        };
        for (auto& a : annotators) a->annotate(single.fixture.record, prepare(single));
        std::vector<std::unique_ptr<ClipSite>> sites;
        // Each site sits behind a unique_ptr because its context points into its own members, so
        // the site must not move once prepared.
        for (int t = 0; t < 8; ++t) sites.push_back(std::make_unique<ClipSite>());
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                ClipSite& site = *sites[size_t(t)];
                AnnotationContext& c = prepare(site);
                // Fifty rounds on cleared records give races many chances to show; the final
                // record is the output of one round.
                for (int round = 0; round < 50; ++round) {
                    site.fixture.record.INFO.clear();
                    site.fixture.record.FORMAT.clear();
                    for (auto& a : annotators) a->annotate(site.fixture.record, c);
                }
            });
        for (auto& thread : threads) thread.join();
        // Guards against both records being empty, which would compare equal.
        EXPECT_GT(single.fixture.record.INFO.size(), 10u);
        for (const auto& site : sites) {
            EXPECT_EQ(site->fixture.record.INFO, single.fixture.record.INFO);
            EXPECT_EQ(site->fixture.record.FORMAT, single.fixture.record.FORMAT);
        }
    }
}

}  // namespace
