// The BAI builder on synthetic records and offsets: bins, chunks, linear windows, order
// checks, and parts merged with shifted offsets giving the index a single pass gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamIndexHelper.h"

namespace {

// Drives the index builder by hand: each record is fed to bi_add with its contig, start, end,
// flag, virtual offset and name, and endData then ends the data at a final offset. The finished
// BamIndex is read back through its bins, linear windows and counts. Part builders, made from the
// contig and position of their first read, take offsets local to their part, are ended, and are
// merged into a final builder with each part's shift. The merge tests require this to give the
// same index as one builder fed the shifted offsets.
constexpr int64_t kStart = int64_t(500) << 16;  // offset just after a header

// Packs the compressed block address above the low 16 bits and the position within the
// uncompressed block into them, as BGZF virtual offsets do; vo(500, 300) is 500 * 65536 + 300 =
// 32768300.
int64_t vo(int64_t block, int within) { return block << 16 | within; }

// Runs f and returns the text of the RuntimeError it throws, or an empty string when it returns
// normally; other exceptions pass through.
std::string message(const std::function<void()>& f) {
    try {
        f();
    } catch (const RuntimeError& e) {
        return e.what();
    }
    return "";
}

TEST(BamIndexHelper, ChunksBinsAndMetadataOfOneContig) {
    BamIndex index("x.bai", 2);
    BamIndexHelper h(index, kStart, true);
    // Two records in one 16 kb window share bin 4681 and one chunk; a long record falls in
    // a coarser bin and opens another chunk; the contig change writes contig 0's metadata.
    EXPECT_EQ(0, h.bi_add(0, 100, 200, 0, vo(500, 0), "a"));
    EXPECT_EQ(0, h.bi_add(0, 150, 250, 0x4, vo(500, 300), "b"));
    // c covers 16000 to 17000, crossing the window boundary at 16384, so it falls one level up, to
    // bin 585 + (16000 >> 17) = 585.
    EXPECT_EQ(0, h.bi_add(0, 16000, 17000, 0, vo(500, 600), "c"));
    EXPECT_EQ(0, h.bi_add(1, 5, 10, 0, vo(900, 0), "d"));
    // Ends contig 1 at vo(950, 0), which is checked below as its metadata end.
    h.endData(vo(950, 0), false);

    const BamBinMap& c0 = index.bins()[0];
    ASSERT_EQ(3u, c0.size());
    ASSERT_EQ(1u, c0.at(4681).size());
    EXPECT_EQ(uint64_t(vo(500, 0)), c0.at(4681)[0].beg);
    // A chunk ends at the offset of the next record added, here c's, so a and b share one chunk.
    EXPECT_EQ(uint64_t(vo(500, 600)), c0.at(4681)[0].end);
    EXPECT_EQ(uint64_t(vo(500, 600)), c0.at(585)[0].beg);
    // c's chunk runs on to d's offset, where contig 1 begins.
    EXPECT_EQ(uint64_t(vo(900, 0)), c0.at(585)[0].end);
    const BamChunkList& meta = c0.at(kBaiMetaBin);
    ASSERT_EQ(2u, meta.size());
    EXPECT_EQ(uint64_t(kStart), meta[0].beg);
    EXPECT_EQ(uint64_t(vo(900, 0)), meta[0].end);
    // This entry holds counts rather than offsets: a and c are mapped, b carries flag 0x4.
    EXPECT_EQ(2u, meta[1].beg);  // mapped
    EXPECT_EQ(1u, meta[1].end);  // unmapped
    // Windows 0 and 1: the first record and the long one.
    EXPECT_EQ((BamLinearIndex{uint64_t(vo(500, 0)), uint64_t(vo(500, 600))}), index.linear()[0]);
    EXPECT_EQ(uint64_t(vo(950, 0)), index.bins()[1].at(kBaiMetaBin)[0].end);
    EXPECT_EQ(4u, index.indexedReadCount());
}

TEST(BamIndexHelper, RangeLimitsAndOrderChecks) {
    BamIndex index("x.bai", 3);
    {
        BamIndexHelper h(index, kStart, false);
        // Window 32768 (from 2^29) still has a bin at the finest level; window 32769 has none,
        // and neither has a record that spans windows beyond 2^29.
        EXPECT_EQ(0, h.bi_add(0, 536870912, 536870962, 0, vo(501, 0), "in"));
        // 2^29 + 16384 is window 32769, and 4681 + 32769 = 37450 lies past the finest level, so
        // the record is refused with -2.
        EXPECT_EQ(-2, h.bi_add(0, 536887296, 536887346, 0, vo(501, 50), "out"));
        // Spanning windows 32768 and 32769 moves it one level up, to 585 + (2^29 >> 17) = 4681,
        // which is already past that level, so it is refused too.
        EXPECT_EQ(-2, h.bi_add(0, 536887200, 536887400, 0, vo(501, 50), "across"));
        h.endData(vo(502, 0), false);
        // Only the accepted record made a bin.
        EXPECT_EQ(1u, index.bins()[0].count(37449));
    }
    struct Case {
        std::vector<std::pair<int, int32_t>> reads;  // (tid, pos), in the order added
        std::string error;
    };
    // Read i is named r<i>, so each message names the first read out of order; a refID -1 read
    // before a placed one is refused, so unplaced reads must come last, and the last case must
    // raise nothing.
    const Case cases[] = {
        {{{0, 200}, {0, 100}}, "Read r1 is not sorted: 200 > 100 on refID 0"},
        {{{2, 5}, {1, 5}}, "Read r1 is not sorted: refID 2 > refID 1"},
        {{{0, 5}, {-1, -1}, {1, 5}}, "Read r2 is not sorted: refID -1 > refID 1"},
        {{{0, 5}, {1, 3}, {2, 1}}, ""},
    };
    for (const Case& c : cases) {
        BamIndex idx("x.bai", 3);
        BamIndexHelper h(idx, kStart, false);
        std::string what = message([&] {
            for (size_t i = 0; i < c.reads.size(); ++i) {
                auto [tid, pos] = c.reads[i];
                h.bi_add(tid, pos, pos + 1, 0, vo(600 + int64_t(i), 0),
                         ("r" + std::to_string(i)).c_str());
            }
        });
        // An empty expected error is found at position 0 of any text, so the next line also
        // requires both to be empty together.
        EXPECT_NE(std::string::npos, what.find(c.error)) << what;
        EXPECT_EQ(c.error.empty(), what.empty()) << what;
    }
}

// Records with made-up sizes laid into blocks, as a writer would lay them out.
struct Layout {
    struct Read {
        int tid;
        int32_t pos;
        int32_t end;
        uint32_t flag;
    };
    std::vector<Read> reads;
    // The virtual offset as if its part began at block 0.
    std::vector<int64_t> offset;  // within its part
    // In block units; shifted left by 16 when the parts are laid end to end.
    std::vector<int64_t> partLength;
    std::vector<size_t> partStart;  // index of each part's first read
};

Layout makeLayout(uint32_t seed) {
    std::mt19937 rng(seed);
    Layout l;
    // Part boundaries follow shards: contig 0 in three parts, contig 1 in two, then the
    // reads without coordinates.
    struct Shard {
        int tid;
        int32_t from, to;
        int n;
    };
    const Shard shards[] = {{0, 0, 40000, 300}, {0, 40000, 41000, 20},   {0, 41000, 300000, 500},
                            {1, 0, 90000, 400}, {1, 90000, 200000, 200}, {-1, 0, 0, 50}};
    for (const Shard& s : shards) {
        l.partStart.push_back(l.reads.size());
        std::vector<int32_t> starts;
        for (int i = 0; i < s.n; ++i) {
            starts.push_back(s.tid < 0 ? -1 : s.from + int32_t(rng() % uint32_t(s.to - s.from)));
        }
        // Sorting within each shard, with shards in contig and position order and unplaced reads
        // last, keeps the whole list sorted.
        std::sort(starts.begin(), starts.end());
        int64_t block = 0;
        int within = 0;
        for (int32_t pos : starts) {
            int32_t len = rng() % 10 == 0 ? 20000 : 150;  // some reads span windows
            int size = 200 + int(rng() % 300);
            // Keeps every position within a block below 65280, inside the 16 bits vo gives it; a
            // full block moves the address 20000 to 29999 further on.
            if (within + size > 65280) {
                block += 20000 + int64_t(rng() % 10000);
                within = 0;
            }
            l.offset.push_back(vo(block, within));
            within += size;
            l.reads.push_back({s.tid, pos, s.tid < 0 ? 0 : pos + len, rng() % 7 == 0 ? 4u : 0u});
        }
        // The part ends 15000 past its last block address, so the next part starts after it.
        l.partLength.push_back(block + 15000);
    }
    return l;
}

TEST(BamIndexHelper, MergedPartsGiveTheSinglePassIndex) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        Layout l = makeLayout(seed);
        size_t nParts = l.partStart.size();
        std::vector<int64_t> shift(nParts);
        // Each part starts at block 500 plus the lengths of the parts before it; at ends as the
        // total, which ends both indexes.
        int64_t at = kStart >> 16;
        for (size_t p = 0; p < nParts; ++p) {
            shift[p] = at << 16;
            at += l.partLength[p];
        }
        // The last partStart not above i; with partStart {0, 300, 320, ...}, read 300 is in part
        // 1.
        auto partOf = [&](size_t i) {
            return size_t(std::upper_bound(l.partStart.begin(), l.partStart.end(), i) -
                          l.partStart.begin() - 1);
        };

