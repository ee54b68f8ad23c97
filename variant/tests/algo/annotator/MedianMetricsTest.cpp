// Read offsets at a site through soft clips and deletions, aligned distances and the medians.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestReads.h"
#include "algo/annotator/MedianMetricsAnnotator.h"
#include "readdata/reads/ReadBlockIterator.h"

namespace {

TestRead makeRead(const char* cigar, int length) {
    // Every read starts at 100 with all-A bases of quality 30, mapping quality 60, no flags and no
    // read group.
    return TestRead(100, cigar, std::string(size_t(length), 'A'),
                    std::vector<uint8_t>(size_t(length), 30), 60, 0, nullptr);
}

TEST(MedianMetrics, ReadOffsetsThroughClipsAndDeletions) {
    struct Case {
        const char* cigar;
        int length, position;
        bool found;
        int offset;
        uint32_t kind;
    };
    // With 5S20M the clip covers 95..99, so 98 is offset 3 and 94 is outside. With 10M2D10M the
    // deletion covers 110..111 and reports offset 10, the next read base, and 113 is offset 11.
    // With 20M5S the clip covers 120..124, so 122 is offset 22. A 10M read ends before 110.
    const Case cases[] = {
        {"5S20M", 25, 98, true, 3, READ_BLOCK_SOFT_CLIP},  // the leading clip reaches back
        {"5S20M", 25, 94, false, 0, 0},                     // beyond its reach
        {"5S20M", 25, 100, true, 5, READ_BLOCK_MATCH},
        {"10M2D10M", 20, 111, true, 10, READ_BLOCK_DELETION},
        {"10M2D10M", 20, 113, true, 11, READ_BLOCK_MATCH},
        {"20M5S", 25, 122, true, 22, READ_BLOCK_SOFT_CLIP},  // the trailing clip
        {"20M5S", 25, 126, false, 0, 0},
        {"10M", 10, 110, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cigar) + " @" + std::to_string(c.position));
        TestRead read = makeRead(c.cigar, c.length);
        int32_t offset = -1;
        uint32_t kind = 0;
        EXPECT_EQ(readOffsetAt(read, c.position, offset, kind), c.found);
        if (!c.found) continue;
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(kind, c.kind);
    }
}

TEST(MedianMetrics, AlignedOffsetsAndMedians) {
    const struct {
        const char* cigar;
        int length, offset, distance;
    } cases[] = {{"5S20M", 25, 3, 0},    {"5S20M", 25, 10, 5},  {"10M2I10M", 22, 11, 10},
                 {"10M2I10M", 22, 15, 13}, {"10M2D10M", 20, 12, 14}};
    // Clipped offsets clamp to 0, and later ones drop the 5 clipped bases. Inserted offsets 10 and
    // 11 map to 10, and later ones lose 2. After a 2-base deletion, offset 12 moves on to 14.
    for (const auto& c : cases) {
        TestRead read = makeRead(c.cigar, c.length);
        EXPECT_EQ(alignedOffset(read, c.offset), c.distance) << c.cigar << " " << c.offset;
    }
    std::vector<int> two = {301, 300}, three = {500, 300, 301}, none;
    // With two values the upper middle one is taken. The input need not be sorted, and an empty
    // vector gives 0.
    EXPECT_EQ(medianOf(two), 301);
    EXPECT_EQ(medianOf(three), 301);
    EXPECT_EQ(medianOf(none), 0);
}

}  // namespace
