/*
 * Accumulates per-position activity values in a sliding window, optionally spreading each one with
 * a symmetric Gaussian kernel normalized to sum to 1, and cuts active regions out of the part of
 * the window no later value can reach. values_ and stored_ are parallel buffers whose live part
 * begins at index head_, which corresponds to position base_. reset sets the origin, add feeds
 * position ranges and moves settled_ to the range end minus extent(), and popRegion cuts regions
 * only below settled_, dropping everything before each cut. finish marks every remaining position
 * settled and trims the window to the last added end.
 */
#include "algo/vcalgo/ActivityProfile.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr double kSqrtTwoPi = 2.5066282746310002;

// Weights for offsets 0..halfWidth, scaled so that w[0] plus twice the rest equals 1; halfWidth 1
// with sigma 1 gives 0.4518 and 0.2741.
std::vector<double> gaussianHalf(int halfWidth, double sigma) {
    std::vector<double> w(size_t(halfWidth) + 1);
    for (int i = 0; i <= halfWidth; ++i)
        w[size_t(i)] = std::exp(-double(i) * i / (2 * sigma * sigma)) / (kSqrtTwoPi * sigma);
    double total = w[0];
    for (int i = 1; i <= halfWidth; ++i) total += 2 * w[size_t(i)];
    for (double& x : w) x /= total;
    return w;
}

}  // namespace

ActivityProfile::ActivityProfile(int halfWidth, double sigma, double minKernelValue) {
    // A non-positive width leaves the kernel empty, so values are stored at their own position
    // without spreading.
    if (halfWidth <= 0) return;
    const std::vector<double> wide = gaussianHalf(halfWidth, sigma);
    // Keeps the largest offset whose weight reaches minKernelValue, or the full width if none
    // does, then recomputes the kernel at that width so it renormalizes to 1.
    int kept = -1;
    for (int i = 0; i <= halfWidth; ++i)
        if (wide[size_t(i)] >= minKernelValue) kept = i;
    if (kept < 0) kept = halfWidth;
    kernel_ = gaussianHalf(kept, sigma);
    fullKernel_.resize(2 * kernel_.size() - 1);
    const size_t l = kernel_.size() - 1;
    // The full kernel has 2l+1 weights with the center at index l, mirrored on both sides.
    for (size_t i = 0; i <= l; ++i) fullKernel_[l + i] = fullKernel_[l - i] = kernel_[i];
}

void ActivityProfile::clearWindow() {
    values_.clear();
    stored_.clear();
    head_ = 0;
    base_ = 0;
}

void ActivityProfile::reset(int origin) {
    origin_ = origin;
    lastEnd_ = 0;
    settled_ = 0;
    clearWindow();
}

uint32_t ActivityProfile::extent() const {
    return kernel_.empty() ? uint32_t(bandLimit) : uint32_t(bandLimit + int(kernel_.size()) - 1);
}

void ActivityProfile::cover(int64_t lo, int64_t hi) {
    // Once every live slot has been dropped, the window restarts at lo instead of growing across
    // the gap.
    if (head_ == values_.size()) {
        clearWindow();
        base_ = lo;
    }
    if (lo < base_) {
        const size_t grow = size_t(base_ - lo);
        // Reuses the dropped front when it is large enough, zeroing the reused slots; otherwise it
        // inserts new zeroed slots before the live part.
        if (grow <= head_) {
            head_ -= grow;
            std::fill(values_.begin() + long(head_), values_.begin() + long(head_ + grow), 0.0);
            std::fill(stored_.begin() + long(head_), stored_.begin() + long(head_ + grow), 0);
        } else {
            values_.insert(values_.begin() + long(head_), grow, 0.0);
            stored_.insert(stored_.begin() + long(head_), grow, 0);
        }
        base_ = lo;
    }
    const int64_t end = windowEnd();
    if (hi > end) {
        // Reuse the dropped front before growing the buffer.
        if (head_ > 4096 && head_ * 2 > values_.size()) {
            values_.erase(values_.begin(), values_.begin() + long(head_));
            stored_.erase(stored_.begin(), stored_.begin() + long(head_));
            head_ = 0;
        }
        values_.resize(values_.size() + size_t(hi - end), 0.0);
        stored_.resize(values_.size(), 0);
    }
}

void ActivityProfile::addPoint(int64_t p, double v) {
    if (kernel_.empty()) {
        if (p < origin_) return;
        cover(p, p + 1);
        values_[slot(p)] += v;
        stored_[slot(p)] = 1;
        return;
    }
    const int64_t l = int64_t(kernel_.size()) - 1;
    // Clipping at origin_ keeps any weight from landing before it. For l = 3, origin 10 and p = 8,
    // left is -2, lo is 10 and hi is 12, and the weights start at fullKernel_[5], offsets +2 and
    // +3.
    const int64_t left = std::min(l, p - origin_);  // may be negative left of origin
    if (left < -l) return;
    const int64_t lo = p - left, hi = p + l + 1;
    cover(lo, hi);
    double* out = values_.data() + slot(lo);
    const double* w = fullKernel_.data() + (l - left);
    const size_t n = size_t(hi - lo);
    for (size_t i = 0; i < n; ++i) out[i] += w[i] * v;
    memset(stored_.data() + slot(lo), 1, n);
}