        BamIndex single("single.bai", 2);
        {
            BamIndexHelper h(single, kStart, true);
            for (size_t i = 0; i < l.reads.size(); ++i) {
                const auto& r = l.reads[i];
                h.bi_add(r.tid, r.pos, r.end, r.flag, l.offset[i] + shift[partOf(i)], "r");
            }
            h.endData(at << 16, false);
        }

        BamIndex merged("merged.bai", 2);
        {
            BamIndexHelper final(merged, kStart, true);
            for (size_t p = 0; p < nParts; ++p) {
                size_t from = l.partStart[p];
                size_t to = p + 1 < nParts ? l.partStart[p + 1] : l.reads.size();
                // A part builder knows only where its first read lies and sees offsets local to
                // its part.
                BamIndexHelper part(l.reads[from].tid, l.reads[from].pos);
                for (size_t i = from; i < to; ++i) {
                    const auto& r = l.reads[i];
                    part.bi_add(r.tid, r.pos, r.end, r.flag, l.offset[i], "r");
                }
                part.endData(l.partLength[p] << 16, true);
                // shift[p] moves the part's offsets onto those the single builder was given.
                final.merge(part, part.baseContig(), shift[p], true);
            }
            final.endData(at << 16, false);
        }
        EXPECT_TRUE(single.compare(merged, stderr)) << "seed " << seed;
        EXPECT_EQ(single.indexedReadCount(), l.reads.size());
        // The last shard's 50 reads have no coordinates.
        EXPECT_EQ(merged.noCoorCount(), 50u);
    }
}

