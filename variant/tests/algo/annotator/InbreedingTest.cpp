// InbreedingCoeff, AS_InbreedingCoeff and ExcessHet against their formulas in numpy, a
// textbook exact het-count distribution and bcftools +fill-tags.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "AnnotatorFixture.h"
#include "PythonOracle.h"
#include "algo/annotator/InbreedingAnnotator.h"
#include "support/TestSupport.h"

namespace {

// P(h hets | n diploids, nA copies of allele A) under Hardy-Weinberg (Levene 1949), in logs.
double hetCountProbability(int n, int nA, int h) {
    // nB is the number of B copies among the 2n alleles. For example, n = 1, nA = 1 and h = 1 give
    // nB = 1, nAA = nBB = 0 and probability 2·1!·1!·1!/(0!·1!·0!·2!) = 1.
    const int nB = 2 * n - nA;
    // A-copies outside hets must pair into AA homozygotes, so nA - h must be even, and hets cannot
    // outnumber the rarer allele's copies; any other h has probability 0.
    if ((nA - h) % 2 != 0 || h > std::min(nA, nB) || h < 0) return 0;
    const int nAA = (nA - h) / 2, nBB = (nB - h) / 2;
    // The terms are 2^h n! nA! nB! / (nAA! h! nBB! (2n)!), summed in logs so that large counts
    // such as 800 samples do not overflow.
    const double log = h * std::log(2.0) + std::lgamma(n + 1.0) + std::lgamma(nA + 1.0) +
                       std::lgamma(nB + 1.0) - std::lgamma(nAA + 1.0) - std::lgamma(h + 1.0) -
                       std::lgamma(nBB + 1.0) - std::lgamma(2.0 * n + 1);
    return std::exp(log);
}

// P(more than h hets) + P(h) / 2.
double referenceMidP(int ref, int het, int hom) {
    const int n = ref + het + hom, nA = 2 * ref + het;
    double above = 0;
    // h runs up to 2n; values past min(nA, nB) or of the wrong parity add 0.
    for (int h = het + 1; h <= 2 * n; ++h) above += hetCountProbability(n, nA, h);
    return above + 0.5 * hetCountProbability(n, nA, het);
}

// Each row gives hom-ref, het and hom-alt sample counts, covering balanced, all-het, all-hom,
// rare-allele and large sites.
const int kCounts[][3] = {{10, 5, 0}, {0, 20, 0}, {3, 4, 5}, {50, 1, 0}, {100, 60, 2},
                          {7, 0, 7},  {1, 30, 1}, {0, 1, 9}, {400, 300, 100}, {2, 2, 0}};

TEST(ExcessHet, MidPValueMatchesTextbookDistribution) {
    for (const auto& c : kCounts) {
        const double q = excessHetPValue(c[0], c[1], c[2]);
        // Fewer than two copies of the rarer allele: no test.
        if (std::min(2 * c[0] + c[1], 2 * c[2] + c[1]) < 2) {
            // For {50, 1, 0} and {0, 1, 9} the rarer allele has a single copy, so q is fixed at
            // 0.5.
            EXPECT_EQ(q, 0.5);
            continue;
        }
        // The tolerance is relative, 1e-9, with a tiny absolute floor so that very small p values
        // still compare.
        EXPECT_NEAR(q, referenceMidP(c[0], c[1], c[2]), 1e-9 * q + 1e-300)
            << c[0] << " " << c[1] << " " << c[2];
    }
    // -10·log10(0.5) ≈ 3.0103 is the phred form of that no-test value, here for {0, 1, 9}.
    EXPECT_NEAR(-10 * std::log10(excessHetPValue(0, 1, 9)), 3.0103, 5e-5);
}

TEST(ExcessHet, PlusHalfTheObservedEqualsBcftoolsFillTags) {
    // The test fails rather than skips when bcftools is absent.
    ASSERT_TRUE(hxtest::haveTool("bcftools"));
    hxtest::TempDir dir;
    int samples = 0;
    // Every row uses the same sample columns, as many as the largest row (800); samples past a
    // row's total get ./.
    for (const auto& c : kCounts) samples = std::max(samples, c[0] + c[1] + c[2]);
    std::ostringstream vcf;
    vcf << "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n"
           "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (int s = 0; s < samples; ++s) vcf << "\tS" << s;
    vcf << "\n";
    int pos = 1;
    for (const auto& c : kCounts) {
        vcf << "chr1\t" << pos++ << "\t.\tA\tC\t50\t.\t.\tGT";
        for (int s = 0; s < samples; ++s)
            vcf << (s < c[0] ? "\t0/0" : s < c[0] + c[1] ? "\t0/1" : s < c[0] + c[1] + c[2] ? "\t1/1" : "\t./.");
        vcf << "\n";
    }
    hxtest::writeFile(dir.file("in.vcf"), vcf.str());
    const hxtest::CommandResult result =
        hxtest::run("bcftools +fill-tags " + dir.file("in.vcf") +
                    " -- -t ExcHet | bcftools query -f '%INFO/ExcHet\\n'");
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream in(result.out);
    for (const auto& c : kCounts) {
        double excHet = 0;
        // The value is read before the skip so that the stream stays aligned with kCounts.
        ASSERT_TRUE(in >> excHet);
        if (std::min(2 * c[0] + c[1], 2 * c[2] + c[1]) < 2) continue;
        const int n = c[0] + c[1] + c[2];
        const double atH = hetCountProbability(n, 2 * c[0] + c[1], c[1]);
        // Adding back half the observed-count probability gives P(more than h) + P(h), which is
        // the quantity compared with ExcHet.
        const double ours = excessHetPValue(c[0], c[1], c[2]) + 0.5 * atH;
        EXPECT_NEAR(ours, excHet, 1e-5 * excHet + 1e-9) << c[0] << " " << c[1] << " " << c[2];
    }
}

// Twelve diploid samples with scripted likelihoods: values from the formulas in numpy.
TEST(Inbreeding, TwelveSamplesMatchTheFormulas) {
    // log10 likelihoods of 0/0 0/1 1/1 0/2 1/2 2/2 and the called genotype.
    struct Sample {
        // counts holds the copies of alleles 0, 1 and 2 in the call, summing to 2; {1, 0, 1} is
        // 0/2.
        std::vector<double> pl;
        std::vector<int> counts;
    };
    const std::vector<Sample> samples = {
        {{0, -3, -8, -3.5, -9, -9.5}, {2, 0, 0}},    {{0, -2.2, -6, -2.5, -7, -8}, {2, 0, 0}},
        {{-4, 0, -5, -4.5, -6, -9}, {1, 1, 0}},      {{-6, 0, -2.5, -7, -3, -9}, {1, 1, 0}},
        {{-9, -4, 0, -9, -5, -9}, {0, 2, 0}},        {{0, -0.4, -3, -1, -2, -4}, {2, 0, 0}},
        {{-3, -1, 0, -4, -2, -5}, {0, 2, 0}},        {{-5, -6, -7, 0, -6, -6}, {1, 0, 1}},
        {{-8, -7, -6, -6, 0, -5}, {0, 1, 1}},        {{0, -5, -9, -5, -9, -9}, {2, 0, 0}},
        {{-1, 0, -3, -2, -3, -6}, {1, 1, 0}},        {{-9, -8, -9, -4, -6, 0}, {0, 0, 2}},
    };
    // Both strings are built as Python list literals; the trailing commas are valid Python.
    std::string plText = "[", gtText = "[";
    for (const Sample& s : samples) {
        plText += "[";
        for (double v : s.pl) plText += std::to_string(v) + ",";
        plText += "],";
        gtText += "[" + std::to_string(s.counts[0]) + "," + std::to_string(s.counts[1]) + "," +
                  std::to_string(s.counts[2]) + "],";
    }
    plText += "]";
    gtText += "]";
    // The formulas, over both alternates and over the first alone (second one dropped).
    const std::vector<double> expected = runPythonNumbers(
        "import numpy as np\n"
        "PL = np.array(" + plText + "); GT = np.array(" + gtText + ")\n"
        "def site(emitted):\n"
        "    m = len(emitted); n = len(PL)\n"
        "    pairs = [(k, j) for j in range(m) for k in range(j + 1)]\n"
        "    cols = [emitted[j] * (emitted[j] + 1) // 2 + emitted[k] for k, j in pairs]\n"
        "    P = 10.0 ** PL[:, cols]; P = P / P.sum(axis=1, keepdims=True)\n"
        "    idx = {p: i for i, p in enumerate(pairs)}\n"
        "    refhom = het = althom = 0.0; hom = np.zeros(m); ahet = np.zeros(m)\n"
        "    for s in range(n):\n"
        "        g = [j for j in range(m) for _ in range(GT[s][emitted[j]])]\n"
        "        if g[0] != g[1] and g[0] != 0: althom += 1\n"
        "        else:\n"
        "            x = 1 if g[1] == 0 else g[1]\n"
        "            refhom += P[s, idx[(0, 0)]]; het += P[s, idx[(0, x)]]; althom += P[s, idx[(x, x)]]\n"
        "        for (k, j), i in idx.items():\n"
        "            if k == j: hom[j] += 2 * P[s, i]\n"
        "            else: ahet[j] += P[s, i]; ahet[k] += P[s, i]\n"
        "    p = (0.5 * het + refhom) / (refhom + het + althom)\n"
        "    print(repr(1 - het / (2 * n * p * (1 - p))))\n"
        "    total = (hom + ahet).sum() if m == 2 else 2 * n\n"
        "    for a in range(1, m):\n"
        "        f = (hom[a] + ahet[a]) / total\n"
        "        print(repr(1 - ahet[a] / (2 * n * f * (1 - f))))\n"
        "site([0, 1, 2])\n");
    // The script prints the site coefficient, then one allele-specific value per alternate: three
    // numbers. It maps each genotype pair (k, j) to PL column j(j+1)/2 + k and normalises the
    // powers of ten per sample. A called het without the reference allele counts as one whole
    // hom-alt, while other samples add posterior mass. It then computes F = 1 - het / (2n p (1 -
    // p)).
    ASSERT_EQ(expected.size(), 3u);

    SiteFixture site;
    site.altTexts = {"C", "G"};
    // Each sample is added one at a time, with its own likelihoods and called copy counts.
    for (const Sample& s : samples) site.addSamples(1, s.pl, s.counts);
    site.context.variantTypes = VT_SNP;
    // One annotator object serves all three keys on a single record.
    auto annotator = makeAnnotator({"InbreedingCoeff", "AS_InbreedingCoeff", "ExcessHet"}, false);
    annotator->annotate(site.record, site.sync());
    char text[64];
    // Values are compared at four decimals.
    snprintf(text, sizeof text, "%.4f", expected[0]);
    EXPECT_EQ(site.info("InbreedingCoeff"), text);
    std::string as;
    for (int a = 1; a <= 2; ++a) {
        snprintf(text, sizeof text, "%.4f", expected[size_t(a)]);
        as += (a > 1 ? "," : "") + std::string(text);
    }
    // AS_InbreedingCoeff holds one comma-joined value per alternate, C then G.
    EXPECT_EQ(site.info("AS_InbreedingCoeff"), as);
    // ExcessHet is only checked for presence here.
    EXPECT_NE(site.info("ExcessHet"), "<absent>");
}

TEST(Inbreeding, SampleCountsAndUndefinedValues) {
    // -400 makes the other genotypes' posteriors negligible, so each call is certain.
    const std::vector<double> het = {-400, 0, -400};  // certain 0/1
    const std::vector<double> ref = {0, -400, -400};  // certain 0/0
    {
        // Ten certain heterozygotes: p = 0.5 and F = -1.
        SiteFixture site;
        site.addSamples(10, het, {1, 1});
        site.context.variantTypes = VT_SNP;
        auto annotator = makeAnnotator({"InbreedingCoeff", "ExcessHet"}, false);
        annotator->annotate(site.record, site.sync());
        // With het = 10 and p = 0.5, F = 1 - 10 / (2·10·0.25) = -1.
        EXPECT_EQ(site.info("InbreedingCoeff"), "-1.0000");
    }
    {
        // Nine samples: no coefficient, but ExcessHet.
        SiteFixture site;
        // Ten samples produce a coefficient and nine do not, so ten is the smallest count that
        // gets one.
        site.addSamples(9, het, {1, 1});
        site.context.variantTypes = VT_SNP;
        auto annotator = makeAnnotator({"InbreedingCoeff", "AS_InbreedingCoeff", "ExcessHet"}, false);
        annotator->annotate(site.record, site.sync());
        EXPECT_EQ(site.info("InbreedingCoeff"), "<absent>");
        EXPECT_EQ(site.info("AS_InbreedingCoeff"), "<absent>");
        EXPECT_NE(site.info("ExcessHet"), "<absent>");
    }
    {
        // Every sample certainly hom-ref: p = 1 leaves the coefficient undefined, which
        // VCFv4.2 cannot print; the allele-specific slot becomes ".".
        SiteFixture site;
        site.addSamples(12, ref, {2, 0});
        site.context.variantTypes = VT_SNP;
        auto annotator = makeAnnotator({"InbreedingCoeff", "AS_InbreedingCoeff", "ExcessHet"}, false);
        annotator->annotate(site.record, site.sync());
        EXPECT_EQ(site.info("InbreedingCoeff"), "<absent>");
        // The site coefficient is left out entirely, while the allele-specific list keeps its slot
        // as a dot.
        EXPECT_EQ(site.info("AS_InbreedingCoeff"), ".");
        // No alternate copies means fewer than two rare-allele copies, so q takes the 0.5 no-test
        // value.
        EXPECT_EQ(site.info("ExcessHet"), "3.0103");  // q = 0.5
    }
    {
        // Haploid samples take no part.
        SiteFixture site;
        // Each haploid sample has two likelihoods, for 0 and 1; with no diploid sample, neither
        // key appears.
        site.addSamples(12, {0, -400}, {1, 0}, 1);
        site.context.variantTypes = VT_SNP;
        auto annotator = makeAnnotator({"InbreedingCoeff", "ExcessHet"}, false);
        annotator->annotate(site.record, site.sync());
        EXPECT_EQ(site.info("InbreedingCoeff"), "<absent>");
        EXPECT_EQ(site.info("ExcessHet"), "<absent>");
    }
}

}  // namespace
