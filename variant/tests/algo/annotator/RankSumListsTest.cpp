// The rank-sum z of two value lists against scipy: narrow ranges (ranked by counting each
// value) and ranges too wide for that (ranked by sorting), with ties, negative values and
// the exact small-sample form.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "PythonOracle.h"
#include "algo/annotator/RankSumAnnotator.h"

namespace {

using Lists = std::pair<std::vector<int>, std::vector<int>>;  // alternate, reference

const std::vector<Lists> kCases = {
    // Base qualities with many ties.
    {{30, 30, 20, 35, 35, 12, 30, 30, 40, 20, 25},
     {30, 35, 35, 40, 40, 40, 30, 35, 38, 37, 36, 35}},
    // Mapping qualities, one side all equal.
    {{60, 60, 60, 60, 60, 60, 60, 60, 60, 60}, {60, 60, 20, 60, 0, 60, 60, 29, 60, 60, 60}},
    // Small sides: the exact tail.
    {{3, 8, 8, 1}, {2, 9, 4, 4, 7}},
    // Negative values, and a range just inside and just outside the counting width.
    {{-5, -1, 0, 3, -5, 2, 7, 1, 0, 4}, {-2, -2, 6, 8, 9, -7, 3, 3, 10, 11, 5}},
    {{0, 4095, 17, 4000, 12, 3, 3, 900, 2, 1}, {5, 6, 7, 4095, 4095, 100, 200, 0, 1, 2, 3}},
    {{0, 4096, 17, 4000, 12, 3, 3, 900, 2, 1}, {5, 6, 7, 4096, 4096, 100, 200, 0, 1, 2, 3}},
    // Fragment-length-like values far apart, with ties among them.
    {{150000, 320, 151, 2000000, 320, 77, 98765, 320, 5, 44},
     {-900000, 320, 320, 1, 2000000, 64, 150000, 800, 3, 33, 1000}},
};

TEST(RankSumLists, MatchScipyByCountingAndBySorting) {
    std::string script =
        "import itertools\nimport numpy as np\nfrom scipy.stats import mannwhitneyu, norm\n";
    for (const Lists& lists : kCases) script += rankSumScript(lists.first, lists.second);
    const std::vector<double> expected = runPythonNumbers(script);
    ASSERT_EQ(expected.size(), kCases.size());
    for (size_t k = 0; k < kCases.size(); ++k) {
        const double z = RankSumAnnotator::rankSum(kCases[k].first, kCases[k].second);
        EXPECT_NEAR(z, expected[k], 1e-9) << "case " << k;
    }
    EXPECT_TRUE(std::isnan(RankSumAnnotator::rankSum({}, {1, 2})));
    EXPECT_TRUE(std::isnan(RankSumAnnotator::rankSum({1, 2}, {})));
}

}  // namespace
