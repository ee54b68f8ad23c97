/*
 * Fills and merges the histogram. add records the raw value as the largest before clamping it to
 * the limit.
 */
#include "algo/demo/LocusStat.h"

#include <algorithm>
#include <cassert>
#include <cmath>

void LocusStat::add(double value) {
    largest_ = std::max(largest_, value);
    value = std::min(value, limit_);
    // Values round up to a bin: with minimum 1 and bin size 1, 2.5 goes to bin 2 (value 3), and
    // values at or below the minimum land in bin 0.
    const double bin = std::ceil((value - min_) / binSize_);
    const size_t index = bin > 0 ? size_t(bin) : 0;
    if (index >= bins_.size()) bins_.resize(index + 1, 0);
    ++bins_[index];
}

LocusStat& LocusStat::operator+=(const LocusStat& a) {
    assert(a.min_ == min_ && a.binSize_ == binSize_ && "a.min == min && a.binsize == binsize");
    if (a.bins_.size() > bins_.size()) bins_.resize(a.bins_.size(), 0);
    for (size_t i = 0; i < a.bins_.size(); ++i) bins_[i] += a.bins_[i];
    largest_ = std::max(largest_, a.largest_);
    return *this;
}

int64_t LocusStat::totalCount() const {
    int64_t total = 0;
    for (int32_t count : bins_) total += count;
    return total;
}
