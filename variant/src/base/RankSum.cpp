#include "base/RankSum.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/SpecialFunctions.h"

namespace {

constexpr int kExactLimit = 9;

// Mid-p lower tail of the doubled statistic d over every arrangement of n1 of the
// observations (with doubled mid-ranks ranks2) into sample 1.
double exactMidP(const std::vector<int64_t>& ranks2, int n1, int64_t d) {
    const int total = static_cast<int>(ranks2.size());
    // 0 marks sample 1; lexicographic order starts from the sorted sequence.
    std::vector<char> arrangement(total, 1);
    std::fill(arrangement.begin(), arrangement.begin() + n1, 0);
    const int64_t offset = int64_t{n1} * (n1 + 1);
    int64_t below = 0, equal = 0, all = 0;
    do {
        int64_t sum = 0;
        for (int i = 0; i < total; ++i) {
            if (arrangement[i] == 0) sum += ranks2[i];
        }
        const int64_t stat = sum - offset;
        below += stat < d;
        equal += stat == d;
        ++all;
    } while (std::next_permutation(arrangement.begin(), arrangement.end()));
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
