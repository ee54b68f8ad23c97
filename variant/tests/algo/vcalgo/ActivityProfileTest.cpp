#include "algo/vcalgo/ActivityProfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <vector>

#include "support/TestSupport.h"

namespace {

// The smoothing every caller uses.
ActivityProfile callerProfile() { return ActivityProfile(50, 17.0, 1e-5); }

// Runs a numpy script and reads the numbers it prints.
std::vector<double> numpyNumbers(const std::string& script) {
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("ref.py"), script);
    const hxtest::CommandResult r = hxtest::run("/usr/bin/python3 " + dir.file("ref.py"));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<double> out;
    std::istringstream in(r.out);
    for (double x; in >> x;) out.push_back(x);
    return out;
}

const char* kNumpyKernel = R"(
import numpy as np
def half(h, s):
    i = np.arange(h + 1, dtype=float)
    w = np.exp(-i * i / (2 * s * s)) / (np.sqrt(2 * np.pi) * s)
    return w / (w[0] + 2 * w[1:].sum())
w = half(50, 17.0)
kept = max(i for i in range(51) if w[i] >= 1e-5)
k = half(kept, 17.0)
)";

TEST(ActivityProfileTest, KernelEqualsNumpyGaussian) {
    const std::vector<double> expected =
        numpyNumbers(std::string(kNumpyKernel) + "print(' '.join(repr(x) for x in k))\n");
    const ActivityProfile profile = callerProfile();
    ASSERT_EQ(profile.kernel().size(), expected.size());
    ASSERT_EQ(expected.size(), 51u);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(profile.kernel()[i], expected[i], 1e-12) << i;
    EXPECT_EQ(profile.extent(), 100u);
    EXPECT_TRUE(ActivityProfile(0, 17.0, 1e-5).kernel().empty());
    // A wide cut keeps fewer weights, renormalised over what is kept.
    const ActivityProfile narrow(50, 17.0, 0.01);
    double total = narrow.kernel()[0];
    for (size_t i = 1; i < narrow.kernel().size(); ++i) total += 2 * narrow.kernel()[i];
    EXPECT_LT(narrow.kernel().size(), 51u);
    EXPECT_NEAR(total, 1.0, 1e-12);
}

TEST(ActivityProfileTest, SmoothingEqualsNumpyConvolveClippedAtOrigin) {
    std::mt19937_64 rng(20261213);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    // Scanning starts left of origin, as the callers do; some positions carry nothing.
    const uint32_t origin = 1000, first = 930, count = 400;
    std::vector<double> values(count);
    for (double& v : values) v = uniform(rng) < 0.3 ? 0.0 : uniform(rng);
    ActivityProfile profile = callerProfile();
    profile.reset(int(origin));
    profile.add(first, first + count / 2, values.data(), nullptr);
    profile.add(first + count / 2, first + count, values.data() + count / 2, nullptr);

    std::ostringstream script;
    script.precision(17);
    script << kNumpyKernel << "v = np.array([";
    for (double v : values) script << v << ",";
    script << "])\nfull = np.concatenate([k[:0:-1], k])\n"
           << "c = np.convolve(v, full)\n"  // c[j] is position first - kept + j
           << "first = " << first << "\norigin = " << origin << "\n"
           << "for j in range(len(c)):\n"
           << "    p = first - kept + j\n"
           << "    if p >= origin: print(p, repr(c[j]))\n";
    const std::vector<double> expected = numpyNumbers(script.str());
    ASSERT_FALSE(expected.empty());
    size_t checked = 0;
    for (size_t i = 0; i + 1 < expected.size(); i += 2) {
        const uint32_t p = uint32_t(expected[i]);
        if (expected[i + 1] == 0) continue;
        EXPECT_NEAR(profile.value(p), expected[i + 1], 1e-12) << p;
        ++checked;
    }
    EXPECT_GT(checked, 300u);
    // Nothing left of origin.
    for (const auto& entry : profile.storedValues()) EXPECT_GE(entry.first, origin);
}

