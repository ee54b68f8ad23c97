// Per-position values a haplotype caller keeps beside its activity profile, filled from the
// same windows and dropped from the front as regions are cut: read depths, for each region's
// smallest windowed mean depth, and the unsmoothed activity, for a copy per region.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class DepthWindow {
public:
    // Starts at position - window/2 (0 when that is negative), empty.
    void reset(uint32_t position, int window);
    // Holds depths[i] at position first + i; entries past end are dropped. first >= start().
    void set(uint32_t first, uint32_t end, const int* depths);
    // Drops the entries before position - window/2.
    void advance(uint32_t position);
    // The smallest mean depth of a window centred on any position of [first, end] whose
    // window lies inside the held depths, rounded up; 0 when there is none.
    int minMeanDepth(uint32_t first, uint32_t end) const;

    uint32_t start() const { return start_; }
    size_t size() const { return depths_.size(); }

private:
    std::deque<int> depths_;
    uint32_t start_ = 0;
    int window_ = 0;
};

class ActiveProbTrack {
public:
    void reset(uint32_t position);
    // Holds probs[i] at position first + i; entries past end are dropped. first >= start().
    void set(uint32_t first, uint32_t end, const double* probs);
    // Drops the entries before position.
    void advance(uint32_t position);
    // The values of [first, end), 0 where the track holds nothing; empty when first >= end.
    void get(uint32_t first, uint32_t end, std::vector<double>& out) const;

    uint32_t start() const { return start_; }
    size_t size() const { return probs_.size(); }

private:
    std::deque<double> probs_;
    uint32_t start_ = 0;
};
