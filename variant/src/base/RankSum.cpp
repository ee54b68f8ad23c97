#include "base/RankSum.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/SpecialFunctions.h"

namespace {

constexpr int kExactLimit = 9;

// Mid-p lower tail of the doubled statistic d over every arrangement of n1 of the
// observations (with doubled mid-ranks ranks2) into sample 1. Counts the arrangements by the
// sum of their doubled ranks instead of visiting each: ways[k][s] is the number of k-subsets
// of the observations seen so far whose doubled ranks sum to s.
double exactMidP(const std::vector<int64_t>& ranks2, int n1, int64_t d) {
    constexpr int kMaxTotal = 2 * kExactLimit;
    constexpr int kMaxSum = kMaxTotal * (kMaxTotal + 1);  // every doubled rank together
    int64_t ways[kExactLimit + 1][kMaxSum + 1] = {};
    ways[0][0] = 1;
    int64_t reached = 0;  // the largest sum any subset has so far
    int taken = 0;
    for (const int64_t r : ranks2) {
        reached += r;
        if (r < 0 || reached > kMaxSum) return std::numeric_limits<double>::quiet_NaN();
        taken = std::min(taken + 1, n1);
        for (int k = taken; k >= 1; --k) {
            for (int64_t s = reached; s >= r; --s) ways[k][s] += ways[k - 1][s - r];
        }
    }
    const int64_t offset = int64_t{n1} * (n1 + 1);
    int64_t below = 0, equal = 0, all = 0;
    for (int64_t s = 0; s <= reached; ++s) {
        const int64_t count = ways[n1][s];
        if (count == 0) continue;
        const int64_t stat = s - offset;
        if (stat < d) below += count;
        if (stat == d) equal += count;
        all += count;
    }
    return (2.0 * below + equal) / (2.0 * all);
}

}  // namespace

double rankSumZ(const int* direction, int n1, int n2,
                const std::vector<std::pair<int32_t, int32_t>>& counts) {
    if (n1 == 0 || n2 == 0) return std::numeric_limits<double>::quiet_NaN();

    // Twice the mid-rank of every value: 2e + g + 1 with e observations before it and g at it.
    int64_t before = 0, d = 0, ties = 0;
    std::vector<int64_t> ranks2;
    const bool exact = n1 <= kExactLimit && n2 <= kExactLimit;
    for (const auto& [c1, c2] : counts) {
        const int64_t g = int64_t{c1} + c2;
        const int64_t r = 2 * before + g + 1;
        d += c1 * r;
        ties += g * (g * g - 1);
        if (exact) ranks2.insert(ranks2.end(), static_cast<size_t>(g), r);
        before += g;
    }
    d -= int64_t{n1} * (n1 + 1);  // twice the Mann-Whitney U of sample 1

    const int64_t product = int64_t{n1} * n2;
    if (exact) {
        // Counts that disagree with the sample sizes have no arrangements to enumerate.
        if (static_cast<int64_t>(ranks2.size()) != int64_t{n1} + n2 || n1 < 0 || n2 < 0) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        const double p = exactMidP(ranks2, n1, d);
        return -std::sqrt(2.0) * inverseErfc(2 * p);
    }

    const int64_t total = int64_t{n1} + n2;
    const int64_t allTied = total * (total * total - 1);
    if (ties == allTied) return 0;
    const int64_t centred = d - product;
    const int64_t sign = (direction && *direction != 0) ? *direction : centred;
    const int64_t numerator = centred - (sign > 0) + (sign < 0);
    const double variance = static_cast<double>(product) * static_cast<double>(total + 1) *
                            (1 - static_cast<double>(ties) / static_cast<double>(allTied)) / 3;
    return numerator / std::sqrt(variance);
}
