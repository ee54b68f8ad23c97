// Reference blocks: their "#FGQB" lines both ways, their GVCF records, and the rule that joins
// or trims two neighbouring blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

using Ints = std::vector<int32_t>;

// Builds a block with every field given, so the expected side of a test states each value outright
// instead of deriving it.
GQBlock block(int32_t minGQ, int32_t maxGQ, int32_t start, int32_t end, std::string bases, Ints DPs,
              Ints GQs, Ints minPL) {
    GQBlock b;
    b.minGQ = minGQ;
    b.maxGQ = maxGQ;
    b.start = start;
    b.end = end;
    b.bases = std::move(bases);
    b.DPs = std::move(DPs);
    b.GQs = std::move(GQs);
    b.minPL = std::move(minPL);
    return b;
}

// A normal block over [start, end) in band minGQ, with bases, depths and qualities that tell
// positions apart (depth = position, quality = minGQ).
GQBlock span(int32_t start, int32_t end, int32_t minGQ, Ints minPL = {0, 30, 300}) {
    GQBlock b;
    b.minGQ = minGQ;
    b.maxGQ = minGQ + 10;
    b.start = start;
    b.end = end;
    for (int32_t p = start; p < end; ++p) {
        // Bases cycle through ACGT by position, e.g. p = 10 gives 'G' (10 % 4 = 2), so a block cut
        // or moved at the wrong place shows up as wrong bases and depths.
        b.bases += "ACGT"[p % 4];
        b.DPs.push_back(p);
        b.GQs.push_back(minGQ);
    }
    b.minPL = std::move(minPL);
    return b;
}

// A variant placeholder with start after end: start is the variant's end and end its start, with
// one base. For example, inverted(15, 16) gives start 16 and end 15.
GQBlock inverted(int32_t variantStart, int32_t variantEnd) {
    GQBlock b;
    b.start = variantEnd;
    b.end = variantStart;
    b.bases = "A";
    return b;
}

// Copies exactly the bytes the handle holds, without relying on a terminating zero.
std::string text(const MallocIOHandle& m) {
    return std::string(reinterpret_cast<const char*>(m.data()), m.bytes().size());
}

// Writes one block under the given contig and returns its text; a failed write is reported, but
// the text is still returned for comparison.
std::string lineOf(const GQBlock& b, const char* contig) {
    MallocIOHandle out;
    EXPECT_TRUE(writeGQBlock(b, out, contig));
    return text(out);
}

// Compares field by field so that a failure names the field that differs.
void expectSame(const GQBlock& a, const GQBlock& b) {
    EXPECT_EQ(a.minGQ, b.minGQ);
    EXPECT_EQ(a.maxGQ, b.maxGQ);
    EXPECT_EQ(a.start, b.start);
    EXPECT_EQ(a.end, b.end);
    EXPECT_EQ(a.bases, b.bases);
    EXPECT_EQ(a.DPs, b.DPs);
    EXPECT_EQ(a.GQs, b.GQs);
    EXPECT_EQ(a.minPL, b.minPL);
}

