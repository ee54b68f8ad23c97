#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "base/RankSum.h"

namespace {

using Counts = std::vector<std::pair<int32_t, int32_t>>;

Counts countsOf(const std::vector<int>& first, const std::vector<int>& second) {
    std::map<int, std::pair<int32_t, int32_t>> byValue;
    for (int v : first) ++byValue[v].first;
    for (int v : second) ++byValue[v].second;
    Counts counts;
    for (const auto& entry : byValue) counts.push_back(entry.second);
    return counts;
}

// U of the first sample by pairwise comparison, ties counting one half.
double mannWhitneyU(const std::vector<int>& first, const std::vector<int>& second) {
    double u = 0;
    for (int a : first) {
        for (int b : second) u += a > b ? 1 : a == b ? 0.5 : 0;
    }
    return u;
}

// Mid-p lower tail of U over every way of choosing which observations form sample 1,
// turned into a standard normal quantile.
double bruteForceExactZ(const std::vector<int>& first, const std::vector<int>& second) {
    std::vector<int> all(first);
    all.insert(all.end(), second.begin(), second.end());
    const int n = static_cast<int>(all.size());
    const int n1 = static_cast<int>(first.size());
    const double observed = mannWhitneyU(first, second);
    double below = 0, equal = 0, total = 0;
    for (unsigned mask = 0; mask < (1u << n); ++mask) {
        if (__builtin_popcount(mask) != n1) continue;
        std::vector<int> a, b;
        for (int i = 0; i < n; ++i) (mask >> i & 1 ? a : b).push_back(all[i]);
        const double u = mannWhitneyU(a, b);
        below += u < observed;
        equal += u == observed;
        ++total;
    }
    const double midP = (below + equal / 2) / total;
    return boost::math::quantile(boost::math::normal(), midP);
}

double normalApproximationZ(const std::vector<int>& first, const std::vector<int>& second,
                            int direction) {
    const double m = first.size(), n = second.size(), total = m + n;
    double ties = 0;
    for (const auto& [c1, c2] : countsOf(first, second)) {
        const double g = c1 + c2;
        ties += g * g * g - g;
    }
    const double centred = mannWhitneyU(first, second) - m * n / 2;
    const double sign = direction != 0 ? direction : centred;
    const double correction = sign > 0 ? -0.5 : sign < 0 ? 0.5 : 0;
    const double sigma =
        std::sqrt(m * n * (total + 1) / 12 * (1 - ties / (total * total * total - total)));
    return (centred + correction) / sigma;
}

std::vector<int> sample(std::mt19937& rng, int size, int range) {
    std::vector<int> v(size);
    for (int& x : v) x = static_cast<int>(rng() % range);
    return v;
}

TEST(RankSum, SmallSamplesMatchBruteForceEnumeration) {
    std::mt19937 rng(12);
    for (int trial = 0; trial < 300; ++trial) {
        const int n1 = 1 + rng() % 9, n2 = 1 + rng() % 9;
        const int range = 2 + rng() % 12;  // small ranges give many ties
        const auto first = sample(rng, n1, range), second = sample(rng, n2, range);
        const double expected = bruteForceExactZ(first, second);
        const int direction = -1;  // ignored by the exact test
        EXPECT_NEAR(rankSumZ(&direction, n1, n2, countsOf(first, second)), expected, 1e-11)
            << "sizes " << n1 << ", " << n2 << " trial " << trial;
    }
}

TEST(RankSum, LargerSamplesUseTheTieCorrectedNormalApproximation) {
    std::mt19937 rng(13);
    for (int trial = 0; trial < 300; ++trial) {
        const int n1 = 1 + rng() % 30, n2 = 10 + rng() % 30;
        const bool swap = trial % 2;
        const auto first = sample(rng, swap ? n2 : n1, 20),
                   second = sample(rng, swap ? n1 : n2, 20);
        for (int direction : {-1, 0, 1}) {
            const int* dirPtr = direction == 0 && trial % 3 == 0 ? nullptr : &direction;
            EXPECT_NEAR(rankSumZ(dirPtr, first.size(), second.size(), countsOf(first, second)),
                        normalApproximationZ(first, second, direction), 1e-12)
                << "trial " << trial << " direction " << direction;
        }
    }
}

TEST(RankSum, DegenerateSamples) {
    const int direction = -1;
    EXPECT_TRUE(std::isnan(rankSumZ(&direction, 0, 3, {{0, 3}})));
    EXPECT_TRUE(std::isnan(rankSumZ(&direction, 3, 0, {{3, 0}})));
    EXPECT_EQ(rankSumZ(&direction, 10, 12, {{10, 12}}), 0);  // all values equal
    // 9 and 9 is still exact: all equal gives the median of the one statistic, z = 0.
    EXPECT_NEAR(rankSumZ(&direction, 9, 9, {{9, 9}}), 0, 1e-15);
    // Counts that disagree with the sizes cannot be enumerated.
    EXPECT_TRUE(std::isnan(rankSumZ(&direction, 3, 3, {{1, 1}})));
}

}  // namespace
