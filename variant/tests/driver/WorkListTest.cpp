// Regions and work-list entries: contigs, interval lists and --shard stretches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/WorkList.h"

namespace {

// Three contigs and the unplaced entry, which has no bases.
const std::vector<GenomeRegion> kContigs = {
    {"c1", 0, 1000}, {"c2", 0, 500}, {"c3", 0, 300}, {kNoCoorContig, 0, 0}};

std::string describe(const GenomeRegion& r) {
    return std::string(r.contig) + ":" + std::to_string(r.start) + "-" + std::to_string(r.end);
}

std::vector<std::string> describe(const std::vector<GenomeRegion>& regions) {
    std::vector<std::string> out;
    for (const GenomeRegion& r : regions) out.push_back(describe(r));
    return out;
}

// Shows each entry's piece, its group number and the region it points into, so a test can check
// all three at once.
std::vector<std::string> describe(const std::vector<Shard>& entries) {
    std::vector<std::string> out;
    for (const Shard& e : entries)
        out.push_back(describe({e.contig, e.start, e.end}) + " g" + std::to_string(e.group) +
                      " of " + describe(*e.region));
    return out;
}

TEST(WorkListTest, RegionsAreContigsOrTheirClippedIntervalsInContigOrder) {
    // With no interval list, every contig becomes a whole region and the unplaced entry is kept.
    std::vector<GenomeRegion> whole = buildRegions(kContigs, nullptr);
    EXPECT_EQ(describe(whole),
              (std::vector<std::string>{"c1:0-1000", "c2:0-500", "c3:0-300", "NO_COOR:0-0"}));

    // The c1 interval [900,1200) is clipped to 900-1000. The c2 interval [600,700) lies past the
    // end at 500, so it becomes an empty region 500-500. chrUn is warned about and dropped.
    IntervalMap intervals = {
        {"c2", {{600, 700}}},             // wholly past the end: an empty region at the end
        {"c1", {{0, 100}, {900, 1200}}},  // the second runs past the end
        {"chrUn", {{0, 10}}},             // not in the contig list
    };
    testing::internal::CaptureStderr();
    std::vector<GenomeRegion> regions = buildRegions(kContigs, &intervals);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown contig chrUn, ignored\n");
    EXPECT_EQ(describe(regions),
              (std::vector<std::string>{"c1:0-100", "c1:900-1000", "c2:500-500"}));
    // Names point at the contig list, so shards of one contig share one text.
    EXPECT_EQ(regions[0].contig, kContigs[0].contig);

    // Unplaced reads are walked only when the list names them.
    intervals["NO_COOR"] = {{0, 0}};
    testing::internal::CaptureStderr();
    regions = buildRegions(kContigs, &intervals);
    testing::internal::GetCapturedStderr();
    // Naming NO_COOR in the list adds the unplaced region last.
    ASSERT_EQ(regions.size(), 4u);
    EXPECT_EQ(describe(regions.back()), "NO_COOR:0-0");

    // Each region becomes one entry whose group number is its position among the regions.
    std::vector<Shard> entries = traversalEntries(regions);
    EXPECT_EQ(
        describe(entries),
        (std::vector<std::string>{"c1:0-100 g0 of c1:0-100", "c1:900-1000 g1 of c1:900-1000",
                                  "c2:500-500 g2 of c2:500-500", "NO_COOR:0-0 g3 of NO_COOR:0-0"}));
    // 100 + 100 + 0 + 0 = 200 bases over 4 regions.
    EXPECT_EQ(workListLine(regions.size(), entries), "contig: 4 intervals 200 bases\n");
}

TEST(WorkListTest, ShardEntriesArePiecesOfRegionsWithinOneUnbrokenStretch) {
    std::vector<GenomeRegion> whole = buildRegions(kContigs, nullptr);
    IntervalMap intervals = {
        {"c1", {{0, 100}, {800, 950}}}, {"c2", {{0, 500}}}, {"c3", {{100, 200}}}};
    std::vector<GenomeRegion> listed = buildRegions(kContigs, &intervals);

    struct Case {
        const char* name;
        const std::vector<GenomeRegion>* regions;
        IntervalMap shards;
        std::vector<std::string> entries;
    };
    // Stretches are cut to the regions they overlap. c1 [50,1000) against regions 0-100 and
    // 800-950 gives 50-100 and the whole of 800-950. c3 [0,50) misses region 100-200, so it yields
    // no entries but still succeeds.
    const Case cases[] = {
        {"whole contigs",
         &whole,
         {{"c1", {{600, 1000}}}, {"c2", {{0, 500}}}, {"c3", {{0, 50}}}},
         {"c1:600-1000 g0 of c1:0-1000", "c2:0-500 g1 of c2:0-500", "c3:0-50 g2 of c3:0-300"}},
        {"through the unplaced reads",
         &whole,
         {{"c3", {{250, 300}}}, {"NO_COOR", {{0, 0}}}},
         {"c3:250-300 g2 of c3:0-300", "NO_COOR:0-0 g3 of NO_COOR:0-0"}},
        {"interval regions keep their own group numbers",
         &listed,
         {{"c1", {{50, 1000}}}, {"c2", {{0, 100}}}},
         {"c1:50-100 g0 of c1:0-100", "c1:800-950 g1 of c1:800-950", "c2:0-100 g2 of c2:0-500"}},
        {"a stretch that misses every region", &listed, {{"c3", {{0, 50}}}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Shard> entries;
        // Every case is a valid stretch, so the call must succeed even when it produces no
        // entries.
        ASSERT_TRUE(shardedEntries(kContigs, *c.regions, c.shards, entries));
        EXPECT_EQ(describe(entries), c.entries);
    }
}

// Messages print intervals one-based, so [0,100) shows as 1-100 and [1,100) as 2-100. A stretch
// must end each contig at its length and start the next contig, or NO_COOR, at 0.
TEST(WorkListTest, BrokenShardStretchesAreRefusedWithTheIntervalsConcerned) {
    struct Case {
        IntervalMap shards;
        std::string err;
    };
    const Case cases[] = {
        {{{"c1", {{0, 100}, {200, 300}}}}, "Discontinuity between shard c1:1-100 and c1:201-300\n"},
        {{{"c1", {{0, 1000}}}, {"c3", {{0, 100}}}},  // skips c2
         "Discontinuity between shard c1:1-1000 and c3:1-100\n"},
        {{{"c1", {{0, 999}}}, {"c2", {{0, 100}}}},  // c1 not reached to its end
         "Discontinuity between shard c1:1-999 and c2:1-100\n"},
        {{{"c1", {{500, 1000}}}, {"c2", {{1, 100}}}},  // c2 not from its start
         "Discontinuity between shard c1:501-1000 and c2:2-100\n"},
        {{{"c3", {{0, 200}}}, {"NO_COOR", {{0, 0}}}},
         "Discontinuity between shard c3:1-200 and NO_COOR\n"},
        {{{"chrZ", {{0, 10}}}}, "Unknown contig chrZ in --shard\n"},
    };
    std::vector<GenomeRegion> regions = buildRegions(kContigs, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        std::vector<Shard> entries;
        testing::internal::CaptureStderr();
        // On refusal the reason goes to stderr, and false is returned.
        EXPECT_FALSE(shardedEntries(kContigs, regions, c.shards, entries));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
}

}  // namespace
