// Medians and median absolute deviations of histograms.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// 0 for no counts; otherwise the middle key, or for an even total the mean of the two
// middle keys.
double histogramMedian(const std::vector<int64_t>& counts);

// Values with their counts, values ascending.
using WeightedValues = std::vector<std::pair<double, int64_t>>;

// The median of the counted values by the same rule as histogramMedian (0 for no counts).
double weightedMedian(const WeightedValues& values);
// The median of |value - median| over the counted values; deviations keep their halves.
double weightedMad(const WeightedValues& values, double median);
// weightedMad of a histogram whose keys are the indexes of a count vector.
double histogramMad(const std::vector<int64_t>& counts, double median);
