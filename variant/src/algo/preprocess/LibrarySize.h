// The library-size estimate of duplicate metrics: the number of distinct molecules S for
// which drawing N pairs at random yields the U distinct pairs seen, U / S = 1 - exp(-N / S).
#pragma once

#include <cstdint>
#include <string>

// S for N pairs examined (less optical duplicates) and U distinct pairs; 0 when there is
// nothing to estimate (N <= 0 or U >= N); -1 when the equation's root cannot be bracketed,
// and then *message (when given) says why.
int64_t estimateLibrarySize(int64_t pairs, int64_t uniquePairs, std::string* message = nullptr);
