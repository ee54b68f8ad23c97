// Neighbour and window features at their edges: a lone record, neighbours 1000 and 1001 bp
// apart, windows near the contig start, a neighbour at position 9999, and QUALs whose
// millionths pass 32 bits.
#include <gtest/gtest.h>

#include <vector>

#include "algo/vmodel/DNAModelData.h"

namespace {

using Features = DNAModelData::VariantFeatures;

// Only POS, QUAL and MQ vary; NBQ, GQ, ReadPosEndDist and AD_diff_DP are fixed, so their window
// means equal these constants.
Features at(int32_t pos, double qual = 50, double mq = 60) {
    Features f;
    f.POS = pos;
    f.QUAL = qual;
    f.MQ = mq;
    f.NBQ = 30;
    f.GQ = 40;
    f.ReadPosEndDist = 12.5;
    f.AD_diff_DP = 0.25;
    return f;
}

TEST(DNAModelNeighborsTest, ALoneRecordHasNoNeighboursAndItsOwnMeans) {
    std::vector<Features> list = {at(5000, 37.25, 59.5)};
    DNAModelData::addNeighborFeatures(list);
    const Features& f = list[0];
    // A missing neighbour distance counts as -999, and each ratio divides that -999 by the
    // record's own value, e.g. -999 / 59.5 for MQ.
    EXPECT_EQ(f.pos_dist_mean, -999);
    EXPECT_EQ(f.mq_prev_diff_r, -999 / 59.5);
    EXPECT_EQ(f.mq_after_diff_r, -999 / 59.5);
    EXPECT_EQ(f.mq_diff_mean, -999);
    EXPECT_EQ(f.qual_prev_diff_r, -999 / 37.25);
    for (int32_t n : f.NB) EXPECT_EQ(n, 0);
    // windowMeans holds six features times three windows at index 3 * feature + window; a lone
    // record's windows hold only itself.
    for (int w = 0; w < 3; ++w) {
        EXPECT_EQ(f.windowMeans[0 + w], 37.25);
        EXPECT_EQ(f.windowMeans[3 + w], 59.5);
        EXPECT_EQ(f.windowMeans[6 + w], 30);
        EXPECT_EQ(f.windowMeans[9 + w], 40);
        EXPECT_EQ(f.windowMeans[12 + w], 12.5);
        EXPECT_EQ(f.windowMeans[15 + w], 0.25);
    }
}

TEST(DNAModelNeighborsTest, NeighboursWithinAndBeyondTheReach) {
    struct Case {
        int32_t first, gap;
        bool neighbours;
        int32_t nb20, nb100, nb200, nb1000;
    };
    // A gap of 1000 still counts in the widest window, while 1001 falls outside every window and
    // the records are treated as having no neighbours.
    const Case cases[] = {
        {5000, 1000, true, 0, 0, 0, 1},
        {5000, 1001, false, 0, 0, 0, 0},
        {5000, 200, true, 0, 0, 1, 1},
        {5000, 20, true, 1, 1, 1, 1},
        // Near the contig start the windows still reach back.
        {10, 40, true, 0, 1, 1, 1},
        // Position 9999 is an ordinary position.
        {9999, 6, true, 1, 1, 1, 1},
        {9993, 6, true, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        std::vector<Features> list = {at(c.first, 80, 50), at(c.first + c.gap, 40.5, 60)};
        DNAModelData::addNeighborFeatures(list);
        const Features& second = list[1];
        SCOPED_TRACE(testing::Message() << c.first << " + " << c.gap);
        EXPECT_EQ(second.NB[0], c.nb20);
        EXPECT_EQ(second.NB[1], c.nb100);
        EXPECT_EQ(second.NB[2], c.nb200);
        EXPECT_EQ(second.NB[3], c.nb1000);
        // Counting is symmetric: the first record sees the second in its widest window.
        EXPECT_EQ(list[0].NB[3], c.nb1000);
        if (c.neighbours) {
            // With one side missing the mean is (gap + -999) / 2, e.g. gap 1000 gives 0.5.
            EXPECT_EQ(second.pos_dist_mean, (c.gap - 999) * 0.5);
            EXPECT_EQ(second.mq_prev_diff_r, (60.0 - 50) / 60);
            EXPECT_EQ(second.qual_prev_diff_r, (40.5 - 80) / 40.5);
            EXPECT_EQ(list[0].qual_after_diff_r, (80 - 40.0) / 80);
        } else {
            EXPECT_EQ(second.pos_dist_mean, -999);
            EXPECT_EQ(second.mq_prev_diff_r, -999 / 60.0);
            EXPECT_EQ(second.qual_prev_diff_r, -999 / 40.5);
        }
    }
}

TEST(DNAModelNeighborsTest, LargeQualitiesAverageWithoutWrapping) {
    std::vector<Features> list = {at(100, 5000.5), at(110, 90000.25), at(115, 3000)};
    DNAModelData::addNeighborFeatures(list);
    // Millionths summed exactly: 5000500000 + 90000250000 + 3000000000.
    const double mean = 98000750000.0 / 3 / 1000 / 1000;
    for (const Features& f : list) {
        // Positions 100, 110 and 115 lie in the narrowest and widest windows alike, so both hold
        // the same mean.
        EXPECT_EQ(f.windowMeans[0], mean);
        EXPECT_EQ(f.windowMeans[2], mean);
    }
    EXPECT_NEAR(mean, 32666.916666, 1e-5);
}

}  // namespace
