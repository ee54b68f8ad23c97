// The per-region debug switch of the haplotype caller and its read-clip dump.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "algo/assembler/GenomeLoc.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "readdata/reads/ReadClip.h"
#include "StringRead.h"

namespace {

// A "*" item matches any region, a "#n" suffix sets the level (chr2 gets 3 from the list ending in
// #3), and an item without one gives level 1; no match gives 0. Text positions are 1-based and
// inclusive, so "chr1:11-20" is [10, 20) 0-based and overlaps [19, 30) but not [0, 10).
TEST(HaplotyperDebugTest, LocationsMatchOverlappingRegions) {
    const struct {
        const char* text;
        int start, end;
        const char* contig;
        int level;
    } cases[] = {
        {"*", 5, 9, "chr1", 1},
        {"*#5", 5, 9, "chr2", 5},
        {"chr1:11-20#2", 0, 10, "chr1", 0},  // [10, 20) 0-based: touching is not overlapping
        {"chr1:11-20#2", 19, 30, "chr1", 2},
        {"chr1:11-20,chr2:1-5#3", 2, 3, "chr2", 3},
        {"chr1:11-20", 12, 13, "chr3", 0},
        {"bogus:x-y,chr1:1-5", 0, 1, "chr1", 1},  // unparsable items are skipped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DebugLocations locations;
        locations.parse(c.text);
        EXPECT_EQ(locations.levelFor(GenomeLoc(c.contig, c.start, c.end)), c.level);
    }
}

// A mate-capped clip longer than any fixed scratch buffer is printed whole.
TEST(HaplotyperDebugTest, LongClipsArePrintedWhole) {
    // Two mated 3000-base reads over [100, 3100) overlap fully. The first line must be R0, the
    // name, the 1-based start 101, all 3000 bases and a tab, then exactly 3000 more characters
    // before the newline. R1 must begin on the very next line.
    StringRead a, b;
    a.readName = b.readName = "pair";
    a.seq.assign(3000, 'A');
    b.seq.assign(3000, 'A');
    a.baseQuals.assign(3000, 40);
    b.baseQuals.assign(3000, 40);
    a.sync();
    b.sync();
    std::vector<ReadClip> clips(2);
    for (int i = 0; i < 2; ++i) {
        clips[size_t(i)].read = i ? &b : &a;
        clips[size_t(i)].soff = 0;
        clips[size_t(i)].eoff = 3000;
        clips[size_t(i)].sloc = 100;
        clips[size_t(i)].eloc = 3100;
    }
    clips[0].mate = &clips[1];
    clips[1].mate = &clips[0];
    clips[0].overlapLen = clips[1].overlapLen = 3000;
    std::ostringstream out;
    printReadClips(out, clips);
    const std::string expected = "R0\tpair\t101\t" + std::string(3000, 'A') + "\t";
    const std::string text = out.str();
    ASSERT_EQ(text.compare(0, expected.size(), expected), 0);
    const size_t firstEnd = text.find('\n');
    EXPECT_EQ(firstEnd, expected.size() + 3000);
    EXPECT_EQ(text.find("R1\tpair\t101\t"), firstEnd + 1);
}

}  // namespace
