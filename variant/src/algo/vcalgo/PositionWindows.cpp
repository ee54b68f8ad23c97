/*
 * Both tracks keep values in a deque whose front sits at start_. set resizes the deque to the
 * given end and copies the new values in, and advance drops entries from the front as regions are
 * cut. DepthWindow's start trails the requested position by half a window, so windows centred near
 * the front can still be measured. minMeanDepth slides a running sum over the held depths.
 */
#include "algo/vcalgo/PositionWindows.h"

#include <algorithm>
#include <climits>

namespace {

uint32_t halfBefore(uint32_t position, int window) {
    const uint32_t half = uint32_t(window / 2);
    // Clamped at 0: position 3 with window 10 gives 0, and position 100 gives 95.
    return position < half ? 0 : position - half;
}

template <typename T>
void setRange(std::deque<T>& held, uint32_t start, uint32_t first, uint32_t end, const T* values) {
    // Positions before the start are gone; they are outside what callers may set.
    if (end < start) end = start;
    // Resizing to end - start drops held entries at or past end and zero-fills any gap. Example:
    // start 100, first 105, end 110 gives 10 entries, with 105..109 written at offsets 5..9.
    held.resize(end - start, T());
    for (uint32_t p = std::max(first, start); p < end; ++p) held[p - start] = values[p - first];
}

template <typename T>
void dropFront(std::deque<T>& held, uint32_t& start, uint32_t newStart) {
    if (start >= newStart) return;
    // When newStart lies past everything held, all entries are cleared. start still moves to
    // newStart so later offsets stay aligned.
    if (uint64_t(start) + held.size() < newStart)
        held.clear();
    else
        held.erase(held.begin(), held.begin() + long(newStart - start));
    start = newStart;
}

}  // namespace

void DepthWindow::reset(uint32_t position, int window) {
    window_ = window;
    start_ = halfBefore(position, window);
    depths_.clear();
}

void DepthWindow::set(uint32_t first, uint32_t end, const int* depths) {
    setRange(depths_, start_, first, end, depths);
}

void DepthWindow::advance(uint32_t position) {
    dropFront(depths_, start_, halfBefore(position, window_));
}

int DepthWindow::minMeanDepth(uint32_t first, uint32_t end) const {
    const int64_t n = int64_t(depths_.size()), w = window_, g = w / 2;
    // Needs more held depths than the window width.
    if (w >= n) return 0;
    const int64_t lo = std::max<int64_t>(first, int64_t(start_) + g);
    int64_t hi = end;
    // A centre q fits only while q - g + w <= start_ + n. Example: start 100, n 20, w 5, g 2 caps
    // hi at 117, whose window 115..119 ends at the last held depth.
    if (int64_t(start_) + n < w + int64_t(end) - g) hi = int64_t(start_) + n - w + g;
    if (hi <= lo) return 0;
    // Window of centre q: positions q - g .. q - g + w - 1, as offsets from start_.
    int64_t from = lo - g - int64_t(start_);
    int64_t sum = 0;
    for (int64_t i = 0; i < w; ++i) sum += depths_[size_t(from + i)];
    int64_t least = sum;
    // Moving the centre by one adds the entry entering the window and subtracts the one leaving
    // it.
    for (int64_t q = lo + 1; q <= hi; ++q, ++from) {
        sum += depths_[size_t(from + w)] - depths_[size_t(from)];
        least = std::min(least, sum);
    }
    // Rounds up: a least sum of 11 over w = 5 gives 3.
    return int((least + w - 1) / w);
}

void ActiveProbTrack::reset(uint32_t position) {
    start_ = position;
    probs_.clear();
}

void ActiveProbTrack::set(uint32_t first, uint32_t end, const double* probs) {
    setRange(probs_, start_, first, end, probs);
}

void ActiveProbTrack::advance(uint32_t position) { dropFront(probs_, start_, position); }

void ActiveProbTrack::get(uint32_t first, uint32_t end, std::vector<double>& out) const {
    out.clear();
    if (first >= end) return;
    out.assign(end - first, 0.0);
    const uint64_t heldEnd = uint64_t(start_) + probs_.size();
    // Only positions both requested and held are copied; the rest stay 0.
    for (uint64_t p = std::max(first, start_); p < std::min<uint64_t>(end, heldEnd); ++p)
        out[size_t(p - first)] = probs_[size_t(p - start_)];
}
