// A pileup SNP site of known reads: DP, UDP, MQ, MQ0, QD, FS, SOR and the BaseQ, MQ and
// ReadPos rank sums against textbook sums, scipy's Fisher test and Mann-Whitney U.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "AnnotatorFixture.h"
#include "PythonOracle.h"
#include "TestReads.h"

namespace {

// One synthetic read; its base and quality apply only at the site, and every other base is T with
// quality 25.
struct PileupRead {
    int start;        // 0-based
    char base;        // at the site
    int quality;      // at the site
    int mapq;
    bool reverse;
};

TEST(PileupSite, CoverageStrandAndRankSumsMatchOracles) {
    const int site = 1000, length = 30;
    std::vector<PileupRead> layout;
    uint32_t seed = 12345;
    auto next = [&seed](int range) {
        // A fixed linear congruential generator keeps the layout the same on every run; next takes
        // the upper bits modulo range.
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % uint32_t(range));
    };
    for (int k = 0; k < 27; ++k) {
        const bool alt = k % 3 == 0;
        // Starts fall in [site - 29, site], so the site always lies inside the 30-base read. Every
        // third read carries the alt C, base qualities span 10..40 and mapping qualities 20..60,
        // except read 5 at 0 and read 7 at 255.
        layout.push_back({site - length + 1 + next(length), alt ? 'C' : 'A', 10 + next(31),
                        k == 5 ? 0 : k == 7 ? 255 : 20 + next(41), next(2) == 1});
    }
    layout.push_back({site - 3, 'C', 5, 60, false});   // quality below 6: no side
    layout.push_back({site - 4, 'G', 30, 60, true});   // a third base: no side
    // The pileup is built in start order.
    std::sort(layout.begin(), layout.end(),
              [](const PileupRead& a, const PileupRead& b) { return a.start < b.start; });

    auto groups = makeReadGroups(1);
    std::vector<std::unique_ptr<TestRead>> reads;
    std::vector<Read*> pileup;
    for (const PileupRead& r : layout) {
        // offset lies in 0..29; the read's site base and quality go there.
        const int offset = site - r.start;
        std::string bases(size_t(length), 'T');
        bases[size_t(offset)] = r.base;
        std::vector<uint8_t> quals(size_t(length), 25);
        quals[size_t(offset)] = uint8_t(r.quality);
        reads.push_back(std::make_unique<TestRead>(r.start, std::to_string(length) + "M", bases,
                                                   quals, r.mapq, r.reverse ? 0x10 : 0,
                                                   &groups[0]));
        pileup.push_back(reads.back().get());
    }

