// The Wilcoxon-Mann-Whitney rank-sum test as a standard normal z score.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// counts holds one entry per distinct observed value, in ascending order of value: the
// number of observations of sample 1 and of sample 2 with that value. n1 and n2 are the
// sample sizes. A positive z means sample 1 ranks higher.
//
// Both samples of at most 9: the normal quantile of the exact mid-p lower-tail probability
// over all arrangements. Otherwise the tie-corrected normal approximation with a
// continuity correction of one half in U, towards zero for the sign of *direction (or of
// the statistic itself when *direction is 0 or direction is null). NaN when a sample is
// empty; 0 when every observation is equal.
double rankSumZ(const int* direction, int n1, int n2,
                const std::vector<std::pair<int32_t, int32_t>>& counts);
