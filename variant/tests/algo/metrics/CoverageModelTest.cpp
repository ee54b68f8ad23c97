// The coverage statistics model: bin layouts, quartile labels, threshold percentages,
// partitions and the RefSeq gene table loader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/metrics/CoverageMetrics.h"
#include "algo/metrics/DepthBins.h"
#include "algo/metrics/RefSeqTable.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

// Fills the four layout fields and lets buildDepthBins compute edges. That call may also adjust
// the fields, as with the raised histogram_low below.
DepthBins bins(int32_t low, int32_t high, int32_t count, bool log) {
    DepthBins b;
    b.histogram_low = low;
    b.histogram_high = high;
    b.histogram_bin_count = count;
    b.logScale = log;
    buildDepthBins(b, "CoverageMetrics");
    return b;
}

TEST(DepthBinsTest, LayoutsFromTheWrittenExamples) {
    // Depths below 10 get unit bins, and wider bins follow as the log steps grow. That gives 22
    // edges for 21 bounded bins.
    EXPECT_EQ(bins(1, 500, 20, true).edges,
              (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 17, 23, 31, 42, 57, 78, 106,
                                    145, 197, 269, 500}));
    const DepthBins unit = bins(1, 500, 499, true);
    ASSERT_EQ(unit.edges.size(), 501u);
    for (int32_t d = 0; d <= 500; ++d) EXPECT_EQ(unit.edges[size_t(d)], d);
    EXPECT_EQ(bins(0, 100, 10, false).edges,
              (std::vector<int32_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    // The first edge is always 0, so depths under histogram_low fall in bin 0.
    EXPECT_EQ(bins(10, 50, 4, false).edges, (std::vector<int32_t>{0, 10, 20, 30, 40, 50}));
    // Fewer depths than bins: unit bins.
    EXPECT_EQ(bins(2, 5, 10, false).edges, (std::vector<int32_t>{0, 2, 3, 4, 5}));
    // A log scale cannot start at 0, so the low end is raised to 1.
    EXPECT_EQ(bins(0, 5, 3, true).histogram_low, 1);

    const DepthBins b = bins(1, 500, 20, true);
    // binOf returns the i with edges[i] <= d < edges[i+1]. Depths under 0 go to bin 0, and any
    // depth at or above the last edge goes to index 21, one per edge.
    EXPECT_EQ(b.binOf(-3), 0);
    EXPECT_EQ(b.binOf(12), 9);
    EXPECT_EQ(b.binOf(13), 10);
    EXPECT_EQ(b.binOf(499), 20);
    EXPECT_EQ(b.binOf(500), 21);
    EXPECT_EQ(b.binOf(1 << 30), 21);
}

TEST(DepthBinsTest, RefusesLayoutsWithoutBins) {
    for (auto [low, high, count, log] : {std::tuple{-1, 10, 5, 1}, std::tuple{10, 10, 1, 0},
                                         std::tuple{1, 10, 0, 1}, std::tuple{1, 5, 9, 1}}) {
        DepthBins b;
        b.histogram_low = low;
        b.histogram_high = high;
        b.histogram_bin_count = count;
        b.logScale = log;
        EXPECT_THROW(buildDepthBins(b, "CoverageMetrics"), InvalidArgument) << low << high << count;
    }
}

TEST(CoverageReportRules, QuartileLabelsAndThresholds) {
    const DepthBins b = bins(1, 500, 20, true);
    DepthHistogram h;
    EXPECT_EQ(quartileLabel(h, 0.5), "1");  // never received data
    h.bins = &b;
    // Counts are sized one per edge, so the open-ended bin at index 21 has a slot.
    h.counts.assign(b.edges.size(), 0);
    h.counts[9] = 2;   // depths 9..12
    h.counts[10] = 1;  // 13..16
    h.counts[21] = 1;  // >= 500
    h.loci = 4;
    // Cumulative shares run 2/4 through bin 9, 3/4 through bin 10 and 4/4 at bin 21. Quartiles
    // 0.25 and 0.5 both end in bin 9, whose upper edge is 13.
    EXPECT_EQ(quartileLabel(h, 0.25), "13");  // upper edge of the bin
    EXPECT_EQ(quartileLabel(h, 0.5), "13");
    EXPECT_EQ(quartileLabel(h, 0.75), "17");
    EXPECT_EQ(quartileLabel(h, 1.0), ">500");
    // The bin of a threshold counts whole.
    EXPECT_DOUBLE_EQ(thresholdPercentage(h, 12), 100.0);
    // Depth 13 opens bin 10, so bins 10 and 21 hold 2 of 4 loci, which is 50%. Depth 600 falls in
    // bin 21, giving 1 of 4, and -1 falls in bin 0, giving all 4.
    EXPECT_DOUBLE_EQ(thresholdPercentage(h, 13), 50.0);
    EXPECT_DOUBLE_EQ(thresholdPercentage(h, 600), 25.0);
    EXPECT_DOUBLE_EQ(thresholdPercentage(h, -1), 100.0);
}

TEST(CoverageReportRules, Partitions) {
    // The result is a bit set, with sample = 1, readgroup = 2 and library = 4. A trailing comma is
    // ignored, but a leading or doubled comma is refused, and readgroup cannot join another field.
    EXPECT_EQ(parsePartition("sample,library", "C"), 5);
    EXPECT_EQ(parsePartition("sample,", "C"), 1);
    EXPECT_EQ(parsePartition("", "C"), 0);
    EXPECT_EQ(parsePartition("readgroup", "C"), 2);
    EXPECT_THROW(parsePartition(",sample", "C"), InvalidArgument);
    EXPECT_THROW(parsePartition("sample,,library", "C"), InvalidArgument);
    EXPECT_THROW(parsePartition("readgroup,center", "C"), InvalidArgument);
    EXPECT_EQ(partitionName(5), "sample_library");
    // Bits 8 and 16 stand for platform and center, and the name joins the set fields with '_'.
    EXPECT_EQ(partitionName(24), "platform_center");
    EXPECT_EQ(partitionName(0), "");
}

// The 16 UCSC refGene columns hold exons [100,300) and [500,900), with exon lists ending in
// commas.
const char* kLine1 =
    "1\tNM_1\tc1\t+\t100\t900\t150\t850\t2\t100,500,\t300,900,\t0\tG1\tcmpl\tincmpl\t0,1,\n";
const char* kLine2 =  // the same exons without trailing commas, second gene
    "2\tNM_2\tc1\t-\t100\t900\t150\t850\t2\t100,500\t300,900\t0\tG2\tcmpl\tcmpl\t0,1\n";

std::string table(const std::string& text) {
    // Static storage keeps the directory alive across tests. The counter gives each call its own
    // file.
    static hxtest::TempDir dir;
    static int n = 0;
    const std::string path = dir.file("t" + std::to_string(n++) + ".txt");
    hxtest::writeFile(path, text);
    return path;
}

TEST(RefSeqTableTest, LoadsAndQueriesExons) {
    RefSeqTable t;
    t.load(table(std::string("# comment\n") + kLine1 + kLine2 +
                 "3\tNM_3\tc1\t+\t100\t900\t150\t850\t1\t100\t900\t0\tGU\tunk\tcmpl\t0\n"
                 "4\tNR_4\tc1\t+\t100\t900\t900\t900\t1\t100\t900\t0\tGN\tcmpl\tcmpl\t0\n" +
                 "# more\n" + std::string(kLine1) + "9\tNM_9\tc2\t+\t0\t50\t0\t50\t1\t0\t50\t0\tG9\tincmpl\tincmpl\t0\n"));
    // NM_3 is dropped for its "unk" status, and NR_4 because its cdsStart equals its cdsEnd. The
    // repeated kLine1 adds no gene, and genes keep file order.
    ASSERT_EQ(t.geneCount(), 3u);  // G1, G2, G9: unk and non-coding lines dropped
    EXPECT_EQ(t.gene(0).name, "G1");
    EXPECT_EQ(t.gene(1).name, "G2");
    EXPECT_EQ(t.gene(2).name, "G9");
    std::vector<const RefSeqGene*> genes;
    // Position 250 lies in the first exon of G1 and G2. Without multiple, each gene appears once.
    // With it, each transcript line appears once, so the two G1 lines give 3. The output vector is
    // replaced on each call, not appended to.
    EXPECT_TRUE(t.query("c1", 250, 260, false, genes));
    EXPECT_EQ(genes.size(), 2u);
    EXPECT_TRUE(t.query("c1", 250, 260, true, genes));
    EXPECT_EQ(genes.size(), 3u);  // G1 twice: two identical lines
    EXPECT_FALSE(t.query("c1", 300, 500, true, genes));  // touches both exons, inside the intron
    EXPECT_FALSE(t.query("c1", 900, 950, true, genes));
    // Exons and queries are half-open, so 899 is the last base of the exon ending at 900. A query
    // from 900 misses it.
    EXPECT_TRUE(t.query("c1", 899, 950, false, genes));
    EXPECT_FALSE(t.query("c3", 0, 1000, false, genes));
}

TEST(RefSeqTableTest, BadLinesNameFileAndLine) {
    const std::string good = kLine1;
    struct Case {
        std::string line;
        const char* problem;
    } cases[] = {
        {"\n", "at least 16 columns"},
        {"1\tNM_1\tc1\t+\t100\t900\n", "at least 16 columns"},
        {"x1\tNM_1\tc1\t+\t100\t900\t150\t850\t2\t100,500\t300,900\t0\tG1\tcmpl\tcmpl\t0,1\n", "bad bin"},
        {"1\tNM_1\tc1\t+\t100\t900\t150\t850\t-2\t100,500\t300,900\t0\tG1\tcmpl\tcmpl\t0,1\n", "negative exonCount"},
        {"1\tNM_1\tc1\t+\t900\t100\t150\t850\t2\t100,500\t300,900\t0\tG1\tcmpl\tcmpl\t0,1\n", "txStart after txEnd"},
        {"1\tNM_1\tc1\t+\t100\t900\t150\t850\t2\t100,5x0\t300,900\t0\tG1\tcmpl\tcmpl\t0,1\n", "bad exonStarts"},
        {"1\tNM_1\tc1\t+\t100\t900\t150\t850\t3\t100,500\t300,900\t0\tG1\tcmpl\tcmpl\t0,1\n", "does not match exonCount"},
        {"1\tNM_1\tc1\t+\t100\t900\t150\t850\t2\t100,500\t300,900\t0\tG1\tfull\tcmpl\t0,1\n", "unknown cds stat"},
        {"1\tNM_1\tc1\t+\t100\t900\t150\t850\t2\t600,500\t300,900\t0\tG1\tcmpl\tcmpl\t0,1\n", "exon start after its end"},
    };
    for (const Case& c : cases) {
        const std::string path = table("#h\n" + good + c.line);
        RefSeqTable t;
        try {
            t.load(path);
            ADD_FAILURE() << "loaded " << c.line;
        } catch (const InvalidArgument& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(path + ", line 3: "), std::string::npos) << what;
            EXPECT_NE(what.find(c.problem), std::string::npos) << what;
        }
    }
    RefSeqTable t;
    // A file that cannot be opened is refused with the same exception type as a bad line.
    EXPECT_THROW(t.load("/nonexistent/refGene.txt"), InvalidArgument);
}

}  // namespace
