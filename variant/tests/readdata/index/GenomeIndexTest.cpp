// The index base: chunk merging, offset translation, the contig table; and the in-memory
// part of the tabix contig index (bins, linear windows, merge, trim, compaction).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/index/Tabix.h"

namespace {

using Chunks = GenomeIndex::Chunks;

// Chunks are sorted by start, and neighbours are joined when the next start shifted right is no
// greater than the previous end shifted right. With shift 16: 0x10020>>16 = 1 ≤ 0x10010>>16 = 1,
// so they join. 0x20000>>16 = 2 > 1, so they stay apart. With shift 0, {10,21} and {21,30} join
// but {10,20} and {21,30} do not.
TEST(GenomeIndexChunks, MergeJoinsByShiftedBoundaries) {
    struct Case {
        Chunks in;
        int shift;
        Chunks out;
    };
    const Case cases[] = {
        {{{0x10020, 0x20000}, {0x10000, 0x10010}}, 16, {{0x10000, 0x20000}}},
        {{{0x10000, 0x10010}, {0x20000, 0x20010}}, 16, {{0x10000, 0x10010}, {0x20000, 0x20010}}},
        {{{10, 20}, {21, 30}}, 0, {{10, 20}, {21, 30}}},
        {{{21, 30}, {10, 21}, {12, 15}}, 0, {{10, 30}}},
        {{{5, 9}}, 0, {{5, 9}}},
        {{}, 0, {}},
    };
    for (const Case& c : cases) {
        Chunks chunks = c.in;
        GenomeIndex::mergeChunks(chunks, c.shift);
        EXPECT_EQ(chunks, c.out);
    }
}

TEST(GenomeIndexChunks, TranslateUsesTheGreatestSourceNotAbove) {
    // An offset maps through the greatest source key not above it, plus the distance past that
    // key: 150 → 1000 + 50 = 1050. With an empty map, the last argument is added instead: 250 + 7
    // = 257.
    GenomeIndex::OffsetMap map = {{100, 1000}, {200, 5000}};
    EXPECT_EQ(GenomeIndex::translate(map, 150, 7), 1050);
    EXPECT_EQ(GenomeIndex::translate(map, 200, 7), 5000);
    EXPECT_EQ(GenomeIndex::translate(map, 250, 7), 5050);
    EXPECT_EQ(GenomeIndex::translate({}, 250, 7), 257);
}

TEST(GenomeIndexContigs, HeaderContigsWithoutRecordsHaveNoIndexAndNewOnesAreAppended) {
    Tabix index(GenomeIndex::Param{});
    // Contigs named only in the header get a table entry but no index, so lookups return null.
    index.setContigNames({{"chr1", 0, 100}, {"chr2", 0, 200}});
    EXPECT_EQ(index.getContigIndex("chr1"), nullptr);
    EXPECT_EQ(index.getContigIndex("nope"), nullptr);
    auto ci = index.newContigIndex("chrX");
    // start must precede add, whose arguments are begin, end and the offset after the record.
    // total() counts records added across contigs: here 2.
    ci->start(0);
    ci->add(5, 6, 10);
    ci->add(7, 9, 20);
    index.addContigIndex(std::move(ci));
    ASSERT_EQ(index.contigs().size(), 3u);
    EXPECT_STREQ(index.contigs()[2].name, "chrX");
    EXPECT_EQ(index.contigs()[2].length, 0u);
    EXPECT_EQ(index.contigs()[1].length, 200u);
    EXPECT_EQ(index.total(), 2);
    EXPECT_NE(index.getContigIndex("chrX"), nullptr);
    // A contig coming back is refused rather than overwriting its index.
    EXPECT_THROW(index.addContigIndex(index.newContigIndex("chrX")), RuntimeError);
}

TEST(TabixBins, FinestLevelHoldingTheWholeRecord) {
    struct Case {
        uint32_t beg, end, bin;
    };
    // These are the standard tabix/BAI bins, with 16 kb leaves numbered from 4681. [0,16385)
    // crosses one leaf boundary and moves to the 128 kb level (585). [131071,131073) crosses
    // 131072 and so rises to the 1 Mb level (73).
    const Case cases[] = {{0, 1, 4681},         {0, 16384, 4681},
                          {0, 16385, 585},      {16384, 16385, 4682},
                          {0, 1u << 29, 0},     {1u << 17, (1u << 17) + 1, 4681 + 8},
                          {131071, 131073, 73}, {(1u << 29) - 1, 1u << 29, 37448}};
    for (const Case& c : cases)
        EXPECT_EQ(Tabix::binOf(c.beg, c.end), c.bin) << c.beg << "-" << c.end;
}

// A contig index over records [p, p + 10) at the given positions, each line 100 bytes.
std::unique_ptr<Tabix::Index> tabixOf(const std::vector<uint32_t>& positions, int64_t first = 0) {
    // Record i ends at offset first + 100·(i+1), so record 0 occupies [first, first+100).
    auto index = std::make_unique<Tabix::Index>("c");
    index->start(first);
    int64_t offset = first;
    for (uint32_t p : positions) index->add(p, p + 10, offset += 100);
    return index;
}

TEST(TabixContigIndex, QueriesReturnChunksFromTheLinearMinimum) {
    // 40000 / 16384 = 2 gives the first window. Window 2 starts at offset 0, and window 4 (which
    // holds 70000) starts at 200. Empty windows take the next filled window's value: window 3
    // takes 200, and windows 5–11 take 300, from the record at 200000 in window 12.
    auto index = tabixOf({40000, 40100, 70000, 200000});
    EXPECT_EQ(index->firstWindow, 2);
    EXPECT_EQ(index->linear,
              (std::vector<int64_t>{0, 200, 200, 300, 300, 300, 300, 300, 300, 300, 300}));
    struct Query {
        uint32_t beg, end;
        Chunks chunks;
    };
    const Query queries[] = {
        {0, 100, {}},                // before the first record
        {0, 40001, {{0, 200}}},      // the first window's offset
        {40105, 40106, {{0, 200}}},  // the second record's last base
        {40110, 69999, {{0, 300}}},  // bins know windows, not record ends
        {69000, 70001, {{200, 300}}},
        {0, 1000000, {{0, 400}}},
        {1u << 29, (1u << 29) + 5, {}},  // beyond the format's reach
    };
    for (const Query& q : queries) {
        Chunks chunks;
        // query reports true only when at least one chunk was produced.
        EXPECT_EQ(index->query(q.beg, q.end, chunks), !q.chunks.empty()) << q.beg;
        EXPECT_EQ(chunks, q.chunks) << q.beg;
    }
}

TEST(TabixContigIndex, MergeTranslatesOffsetsAndAppendsWindows) {
    auto first = tabixOf({1000, 2000});
    auto second = tabixOf({50000, 70000});
    int64_t moved = int64_t(1000) << 16;
    // The second index's offsets are moved by the map, so its first record [0,100) becomes [moved,
    // moved+100). Its count and last offset join the first index's.
    first->merge(*second, {{0, moved}});
    EXPECT_EQ(first->count, 4);
    EXPECT_EQ(first->lastOffset, moved + 200);
    EXPECT_EQ(first->bins[Tabix::binOf(50000, 50010)], (Chunks{{moved, moved + 100}}));
    EXPECT_EQ(first->bins[Tabix::binOf(1000, 1010)], (Chunks{{0, 200}}));
    // Windows 1 to 3 take the second part's first entry, then its own windows follow.
    EXPECT_EQ(first->linear, (std::vector<int64_t>{0, moved, moved, moved, moved + 100}));

    Chunks chunks;
    EXPECT_TRUE(first->query(55000, 70001, chunks));
    EXPECT_EQ(chunks, (Chunks{{moved, moved + 200}}));
}

TEST(TabixContigIndex, TrimFrontDropsChunksBeforeTheOffset) {
    auto index = tabixOf({100, 200, 20000, 20100});
    // Two records are removed and the first offset becomes 200. Leaf 4681 (records 100 and 200)
    // loses its chunks, and linear entries below 200 are raised to 200.
    index->trimFront(2, 200);
    EXPECT_EQ(index->count, 2);
    EXPECT_EQ(index->firstOffset, 200);
    EXPECT_EQ(index->bins[4681], (Chunks{}));
    EXPECT_EQ(index->bins[4682], (Chunks{{200, 400}}));
    EXPECT_EQ(index->linear, (std::vector<int64_t>{200, 200}));
}

TEST(TabixContigIndex, CompactionFoldsSmallBinsIntoParents) {
    // Records of many windows whose data spans little of the file fold up to coarser bins.
    std::vector<uint32_t> positions;
    for (uint32_t p = 0; p < 400000; p += 5000) positions.push_back(p);
    auto index = tabixOf(positions);
    auto exact = tabixOf(positions);
    size_t before = index->bins.size();
    // Bins whose data spans less than 65536 are folded into their parents, while threshold 0 keeps
    // every bin. Coarser chunks can only widen what a query reads.
    index->compact(65536, false);
    exact->compact(0, false);
    EXPECT_EQ(exact->bins.size(), before);
    EXPECT_LT(index->bins.size(), before);
    for (uint32_t p : {0u, 123456u, 399999u}) {
        Chunks a, b;
        index->query(p, p + 1, a);
        exact->query(p, p + 1, b);
        // The compacted index reads no less than the exact one.
        ASSERT_FALSE(b.empty());
        EXPECT_LE(a.front().first, b.front().first);
        EXPECT_GE(a.back().second, b.back().second);
    }
}

TEST(TabixContigIndex, RecordsBeyondTheFormatAreRememberedNotBinned) {
    auto index = tabixOf({100});
    // Records ending beyond 1<<29 are counted but kept out of the bins. beyondLimit holds the
    // greatest such end, and a later, smaller end leaves it unchanged.
    index->add((1u << 29) - 5, (1u << 29) + 5, 300);
    EXPECT_EQ(index->beyondLimit, (1u << 29) + 5);
    EXPECT_EQ(index->count, 2);
    index->add((1u << 29) - 5, 1u << 29, 400);
    EXPECT_EQ(index->beyondLimit, (1u << 29) + 5);
}

}  // namespace
