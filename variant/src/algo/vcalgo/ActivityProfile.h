// The smoothed activity of the stretch a haplotype caller is working on, and the cutting of
// its finished part into active regions. Values are fed in increasing position order; every
// position below `settled()` is final and may be cut out by popRegion.
//
// The profile lives in a dense window of positions with a flag per position that says whether
// it ever received a contribution ("stored"); a position never stored has activity 0. The
// window's front is dropped as regions are cut, so it spans about the settling distance plus
// the current region.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class ActivityProfile {
public:
    // Gaussian kernel of the given half-width and sigma, cut where its normalised weights
    // fall below minKernelValue and renormalised over what is kept; halfWidth 0: no smoothing.
    ActivityProfile(int halfWidth, double sigma, double minKernelValue);

    // Starts a new stretch whose smoothing never writes left of origin.
    void reset(int origin);
    // How far to either side one added value can reach.
    uint32_t extent() const;
    // Adds the activity of positions [start, end): values[i] and bands[i] (may be null) belong
    // to start + i. Values of 0 or less add nothing.
    void add(uint32_t start, uint32_t end, const double* values, const int* bands);
    // Spreads one value by the kernel around position (which may lie left of origin).
    void addPoint(int64_t position, double value);
    // Ends the stretch at position: nothing at or past it is kept, everything is final.
    void finish(uint32_t position);
    // The next finished active region [start, end), at most maxSize long and cut at the
    // deepest dip leaving at least minSize positions; every position before end is
    // forgotten. False when none is ready yet.
    bool popRegion(uint32_t& start, uint32_t& end, uint32_t minSize, uint32_t maxSize);

    // The non-negative half of the kernel: kernel()[i] is the weight at distance i.
    const std::vector<double>& kernel() const { return kernel_; }
    uint32_t settled() const { return settled_; }
    uint32_t lastEnd() const { return lastEnd_; }
    int origin() const { return origin_; }
    // Activity of a position (0 when never stored) and whether it is stored.
    double value(uint32_t position) const;
    bool stored(uint32_t position) const;
    // Every stored position with its value, in position order.
    std::vector<std::pair<uint32_t, double>> storedValues() const;

    // The farthest a banded value is spread when stackBand is false.
    int bandLimit = 50;
    // A smoothed value strictly above it is active.
    double threshold = 0.002;
    // Banded values are added repeatedly at their own position (true) or once at every
    // position of the band (false).
    bool stackBand = true;

private:
    // Makes [lo, hi) part of the window.
    void cover(int64_t lo, int64_t hi);
    // Forgets every position below p.
    void dropBelow(uint32_t p);
    void clearWindow();
    int64_t windowEnd() const { return base_ + int64_t(values_.size() - head_); }
    size_t slot(int64_t position) const { return head_ + size_t(position - base_); }

    std::vector<double> kernel_;
    std::vector<double> fullKernel_;  // both halves, -L..L, for the spreading loop
    int origin_ = 0;
    uint32_t lastEnd_ = 0;
    uint32_t settled_ = 0;

    // Position base_ sits at values_[head_]; entries before head_ are dropped space.
    std::vector<double> values_;
    std::vector<uint8_t> stored_;
    size_t head_ = 0;
    int64_t base_ = 0;
};