void ActivityProfile::add(uint32_t start, uint32_t end, const double* values, const int* bands) {
    const int64_t reach = extent();
    const int64_t l = kernel_.empty() ? 0 : int64_t(kernel_.size()) - 1;
    for (uint32_t p = start; p < end; ++p) {
        const double v = values[p - start];
        // Zero, negative and NaN values are all skipped.
        if (!(v > 0)) continue;
        const int b = bands ? bands[p - start] : 0;
        if (b < 1) {
            // The common case, spread in place once the window holds its reach.
            if (l == 0 || int64_t(p) - l < origin_) {
                addPoint(p, v);
                continue;
            }
            cover(int64_t(p) - l, int64_t(p) + l + 1);
            double* out = values_.data() + slot(int64_t(p) - l);
            const double* w = fullKernel_.data();
            for (int64_t i = 0; i <= 2 * l; ++i) out[i] += w[i] * v;
            memset(stored_.data() + slot(int64_t(p) - l), 1, size_t(2 * l + 1));
        } else if (stackBand) {
            const int64_t bb = std::min<int64_t>(b, reach);
            // Adds the point's own value once for each position a symmetric band of bb would span,
            // clipped at 0; b = 2 at p = 1 gives 4 additions.
            const int64_t times = bb + std::min<int64_t>(bb, p) + 1;
            for (int64_t k = 0; k < times; ++k) addPoint(p, v);
        } else {
            // Without stacking, the value is spread over every position from p - min(bb, p)
            // through p + bb.
            const int64_t bb = std::min(b, bandLimit);
            for (int64_t q = int64_t(p) - std::min<int64_t>(bb, p); q <= int64_t(p) + bb; ++q)
                addPoint(q, v);
        }
    }
    lastEnd_ = end;
    // No later add at end or beyond can reach positions more than extent() behind it, so those
    // positions are settled.
    settled_ = end < uint32_t(reach) ? 0 : end - uint32_t(reach);
}

void ActivityProfile::dropBelow(uint32_t p) {
    if (int64_t(p) <= base_) return;
    if (int64_t(p) >= windowEnd()) {
        clearWindow();
        return;
    }
    // Discards the front by moving head_ forward, without moving memory.
    head_ = slot(p);
    base_ = p;
}

void ActivityProfile::finish(uint32_t position) {
    // The window is trimmed to the earlier of lastEnd_ and position, and settled_ at its maximum
    // lets popRegion cut everything that remains.
    lastEnd_ = std::min(lastEnd_, position);
    if (int64_t(lastEnd_) < windowEnd()) {
        if (int64_t(lastEnd_) <= base_) {
            clearWindow();
        } else {
            values_.resize(slot(lastEnd_));
            stored_.resize(values_.size());
        }
    }
    settled_ = UINT32_MAX;
}

double ActivityProfile::value(uint32_t p) const {
    return stored(p) ? values_[slot(p)] : 0.0;
}

bool ActivityProfile::stored(uint32_t p) const {
    return int64_t(p) >= base_ && int64_t(p) < windowEnd() && stored_[slot(p)];
}

std::vector<std::pair<uint32_t, double>> ActivityProfile::storedValues() const {
    std::vector<std::pair<uint32_t, double>> out;
    for (int64_t p = base_; p < windowEnd(); ++p)
        if (stored_[slot(p)]) out.emplace_back(uint32_t(p), values_[slot(p)]);
    return out;
}

bool ActivityProfile::popRegion(uint32_t& start, uint32_t& end, uint32_t minSize,
                                uint32_t maxSize) {
    // No region is returned until more than maxSize positions are settled.
    if (settled_ <= maxSize) {
        start = end = 0;
        return false;
    }
    // Inactive positions before the first active settled one are dropped.
    int64_t a = -1;
    const int64_t scanEnd = std::min<int64_t>(settled_, windowEnd());
    for (int64_t p = base_; p < scanEnd; ++p) {
        if (!stored_[slot(p)]) continue;
        if (values_[slot(p)] > threshold) {
            a = p;
            break;
        }
    }
    // With no active settled position, everything scanned is dropped and start and end both report
    // settled_.
    if (a < 0) {
        dropBelow(uint32_t(scanEnd));
        start = end = settled_;
        return false;
    }
    dropBelow(uint32_t(a));
    start = uint32_t(a);
    const int64_t limit = a + int64_t(maxSize);
    // If the region could run past the settled positions before reaching maxSize, nothing is cut
    // yet, but the inactive prefix stays dropped.
    if (int64_t(settled_) < limit) {
        end = uint32_t(a);
        return false;
    }
    // Grow the region while it stays active; remember the deepest dip at least minSize in.
    int64_t p = a + 1;
    double f = values_[slot(a)], previous = 0, bestMin = DBL_MAX;
    int64_t bestCut = a;
    bool candidate = false;
    while (p < limit) {
        if (!stored(uint32_t(p))) break;
        const double r = values_[slot(p)];
        if (r <= threshold) break;
        // f is the value at p-1, and it is a dip when it is lower than its left neighbor and no
        // higher than r. Using <= lets a later equal dip win, and the minSize test keeps [a, p) at
        // least minSize long.
        if (previous > f && r >= f && f <= bestMin && p >= a + int64_t(minSize)) {
            bestMin = f;
            bestCut = p;
            candidate = true;
        }
        previous = f;
        f = r;
        ++p;
    }
    int64_t cut;
    // The scan stopped at an inactive or unstored position, so the region ends there; without any
    // dip it is cut at maxSize.
    if (p < limit) {
        cut = p;
    } else if (!candidate) {
        cut = limit;
    } else if (stored(uint32_t(p)) && bestMin >= f && values_[slot(p)] >= f && previous > f) {
        cut = limit;  // the last position is the deepest dip
    } else {
        cut = bestCut;
    }
    end = uint32_t(cut);
    // The returned region is [start, end), and it leaves the window.
    dropBelow(end);
    return true;
}