TEST(BamIndexHelper, MergeAllOfAFinishedBuilder) {
    Layout l = makeLayout(9);
    BamIndex whole("whole.bai", 2);
    // Each read gets a block of its own: read i at virtual offset i << 16.
    BamIndexHelper h(whole, 0, false);
    for (size_t i = 0; i < l.reads.size(); ++i) {
        const auto& r = l.reads[i];
        h.bi_add(r.tid, r.pos, r.end, r.flag, int64_t(i) << 16, "r");
    }
    h.endData(int64_t(l.reads.size()) << 16, false);

    BamIndex copy("copy.bai", 2);
    BamIndexHelper into(copy, kStart, true);
    into.mergeAll(h, kStart);
    into.endData(-1, false);
    EXPECT_TRUE(whole.compare(copy, stderr));
    EXPECT_EQ(whole.indexedReadCount(), copy.indexedReadCount());
}

TEST(BamIndexHelper, PartsOutOfOrderAreRefused) {
    BamIndex index("x.bai", 2);
    BamIndexHelper final(index, kStart, true);
    // First reads: a at (0, 5000), b at (0, 1000), c at (1, 0); merges must follow the order of
    // these.
    BamIndexHelper a(0, 5000), b(0, 1000), c(1, 0);
    a.bi_add(0, 5000, 5100, 0, 0, "a");
    a.endData(vo(10, 0), true);
    b.bi_add(0, 1000, 1100, 0, 0, "b");
    b.bi_add(0, 9000, 9100, 0, 10, "b2");
    b.endData(vo(10, 0), true);
    c.bi_add(1, 0, 10, 0, 0, "c");
    c.endData(vo(10, 0), true);
    // With c on contig 1 taken first, a contig 0 part after it is refused.
    final.merge(c, 1, kStart, true);
    EXPECT_NE(std::string::npos, message([&] {
                                     final.merge(a, 0, kStart, true);
                                 }).find("Reads are not sorted: refID 1 > refID 0"));
    // A new builder over the same index, taking a first so that b is checked against a's last
    // read.
    BamIndexHelper again(index, kStart, true);
    again.merge(a, 0, kStart, true);
    // b's last read lies after a's, but its first one does not.
    EXPECT_NE(std::string::npos, message([&] {
                                     again.merge(b, 0, kStart, true);
                                 }).find("Reads are not sorted: 5000 > 1000 on refID 0"));
}

}  // namespace
