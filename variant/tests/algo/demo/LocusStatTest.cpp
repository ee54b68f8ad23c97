// The growing histogram: bins by ceil((v - min) / binsize), the limit, the largest value and
// the sum of two histograms, against counts made by hand.
#include "algo/demo/LocusStat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(LocusStat, BinsValuesByCeilingAndKeepsTheLargest) {
    struct Case {
        double binSize, minimum, limit;
        std::vector<double> values;
        std::vector<int32_t> bins;
        double largest;
    };
    const Case cases[] = {
        // Optical-duplicate histograms: bin i counts groups of i + 1.
        {1.0, 1.0, 2147483647.0, {1, 2, 2, 5}, {1, 2, 0, 0, 1}, 5},
        // Values between bins go up; below the minimum into bin 0.
        {0.5, 0.0, 100.0, {0.1, 0.5, 0.6, -3}, {1, 2, 1}, 0.6},
        // Above the limit: counted at the limit, still the largest value.
        {1.0, 0.0, 3.0, {10, 2}, {0, 0, 1, 1}, 10},
    };
    for (const Case& c : cases) {
        LocusStat stat(c.binSize, c.minimum, c.limit, c.minimum);
        for (double v : c.values) stat.add(v);
        EXPECT_EQ(stat.bins(), c.bins);
        EXPECT_EQ(stat.largest(), std::max(c.largest, c.minimum));
        EXPECT_EQ(stat.totalCount(), int64_t(c.values.size()));
    }
    LocusStat optical = makeOpticalDuplicateStat();
    EXPECT_EQ(optical.binValue(3), 4.0);
}

TEST(LocusStat, SumGrowsToTheLongerHistogram) {
    LocusStat a = makeOpticalDuplicateStat();
    LocusStat b = makeOpticalDuplicateStat();
    for (double v : {1, 1, 3}) a.add(v);
    for (double v : {2, 6, 6, 1}) b.add(v);
    a += b;
    EXPECT_EQ(a.bins(), (std::vector<int32_t>{3, 1, 1, 0, 0, 2}));
    EXPECT_EQ(a.largest(), 6);
    LocusStat empty = makeOpticalDuplicateStat();
    empty += a;
    EXPECT_EQ(empty.bins(), a.bins());
}

}  // namespace