// The line holds the tag, the length end - start, minGQ, maxGQ, the contig, the 1-based start, the
// bases with run counts, the depths and qualities as value x count joined by '+', and the PLs.
// Start 99 is written as 100 and the length as 104 - 99 = 5. In "A2CG" the count after a base is
// its number of extra copies, so A2 stands for AAA. The inverted case writes 12 - 15 = -3.
TEST(GQBlockLine, WritesRunLengthFieldsAndReadsThemBack) {
    struct Case {
        const char* name;
        GQBlock block;
        const char* line;
    };
    const Case cases[] = {
        {"runs of bases, depths and qualities",
         block(20, 30, 99, 104, "AAACG", {10, 10, 10, 12, 12}, {25, 25, 25, 27, 27}, {0, 30, 300}),
         "#FGQB\t5\t20\t30\t2\t100\tA2CG\t10x3+12x2\t25x3+27x2\t0,30,300\n"},
        {"empty block with no band", block(-1, -1, 7, 7, "", {}, {}, {}),
         "#FGQB\t0\t-1\t-1\t2\t8\t\t\t\t\n"},
        {"single values and negative numbers", block(0, 1, 0, 2, "N.", {-3, 4}, {0, 0}, {-1}),
         "#FGQB\t2\t0\t1\t2\t1\tN.\t-3+4\t0x2\t-1\n"},
        {"inverted block after a variant keeps its base", block(-1, -1, 15, 12, "G", {}, {}, {}),
         "#FGQB\t-3\t-1\t-1\t2\t16\tG\t\t\t\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string line = lineOf(c.block, "2");
        EXPECT_EQ(line, c.line);
        // Followed by a data line that must stay unread.
        std::string file = line + "2\t200\n";
        MemoryIOHandle in(file.data(), file.size());
        GQBlock back;
        char contig[16];
        ASSERT_TRUE(readGQBlock(back, in, contig, sizeof contig));
        expectSame(back, c.block);
        EXPECT_STREQ(contig, "2");
        // The reader stops just past the block's newline, leaving the handle at the start of the
        // data line.
        EXPECT_EQ(in.seek(0, SEEK_CUR), int64_t(line.size()));
    }
}

// Counts written by hand decode by the same rules. A0C1 is A with no extra copy and C with one.
// 7x0 adds no depth, a leading '+' is accepted, and the empty PL field gives no PLs. Start 11
// gives start 10, and length 3 gives end 13.
TEST(GQBlockLine, DecodesCountsWrittenByHand) {
    std::string file = "#FGQB\t3\t5\t9\tchrX\t11\tA0C1\t7x0+7+8x2\t+1x3\t\n";
    MemoryIOHandle in(file.data(), file.size());
    GQBlock b;
    char contig[8];
    ASSERT_TRUE(readGQBlock(b, in, contig, sizeof contig));
    expectSame(b, block(5, 9, 10, 13, "ACC", {7, 8, 8}, {1, 1, 1}, {}));
}

// A line that is not a block line is left unread: the handle stays at 0 and the contig becomes
// empty. The block is emptied at its old end (20), with both band values -1, and the call still
// returns true.
TEST(GQBlockLine, LineWithoutTagLeavesHandleAndResetsBlock) {
    std::string file = "chr1\t100\t.\tA\tC\n";
    MemoryIOHandle in(file.data(), file.size());
    in.seek(0, SEEK_SET);
    GQBlock b = span(10, 20, 20);
    char contig[8] = "old";
    ASSERT_TRUE(readGQBlock(b, in, contig, sizeof contig));
    EXPECT_EQ(in.seek(0, SEEK_CUR), 0);
    EXPECT_STREQ(contig, "");
    expectSame(b, block(-1, -1, 20, 20, "", {}, {}, {}));
}

// Each line breaks one rule of the format, and each must make the reader return false.
TEST(GQBlockLine, RejectsMalformedLines) {
    const char* lines[] = {
        "#FGQB\t3\t5\t9\tc\t11\tAC\t7x3\t1x3\t\n",         // two bases for three positions
        "#FGQB\t3\t5\t9\tc\t11\tA9\t7x3\t1x3\t\n",         // runs beyond the length
        "#FGQB\t3\t5\t9\tc\t11\tA2\t7x2\t1x3\t\n",         // too few depths
        "#FGQB\t3\t5\t9\tc\t11\tA2\t7x4\t1x3\t\n",         // too many depths
        "#FGQB\t3\t5\t9\tc\t11\tA2\t7x3\t1y3\t\n",         // a stray character in a list
        "#FGQB\t3\t5\t9\tc\t11\tA2\t7x3\t1x3\t0,1;\n",     // bad PL separator
        "#FGQB\t3\t5\t9\tc\t11\tA2\t7x3\t1x3\t0",          // no newline
        "#FGQB\t3x\t5\t9\tc\t11\tA2\t7x3\t1x3\t\n",        // number not ended by a tab
        "#FGQB\t3\t5\t9\tlongcontigname\t11\tA2\t\t\t\n",  // name too long for the buffer
        "#FGQB\t99999999999\t5\t9\tc\t11\t\t\t\t\n",       // length beyond 32 bits
        "#FGQB\t0\t-1\t-1\tc\t11\tAC\t\t\t\n",             // an empty block with two bases
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        MemoryIOHandle in(line, strlen(line));
        GQBlock b;
        char contig[8];
        EXPECT_FALSE(readGQBlock(b, in, contig, sizeof contig));
    }
}

// One block becomes one <NON_REF> record: POS is start + 1 = 100, REF the first base, END the
// exclusive end 104. The sample column follows the PL count: three PLs give GT 0/0 and GQ 30, two
// give haploid 0 with GQ 99, one gives no GT and GQ 99, and none gives GQ 0 and drops the PL key.
// DP and MIN_DP are both 10, the smallest and middle of the sorted depths.
TEST(GQBlockRecord, PrintsBandStatisticsAsOneGVCFRecord) {
    struct Case {
        Ints minPL;
        const char* sample;
    };
    const Case cases[] = {
        {{0, 30, 300}, "0/0:10:30:10:0,30,300"},
        {{0, 120}, "0:10:99:10:0,120"},
        {{0}, ":10:99:10:0"},
        {{}, ":10:0:10"},
    };
    for (const Case& c : cases) {
        GQBlock b =
            block(20, 30, 99, 104, "AAACG", {12, 10, 12, 10, 10}, {27, 25, 25, 27, 25}, c.minPL);
        VCFRecord r;
        // A leftover ID on the reused record must be replaced by '.'.
        r.ID = "stale";
        VCFRecord::fromGQBlock(r, b, "2", "s");
        MallocIOHandle out;
        r.write(out, {"s"});
        std::string expected = std::string("2\t100\t.\tA\t<NON_REF>\t.\t.\tEND=104\t") +
                               (c.minPL.empty() ? "GT:DP:GQ:MIN_DP" : "GT:DP:GQ:MIN_DP:PL") + "\t" +
                               c.sample + "\n";
        EXPECT_EQ(text(out), expected);
        EXPECT_EQ(r.end, 104);
        // The depths may be reordered, never lost.
        std::sort(b.DPs.begin(), b.DPs.end());
        EXPECT_EQ(b.DPs, (Ints{10, 10, 10, 12, 12}));
    }
}

// The record's columns rebuild a block over the range already set in start and end. Bases become
// '.', DP and GQ repeat at every position, and the band is GQ to GQ; the MIN_DP value 6 does not
// reach the depths.
TEST(GQBlockParse, RebuildsBlockFromRecordColumns) {
    GQBlock b;
    b.start = 10;
    b.end = 13;
    ASSERT_TRUE(parseGQBlock(b, "GT:DP:GQ:MIN_DP:PL", "0/0:8:21:6:0,21,210"));
    expectSame(b, block(21, 21, 10, 13, "...", {8, 8, 8}, {21, 21, 21}, {0, 21, 210}));

    GQBlock bad;
    bad.start = 0;
    bad.end = 1;
    // A sample with fewer values than keys fails, and so does a format without DP.
    EXPECT_FALSE(parseGQBlock(bad, "GT:DP:GQ", "0/0:8"));
    EXPECT_FALSE(parseGQBlock(bad, "GT:GQ", "0/0:8"));
}

// Each sample holds one bad number: trailing text, letters, a bad PL, a value beyond 32 bits, or
// an empty DP.
TEST(GQBlockParse, RefusesNumbersThatAreNotWhole) {
    for (const char* sample : {"0/0:8x:21:0,1,2", "0/0:8:abc:0,1,2", "0/0:8:21:0,1x,2",
                               "0/0:3000000000:21:0,1,2", "0/0::21:0,1,2"}) {
        GQBlock b;
        b.start = 0;
        b.end = 1;
        EXPECT_FALSE(parseGQBlock(b, "GT:DP:GQ:PL", sample)) << sample;
    }
}

// mergeGQBlock changes both blocks in place. Wherever the content ends up in b2, b1 is left empty,
// with band -1, at the position where b2 ended before the call.
TEST(GQBlockMerge, JoinsTrimsOrKeepsByTheRows) {
    struct Case {
        const char* name;
        GQBlock b1, b2;
        GQBlock want1, want2;
    };
    // The expected join spans 10..30, and each PL is the smaller of the two inputs: {0,30,300} and
    // {0,20,400} give {0,20,300}.
    GQBlock joined = span(10, 30, 20, {0, 20, 300});
    const Case cases[] = {
        {"same band, touching: joined into b2 with the smaller PLs", span(10, 20, 20),
         span(20, 30, 20, {0, 20, 400}), block(-1, -1, 30, 30, "", {}, {}, {}), joined},
        {"same band, overlapping: b2's overlap is dropped", span(10, 20, 20),
         span(15, 30, 20, {0, 20, 400}), block(-1, -1, 30, 30, "", {}, {}, {}), joined},
        {"other band, touching: both stay", span(10, 20, 20), span(20, 30, 30), span(10, 20, 20),
         span(20, 30, 30)},
        {"other band, overlapping: b2 starts at b1's end", span(10, 20, 20), span(15, 30, 30),
         span(10, 20, 20), span(20, 30, 30)},
        {"gap between them: both stay", span(10, 20, 20), span(21, 30, 20), span(10, 20, 20),
         span(21, 30, 20)},
        {"b2 before b1: b1 moves into b2", span(10, 20, 20), span(0, 5, 20),
         block(-1, -1, 5, 5, "", {}, {}, {}), span(10, 20, 20)},
        {"b2 ends inside b1: b1 cut there and moved", span(10, 20, 20), span(5, 15, 30),
         block(-1, -1, 15, 15, "", {}, {}, {}), span(10, 15, 20)},
        {"variant inside b1 cuts it back", span(10, 20, 20), inverted(15, 16), span(10, 15, 20),
         inverted(15, 16)},
        {"variant after b1 keeps both", span(10, 20, 20), inverted(25, 26), span(10, 20, 20),
         inverted(25, 26)},
        {"variant before b1: b1 moves", span(10, 20, 20), inverted(5, 6),
         block(-1, -1, 5, 5, "", {}, {}, {}), span(10, 20, 20)},
        {"block reaching into a deletion starts after it", inverted(12, 18), span(15, 30, 20),
         inverted(12, 18), span(18, 30, 20)},
        {"block after a deletion keeps both", inverted(12, 18), span(20, 30, 20), inverted(12, 18),
         span(20, 30, 20)},
        {"block ending before the variant's end: the variant moves", inverted(12, 18),
         span(10, 18, 20), block(-1, -1, 18, 18, "", {}, {}, {}), inverted(12, 18)},
        {"two variants, the second starting later: kept", inverted(12, 14), inverted(16, 18),
         inverted(12, 14), inverted(16, 18)},
        {"two variants, the second inside the first: moved", inverted(12, 18), inverted(14, 15),
         block(-1, -1, 14, 14, "", {}, {}, {}), inverted(12, 18)},
        {"empty b1 before a block of a band: b2 keeps its place",
         block(-1, -1, 10, 10, "", {}, {}, {}), span(10, 20, 20),
         block(-1, -1, 10, 10, "", {}, {}, {}), span(10, 20, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies are made because both blocks are changed in place.
        GQBlock b1 = c.b1, b2 = c.b2;
        mergeGQBlock(b1, b2);
        {
            SCOPED_TRACE("b1");
            expectSame(b1, c.want1);
        }
        {
            SCOPED_TRACE("b2");
            expectSame(b2, c.want2);
        }
    }
}

}  // namespace
