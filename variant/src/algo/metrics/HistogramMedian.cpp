/*
 * Finds medians by walking cumulative counts to the middle item or pair, and median absolute
 * deviations by taking each value's distance from a given median, sorting and pooling those
 * distances, and running the same median walk over them.
 */
#include "algo/metrics/HistogramMedian.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

// upper is the rank of the lower middle item and half + 1 that of the upper one; lowKey is where
// running first reaches upper, and the return comes where running passes half. Counts {1,1,1,1}:
// half 2, upper 2, lowKey 1, return at key 2 gives 1.5.
double histogramMedian(const std::vector<int64_t>& counts) {
    int64_t total = 0;
    for (int64_t n : counts) total += n;
    if (total <= 0) return 0.0;
    const int64_t half = total / 2;
    const int64_t upper = half + total % 2;
    int64_t running = 0;
    int64_t lowKey = -1;
    for (size_t key = 0; key < counts.size(); ++key) {
        running += counts[key];
        if (lowKey < 0 && running >= upper) lowKey = int64_t(key);
        if (running > half) return double(int32_t(lowKey + int64_t(key))) / 2.0;
    }
    return 0.0;
}

double weightedMedian(const WeightedValues& values) {
    int64_t total = 0;
    for (const auto& v : values) total += v.second;
    if (total <= 0) return 0.0;
    const int64_t half = total / 2;
    const int64_t upper = half + total % 2;
    int64_t running = 0;
    bool haveLow = false;
    double low = 0.0;
    for (const auto& [value, count] : values) {
        running += count;
        if (!haveLow && running >= upper) {
            low = value;
            haveLow = true;
        }
        if (running > half) return (low + value) * 0.5;
    }
    return 0.0;
}

double weightedMad(const WeightedValues& values, double median) {
    WeightedValues deviations;
    deviations.reserve(values.size());
    for (const auto& [value, count] : values)
        if (count) deviations.emplace_back(std::fabs(value - median), count);
    // Sorting puts equal distances side by side for the pooling below and leaves the list
    // ascending, as weightedMedian needs.
    std::sort(deviations.begin(), deviations.end());
    // Pool equal deviations (a value below and one above the median at the same distance).
    size_t kept = 0;
    for (size_t i = 0; i < deviations.size(); ++i) {
        if (kept && deviations[kept - 1].first == deviations[i].first)
            deviations[kept - 1].second += deviations[i].second;
        else
            deviations[kept++] = deviations[i];
    }
    deviations.resize(kept);
    return weightedMedian(deviations);
}

double histogramMad(const std::vector<int64_t>& counts, double median) {
    WeightedValues values;
    // Keys with a zero count are left out.
    for (size_t key = 0; key < counts.size(); ++key)
        if (counts[key]) values.emplace_back(double(key), counts[key]);
    return weightedMad(values, median);
}