TEST(ActivityProfileTest, PointSpreadNearOrigin) {
    ActivityProfile profile = callerProfile();
    profile.reset(1000);
    profile.addPoint(1100, 1.0);
    std::vector<std::pair<uint32_t, double>> stored = profile.storedValues();
    ASSERT_EQ(stored.size(), 101u);
    EXPECT_EQ(stored.front().first, 1050u);
    EXPECT_EQ(stored.back().first, 1150u);
    double total = 0;
    for (const auto& entry : stored) total += entry.second;
    EXPECT_NEAR(total, 1.0, 1e-12);
    EXPECT_NEAR(profile.value(1100), 0.02354, 1e-5);

    // Ten right of origin: only p - 10 .. p + 50 are written.
    profile.reset(1000);
    profile.addPoint(1010, 1.0);
    stored = profile.storedValues();
    ASSERT_EQ(stored.size(), 61u);
    EXPECT_EQ(stored.front().first, 1000u);
    // Left of origin: only the weights that fall at or right of it.
    profile.reset(1000);
    profile.addPoint(980, 1.0);
    stored = profile.storedValues();
    ASSERT_EQ(stored.size(), 31u);
    EXPECT_EQ(stored.front().first, 1000u);
    EXPECT_DOUBLE_EQ(stored.front().second, profile.kernel()[20]);
    profile.reset(1000);
    profile.addPoint(949, 1.0);
    EXPECT_TRUE(profile.storedValues().empty());

    // Values of 0 or less create nothing.
    const double none[3] = {0.0, -1.0, 0.0};
    profile.reset(0);
    profile.add(500, 503, none, nullptr);
    EXPECT_TRUE(profile.storedValues().empty());
}

TEST(ActivityProfileTest, BandedValues) {
    const double v[1] = {1.0};
    struct Case {
        bool stack;
        int band;
        int times;       // added at position 1000 itself when stacking
        int spreadFrom;  // spread over [1000 - x, 1000 + x] when not stacking
    } cases[] = {{true, 3, 7, 0}, {true, 120, 201, 0}, {false, 3, 0, 3}, {false, 120, 0, 50}};
    for (const Case& c : cases) {
        ActivityProfile banded = callerProfile(), reference = callerProfile();
        banded.stackBand = c.stack;
        banded.reset(0);
        reference.reset(0);
        const int band[1] = {c.band};
        banded.add(1000, 1001, v, band);
        if (c.stack)
            for (int k = 0; k < c.times; ++k) reference.addPoint(1000, 1.0);
        else
            for (int q = 1000 - c.spreadFrom; q <= 1000 + c.spreadFrom; ++q) reference.addPoint(q, 1.0);
        EXPECT_EQ(banded.storedValues(), reference.storedValues()) << c.band << c.stack;
    }
    // Near 0 the stacked count is bounded by the position.
    ActivityProfile low = callerProfile(), reference = callerProfile();
    low.reset(0);
    reference.reset(0);
    const int band[1] = {10};
    low.add(4, 5, v, band);
    for (int k = 0; k < 10 + 4 + 1; ++k) reference.addPoint(4, 1.0);
    EXPECT_EQ(low.storedValues(), reference.storedValues());
}

TEST(ActivityProfileTest, SettledFollowsAdds) {
    ActivityProfile profile = callerProfile();
    profile.reset(0);
    std::vector<double> zeros(1000, 0.0);
    profile.add(0, 80, zeros.data(), nullptr);
    EXPECT_EQ(profile.settled(), 0u);
    profile.add(80, 1000, zeros.data(), nullptr);
    EXPECT_EQ(profile.settled(), 900u);
    profile.finish(1000);
    EXPECT_EQ(profile.settled(), UINT32_MAX);
}