    // The textbook values.
    int dp = 0, mq0 = 0, mqReads = 0;
    double sumSq = 0;
    std::vector<int> refQ, altQ, refMQ, altMQ, refPos, altPos;
    int table[4] = {0, 0, 0, 0}, hq[4] = {0, 0, 0, 0};
    for (const PileupRead& r : layout) {
        // DP and UDP count every read, MQ0 counts mapping quality 0, and the MQ root mean square
        // leaves out only 255.
        ++dp;
        if (r.mapq == 0) ++mq0;
        if (r.mapq != 255) sumSq += r.mapq * r.mapq, ++mqReads;
        // A mapping quality of 0 or 255, a base quality below 6 or the third base G keeps a read
        // out of the rank sums and the strand tables.
        if (r.mapq == 0 || r.mapq == 255 || r.quality < 6 || r.base == 'G') continue;
        const bool alt = r.base == 'C';
        const int offset = site - r.start;
        // This is the distance to the nearer read end: offset 20 gives 30 - 20 - 1 = 9.
        const int position = offset < length / 2 ? offset : length - offset - 1;
        (alt ? altQ : refQ).push_back(r.quality);
        (alt ? altMQ : refMQ).push_back(r.mapq);
        (alt ? altPos : refPos).push_back(position);
        // The cells are ref forward, ref reverse, alt forward and alt reverse; hq repeats them for
        // reads whose base and mapping qualities are both at least 17.
        table[(alt ? 2 : 0) + (r.reverse ? 1 : 0)]++;
        if (std::min(r.quality, r.mapq) >= 17) hq[(alt ? 2 : 0) + (r.reverse ? 1 : 0)]++;
    }
    auto tableText = [](const int* t) {
        return "[[" + std::to_string(t[0]) + "," + std::to_string(t[1]) + "],[" +
               std::to_string(t[2]) + "," + std::to_string(t[3]) + "]]";
    };
    const std::vector<double> expected = runPythonNumbers(
        "import itertools\nimport numpy as np\n"
        "from scipy.stats import fisher_exact, mannwhitneyu, norm\n"
        "p = max(fisher_exact(" + tableText(table) + ")[1], fisher_exact(" + tableText(hq) +
        ")[1])\n"
        "print(repr(max(0.0, -10 * np.log10(p))))\n"
        "t = np.array(" + listLiteral({table[0], table[1], table[2], table[3]}) + ") + 1.0\n"
        "r = t[1] * t[2] / (t[0] * t[3])\n"
        "print(repr(np.log((r + 1 / r) * min(t[0], t[1]) / max(t[0], t[1]) / (min(t[2], t[3]) / max(t[2], t[3])))))\n" +
        rankSumScript(altQ, refQ) + rankSumScript(altMQ, refMQ) + rankSumScript(altPos, refPos));
    // FS uses the larger Fisher p of the two tables, hence the smaller score, floored at 0. SOR
    // adds 1 to every cell before the odds ratio. The three rank sums are alt against ref, for
    // five numbers in all.
    ASSERT_EQ(expected.size(), 5u);

    SiteFixture fixture;
    // One het sample with no AD supplies the depth that QD divides by.
    fixture.addSamples(1, {-30, 0, -20}, {1, 1});
    AnnotationContext& c = fixture.sync();
    // sync builds the context first; pos, pileup, variant type and quality are set on it
    // afterwards.
    c.pos = site;
    c.pileup = &pileup;
    c.variantTypes = VT_SNP;
    c.qual = 123.4;
    auto coverage = makeAnnotator({"DP", "UDP", "MQ", "QD"}, false);
    auto zero = makeAnnotator({"MQ0"}, false);
    auto strand = makeAnnotator({"FS", "SOR"}, false);
    auto ranks = makeAnnotator({"BaseQRankSum", "MQRankSum", "ReadPosRankSum", "ClippingRankSum"},
                               false);
    // All four annotators write into the same record and read the same context.
    for (auto* a : {coverage.get(), zero.get(), strand.get(), ranks.get()})
        a->annotate(fixture.record, c);

    char text[64];
    auto fixed = [&text](const char* format, double v) {
        snprintf(text, sizeof text, format, v);
        return std::string(text);
    };
    EXPECT_EQ(fixture.info("DP"), std::to_string(dp));
    EXPECT_EQ(fixture.info("UDP"), std::to_string(dp));
    EXPECT_EQ(fixture.info("MQ0"), std::to_string(mq0));
    EXPECT_EQ(fixture.info("MQ"), fixed("%.2f", std::sqrt(sumSq / mqReads)));
    // No AD: the het sample's depth is its reads.
    EXPECT_EQ(fixture.info("QD"), fixed("%.2f", 123.4 / dp));
    EXPECT_EQ(fixture.info("FS"), fixed("%.3f", expected[0]));
    EXPECT_EQ(fixture.info("SOR"), fixed("%.3f", expected[1]));
    EXPECT_EQ(fixture.info("BaseQRankSum"), fixed("%.3f", expected[2]));
    EXPECT_EQ(fixture.info("MQRankSum"), fixed("%.3f", expected[3]));
    EXPECT_EQ(fixture.info("ReadPosRankSum"), fixed("%.3f", expected[4]));
    // A pileup gives no clipping values.
    EXPECT_EQ(fixture.info("ClippingRankSum"), "<absent>");
}

}  // namespace
