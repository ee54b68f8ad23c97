#include "algo/vcalgo/PositionWindows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// The textbook form: every window of `window` positions centred (start + window/2) on a
// position of [first, end] and lying wholly inside the depths; its smallest mean, rounded up.
// (A window not narrower than the depths yields none.)
int referenceMinMean(uint32_t start, const std::vector<int>& d, int window, uint32_t first,
                     uint32_t end) {
    long best = -1;
    const long g = window / 2;
    int centres = 0;
    for (long q = first; q <= long(end); ++q) {
        const long lo = q - g - long(start), hi = lo + window;
        if (lo < 0 || hi > long(d.size())) continue;
        ++centres;
        long sum = 0;
        for (long i = lo; i < hi; ++i) sum += d[size_t(i)];
        if (best < 0 || sum < best) best = sum;
    }
    // The smallest is taken over a range of two or more centres.
    return centres < 2 ? 0 : int((best + window - 1) / window);
}

TEST(DepthWindowTest, MinMeanDepthMatchesEveryWindow) {
    // A window not narrower than the held depths gives 0.
    DepthWindow w;
    std::vector<int> d(100, 1);
    w.reset(50, 100);
    EXPECT_EQ(w.start(), 0u);
    w.set(0, 100, d.data());
    EXPECT_EQ(w.minMeanDepth(0, 200), 0);
    // Window sums 100 and 101 over a window of 100 give 1 and 2 (rounded up).
    for (int extra : {0, 1}) {
        std::vector<int> ones(101, 1);
        ones[0] += extra;
        ones[100] += extra;
        DepthWindow x;
        x.reset(0, 100);
        x.set(0, 101, ones.data());
        EXPECT_EQ(x.minMeanDepth(0, 100), 1 + extra);
        EXPECT_EQ(x.minMeanDepth(50, 50), 0);  // a single centre counts as none
    }

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> depth(0, 60);
    for (int trial = 0; trial < 50; ++trial) {
        const int window = 1 + int(rng() % 40);
        const uint32_t origin = rng() % 300;
        DepthWindow dw;
        dw.reset(origin, window);
        std::vector<int> held(200 + rng() % 100);
        for (int& v : held) v = depth(rng);
        dw.set(dw.start(), dw.start() + uint32_t(held.size()), held.data());
        const uint32_t first = dw.start() + rng() % 250, end = first + rng() % 120;
        EXPECT_EQ(dw.minMeanDepth(first, end),
                  referenceMinMean(dw.start(), held, window, first, end))
            << trial;
    }
}

TEST(DepthWindowTest, ResetSetAndAdvance) {
    DepthWindow w;
    w.reset(30, 100);
    EXPECT_EQ(w.start(), 0u);
    w.reset(1000, 101);
    EXPECT_EQ(w.start(), 950u);
    const int depths[5] = {1, 2, 3, 4, 5};
    w.set(960, 965, depths);
    EXPECT_EQ(w.size(), 15u);
    w.advance(1000);  // start stays
    EXPECT_EQ(w.start(), 950u);
    w.advance(1012);
    EXPECT_EQ(w.start(), 962u);
    EXPECT_EQ(w.size(), 3u);
    w.advance(5000);  // past everything held
    EXPECT_EQ(w.size(), 0u);
    EXPECT_EQ(w.start(), 4950u);
}

TEST(ActiveProbTrackTest, GetSetAdvance) {
    ActiveProbTrack t;
    t.reset(100);
    const double probs[4] = {0.1, 0.2, 0.3, 0.4};
    t.set(102, 106, probs);
    std::vector<double> out;
    t.get(98, 108, out);
    const std::vector<double> expected = {0, 0, 0, 0, 0.1, 0.2, 0.3, 0.4, 0, 0};
    EXPECT_EQ(out, expected);
    t.get(105, 105, out);
    EXPECT_TRUE(out.empty());
    t.advance(104);
    t.get(100, 106, out);
    EXPECT_EQ(out, (std::vector<double>{0, 0, 0, 0, 0.3, 0.4}));
    t.advance(90);  // never backwards
    EXPECT_EQ(t.start(), 104u);
    t.advance(200);
    EXPECT_EQ(t.size(), 0u);
    t.get(500, 503, out);
    EXPECT_EQ(out, (std::vector<double>{0, 0, 0}));
}

}  // namespace