// A profile with chosen smoothed values: no kernel, so values land where they are added.
ActivityProfile flatProfile(uint32_t first, const std::vector<double>& values, uint32_t end) {
    ActivityProfile profile(0, 17.0, 1e-5);
    profile.reset(0);
    std::vector<double> all(end - first, 0.0);
    std::copy(values.begin(), values.begin() + long(std::min<size_t>(values.size(), all.size())), all.begin());
    profile.add(first, end, all.data(), nullptr);
    return profile;
}

TEST(ActivityProfileTest, PopRegionCuts) {
    uint32_t start = 7, end = 7;
    // Nothing while settled <= maxSize.
    {
        ActivityProfile p = flatProfile(0, std::vector<double>(100, 0.5), 300);
        EXPECT_EQ(p.settled(), 250u);
        EXPECT_FALSE(p.popRegion(start, end, 50, 300));
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(end, 0u);
    }
    // A short run ending at an inactive position comes out whole, once maxSize past its
    // start is settled.
    {
        std::vector<double> v(1000, 0.0);
        for (int i = 100; i < 180; ++i) v[size_t(i)] = 0.5;
        ActivityProfile p = flatProfile(0, v, 450);
        EXPECT_EQ(p.settled(), 400u);
        EXPECT_FALSE(p.popRegion(start, end, 50, 301));
        EXPECT_EQ(start, 100u);
        EXPECT_EQ(end, 100u);
        ActivityProfile q = flatProfile(0, v, 500);
        ASSERT_TRUE(q.popRegion(start, end, 50, 300));
        EXPECT_EQ(start, 100u);
        EXPECT_EQ(end, 180u);
        EXPECT_FALSE(q.stored(179));
        // Then nothing active is settled.
        EXPECT_FALSE(q.popRegion(start, end, 50, 300));
        EXPECT_EQ(start, 450u);
    }
    // A long run without a dip at least minSize in is cut at exactly maxSize.
    {
        std::vector<double> v(1000, 0.5);
        v[20] = 0.1;  // a dip too close to the start
        ActivityProfile p = flatProfile(0, v, 1000);
        ASSERT_TRUE(p.popRegion(start, end, 50, 300));
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(end, 300u);
    }
    // Two equally deep dips: the cut follows the later one; a deeper one wins.
    {
        std::vector<double> v(1000, 0.5);
        v[100] = 0.1;
        v[200] = 0.1;
        v[250] = 0.2;
        ActivityProfile p = flatProfile(0, v, 1000);
        ASSERT_TRUE(p.popRegion(start, end, 50, 300));
        EXPECT_EQ(end, 201u);
        v[100] = 0.05;
        ActivityProfile q = flatProfile(0, v, 1000);
        ASSERT_TRUE(q.popRegion(start, end, 50, 300));
        EXPECT_EQ(end, 101u);
        // The last position of the maximum span as the deepest dip.
        std::vector<double> w(1000, 0.5);
        w[100] = 0.2;
        w[299] = 0.1;
        ActivityProfile r = flatProfile(0, w, 1000);
        ASSERT_TRUE(r.popRegion(start, end, 50, 300));
        EXPECT_EQ(end, 300u);
    }
    // After finish every remaining active run comes out, then nothing.
    {
        std::vector<double> v(200, 0.0);
        for (int i = 10; i < 40; ++i) v[size_t(i)] = 0.5;
        for (int i = 60; i < 90; ++i) v[size_t(i)] = 0.5;
        for (int i = 150; i < 200; ++i) v[size_t(i)] = 0.5;
        ActivityProfile p = flatProfile(0, v, 200);
        p.finish(170);
        std::vector<std::pair<uint32_t, uint32_t>> regions;
        while (p.popRegion(start, end, 50, 300)) regions.emplace_back(start, end);
        const std::vector<std::pair<uint32_t, uint32_t>> expected = {{10, 40}, {60, 90}, {150, 170}};
        EXPECT_EQ(regions, expected);
    }
}

}  // namespace
