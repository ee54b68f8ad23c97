// The median of a histogram whose keys are the indexes of a count vector.
#pragma once

#include <cstdint>
#include <vector>

// 0 for no counts; otherwise the middle key, or for an even total the mean of the two
// middle keys.
double histogramMedian(const std::vector<int64_t>& counts);
