// Fisher's exact test and the symmetric odds ratio of strand tables against scipy and numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "PythonOracle.h"
#include "algo/annotator/StrandBiasAnnotator.h"
#include "algo/annotator/StrandTests.h"

namespace {

const std::vector<StrandTable> kTables = {
    {10, 10, 0, 10},   {10, 10, 10, 10}, {0, 0, 0, 0},      {3, 0, 0, 3},
    {1, 9, 11, 3},     {25, 2, 0, 30},   {50, 48, 3, 20},   {0, 5, 7, 0},
    {500, 300, 150, 50}, {1000, 20, 400, 600}, {700, 0, 0, 700}, {350, 52, 1, 0},
    // Equal margins: each table's mirror image is exactly as likely and must be counted.
    {5, 3, 3, 5},      {7, 2, 2, 7},     {0, 12, 12, 0},    {150, 50, 50, 150},
    // Long walks in one direction only.
    {0, 180, 190, 30}, {199, 1, 0, 200},
};

std::string tablesLiteral() {
    std::string text = "[";
    for (const StrandTable& t : kTables)
        text += "(" + std::to_string(t[0]) + "," + std::to_string(t[1]) + "," +
                std::to_string(t[2]) + "," + std::to_string(t[3]) + "),";
    return text + "]";
}

TEST(StrandTests, FisherMatchesScipyAfterScaling) {
    // Tables above 400 reads are first scaled to about 200 by truncation.
    const std::vector<double> expected = runPythonNumbers(
        "from scipy.stats import fisher_exact\n"
        "for t in " + tablesLiteral() + ":\n"
        "    n = sum(t)\n"
        "    if n > 400: t = [int(c * 200 / n) for c in t]\n"
        "    print(fisher_exact([[t[0], t[1]], [t[2], t[3]]], alternative='two-sided')[1])\n");
    ASSERT_EQ(expected.size(), kTables.size());
    for (size_t k = 0; k < kTables.size(); ++k) {
        const double p = fisherExactTest(StrandBiasAnnotator::kFisherCap, kTables[k]);
        EXPECT_NEAR(p, expected[k], 1e-6 * expected[k] + 1e-300) << k;
    }
    // The balanced table gives p = 1 and FS 0.
    EXPECT_EQ(fisherStrandScore(fisherExactTest(200, {10, 10, 10, 10})), 0.0);
    EXPECT_GT(fisherStrandScore(fisherExactTest(200, {10, 10, 0, 10})), 10.0);
}

TEST(StrandTests, OddsRatioMatchesNumpy) {
    const std::vector<double> expected = runPythonNumbers(
        "import numpy as np\n"
        "for t in " + tablesLiteral() + ":\n"
        "    rf, rr, af, ar = np.array(t, dtype=float) + 1\n"
        "    r = rr * af / (rf * ar)\n"
        "    print(repr(np.log((r + 1 / r) * min(rf, rr) / max(rf, rr) / (min(af, ar) / max(af, ar)))))\n");
    ASSERT_EQ(expected.size(), kTables.size());
    for (size_t k = 0; k < kTables.size(); ++k)
        EXPECT_NEAR(strandOddsRatio(kTables[k]), expected[k], 1e-12) << k;
    EXPECT_NEAR(strandOddsRatio({10, 10, 10, 10}), std::log(2.0), 1e-12);
}

}  // namespace
