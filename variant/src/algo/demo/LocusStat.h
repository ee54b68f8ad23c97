// A histogram with fixed-width bins that grows as values arrive: duplicate marking counts
// how large its groups of optical duplicates are, one histogram per library, and adds the
// histograms of all shards up at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class LocusStat {
public:
    // Values above limit fall into the limit's bin; the largest value added is kept apart.
    LocusStat(double binSize, double minimum, double limit, double largest)
        : binSize_(binSize), min_(minimum), limit_(limit), largest_(largest) {}

    void add(double value);
    // Requires equal minimums and bin sizes; the limit stays this histogram's.
    LocusStat& operator+=(const LocusStat& other);

    // The value a bin stands for.
    double binValue(size_t bin) const { return double(bin) * binSize_ + min_; }
    const std::vector<int32_t>& bins() const { return bins_; }
    int64_t totalCount() const;
    double largest() const { return largest_; }
    double binSize() const { return binSize_; }
    double minimum() const { return min_; }
    double limit() const { return limit_; }

private:
    std::vector<int32_t> bins_;
    double binSize_;
    double min_;
    double limit_;
    double largest_;
};

// The histogram duplicate marking keeps per library: bin i counts the groups with i + 1
// optical duplicates.
inline LocusStat makeOpticalDuplicateStat() { return LocusStat(1.0, 1.0, 2147483647.0, 1.0); }
