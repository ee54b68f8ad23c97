// The block iterator and the small read utilities on reads built from CIGAR literals.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "readdata/bam/BamFlags.h"
#include "readdata/reads/ReadBlockIterator.h"
#include "readdata/reads/ReadTestReads.h"
#include "readdata/reads/ReadUtils.h"

using namespace readtest;

namespace {

// Each yielded block as "op ref-range query-range prevKind/nextKind", joined by " | ".
std::string walk(const Read& read, uint32_t start, uint32_t end, uint32_t mask) {
    // init sets the window from start to end and the mask of kinds to yield; next then moves block
    // by block and returns false when no block is left in the window.
    ReadBlockIterator it;
    ReadBlockIterator::init(read, it, start, end, mask);
    std::string out;
    while (ReadBlockIterator::next(read, it)) {
        if (!out.empty()) out += " | ";
        out += std::string(1, char(it.op)) + " " + std::to_string(it.refStart) + "-" +
               std::to_string(it.refPos) + " q" + std::to_string(it.queryStart) + "-" +
               std::to_string(it.queryPos) + " " + std::to_string(it.prevKind) + "/" +
               std::to_string(it.nextKind);
    }
    return out;
}

}  // namespace

TEST(ReadBlockIterator, BlocksInsideWindows) {
    struct Case {
        const char* what;
        std::string cigar;
        uint32_t start, end, mask;
        std::string blocks;
    };
    const uint32_t all = READ_BLOCK_ALL;
    const Case cases[] = {
        {"whole read, every kind", "5S10M2I10M3S", 0, all, all,
         "S 100-100 q0-5 0/1 | M 100-110 q5-15 16/2 | I 110-110 q15-17 1/1 | "
         "M 110-120 q17-27 2/16 | S 120-120 q27-30 1/0"},
        {"window cuts both ends", "10M5D10M", 103, 118, 5,
         "M 103-110 q3-10 1/4 | D 110-115 q10-10 1/1 | M 115-118 q10-13 4/1"},
        {"window starts inside a deletion", "10M5D10M", 112, 200, all,
         "D 112-115 q10-10 4/1 | M 115-125 q10-20 4/0"},
        {"insertion at the window start", "10M3I10M", 110, 115, 7,
         "I 110-110 q10-13 1/1 | M 110-115 q13-18 2/1"},
        {"insertion at the window end", "10M3I10M", 105, 110, 7,
         "M 105-110 q5-10 1/2 | I 110-110 q10-13 1/1"},
        {"hard clips never come out", "5H10M5H", 0, all, all, "M 100-110 q0-10 0/2147483648"},
        {"matches only: kinds of skipped blocks still show", "3S5M2D5M", 0, all, 1,
         "M 100-105 q3-8 16/4 | M 107-112 q8-13 4/0"},
        {"skipped reference is other", "5M100N5M", 0, all, READ_BLOCK_OTHER, "N 105-205 q5-5 1/1"},
        {"soft clip before the window", "5S10M", 105, 110, 23, "M 105-110 q10-15 1/0"},
        {"soft clip at the window end", "10M4S", 105, 110, 23,
         "M 105-110 q5-10 1/16 | S 110-110 q10-14 1/0"},
        {"empty operation is passed over", "5M0I5M", 0, all, all,
         "M 100-105 q0-5 0/2 | M 105-110 q5-10 2/0"},
        {"window past the read", "10M", 200, 300, all, ""},
    };
    // Windows cut blocks at both ends, with the query range cut to match: 103 to 118 gives M q3-10
    // and M q10-13. An insertion exactly at the window's start or end is yielded either way, a
    // soft clip only at the end, and blocks skipped by the mask or of length zero still show their
    // kind in prev/next, as 0I does with 2.
    for (const Case& c : cases) {
        // makeRead places each read at reference 100, so "10M5D10M" spans 100-110, the deletion
        // 110-115 and then 115-125.
        auto read = makeRead(c.cigar, 100);
        EXPECT_EQ(walk(*read, c.start, c.end, c.mask), c.blocks) << c.what;
    }
}

TEST(ReadUtils, AlignmentInsideWindow) {
    struct Case {
        std::string cigar;
        uint32_t start, end;
        bool found;
        int32_t qs, qe;
    };
    // For "10M5D10M" a window 112-118 starts in the deletion, so qs is 10, where the second M
    // begins, and qe is 10 + 3 = 13. For "10M2I10M" the two inserted bases belong to the window
    // ending at 110 (qe 12), not to the one starting there (qs 12).
    const Case cases[] = {
        // Trailing soft clip in, leading one out.
        {"5S10M3S", 0, 1000, true, 5, 18},
        {"10M5D10M", 112, 118, true, 10, 13},  // starts inside the deletion
        {"10M5D10M", 103, 112, true, 3, 10},   // ends inside it
        {"10M2I10M", 100, 110, true, 0, 12},   // insertion right after the end
        {"10M2I10M", 110, 120, true, 12, 22},
        {"10M", 110, 200, false, 0, 0},
        {"10M", 0, 100, false, 0, 0},
    };
    for (const Case& c : cases) {
        auto read = makeRead(c.cigar, 100);
        int32_t qs = 0, qe = 0;
        // A window ending at 100, where the read begins, does not touch it, since the end is
        // exclusive.
        ASSERT_EQ(getAlignment(*read, c.start, c.end, qs, qe), c.found)
            << c.cigar << " " << c.start;
        if (!c.found) continue;
        EXPECT_EQ(qs, c.qs) << c.cigar << " " << c.start;
        EXPECT_EQ(qe, c.qe) << c.cigar << " " << c.start;
    }
}

TEST(ReadUtils, ClipLengths) {
    struct Case {
        std::string cigar;
        int32_t pos;
        int64_t unclippedStart, unclippedEnd;
        int32_t lead, trail, hardFirst, hardLast;
    };
    // "5S10M" at 3 would start at -2, and the unclipped start is held at 0. For "2H3S10M4S1H" at
    // 100 only soft clips move the ends: 97 and 100 + 10 + 4 = 114. Without CIGAR ("*") the end is
    // start + 1, and "4M2I4S" ends at 108 since the insertion adds no reference.
    const Case cases[] = {
        {"5S10M", 3, 0, 13, 5, 0, 0, 0},  // clip hangs off the contig start
        {"2H3S10M4S1H", 100, 97, 114, 3, 4, 2, 1}, {"3S2S10M", 100, 95, 110, 5, 0, 0, 0},
        {"10S", 100, 90, 110, 10, 10, 0, 0},  // all clip: counted on both sides
        {"5H", 100, 100, 100, 0, 0, 5, 0},    // one operation is only a first
        {"4M2I4S", 100, 100, 108, 0, 4, 0, 0},     {"*", 100, 100, 101, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cigar);
        bamtest::Fields f = fields(c.cigar, c.pos);
        // When fields gives no sequence, two bases and qualities are filled in so the record is
        // built with some.
        if (f.seq.empty()) f.seq = f.qual = "AC";
        auto read = makeRead(f);
        int32_t lead, trail, first, last;
        getLeadingSoftClip(*read, lead, trail);
        getHardClipLengths(*read, first, last);
        EXPECT_EQ(getUnclippedStart(*read), c.unclippedStart);
        EXPECT_EQ(getUnclippedEnd(*read), c.unclippedEnd);
        EXPECT_EQ(lead, c.lead);
        EXPECT_EQ(trail, c.trail);
        EXPECT_EQ(first, c.hardFirst);
        EXPECT_EQ(last, c.hardLast);
    }
}

TEST(ReadUtils, HighQualityClippedBases) {
    bamtest::Fields f = fields("1H3S4M2S", 100);
    f.qual =
        "I>I"
        "####"
        "#I";  // 40 29 40 | low | 2 40
    auto read = makeRead(f);
    int32_t leading, trailing;
    // Qualities at or above the threshold count: with 29 all three leading bases (40, 29, 40)
    // count, with 30 only two, and the trailing 2 and 40 give one.
    countClippedHighQualBases(*read, leading, trailing, 29);
    EXPECT_EQ(leading, 3);
    EXPECT_EQ(trailing, 1);
    countClippedHighQualBases(*read, leading, trailing, 30);
    EXPECT_EQ(leading, 2);

    f = fields("*", 100);
    f.seq = f.qual = "II";
    // A read without CIGAR has no clipped bases, even at threshold 0.
    countClippedHighQualBases(*makeRead(f), leading, trailing, 0);
    EXPECT_EQ(leading + trailing, 0);
}

TEST(ReadUtils, ReadOrder) {
    struct Case {
        const char* what;
        void (*change)(bamtest::Fields&);
        int sign;  // of compareReads(base, changed)
    };
    const Case cases[] = {
        {"same", [](bamtest::Fields&) {}, 0},
        {"reverse strand after forward even with a smaller name",
         [](bamtest::Fields& f) {
             // Strand is compared before the name, so the smaller name "a" does not move the
             // reverse read ahead.
             f.flag |= BAM_FREVERSE;
             f.name = "a";
         },
         -1},
        {"name", [](bamtest::Fields& f) { f.name = "read2"; }, -1},
        {"name byte order", [](bamtest::Fields& f) { f.name = "read\xC3"; }, -1},
        {"flag", [](bamtest::Fields& f) { f.flag |= BAM_FREAD2; }, -1},
        {"mapq", [](bamtest::Fields& f) { f.mapq = 10; }, 1},
        {"mate contig", [](bamtest::Fields& f) { f.mtid = 1; }, -1},
        {"mate position", [](bamtest::Fields& f) { f.mpos = 5; }, -1},
        {"template length without overflow", [](bamtest::Fields& f) { f.isize = INT32_MAX; }, -1},
        {"position is not compared", [](bamtest::Fields& f) { f.pos = 5000; }, 0},
    };
    bamtest::Fields base = fields("10M", 100);
    // INT32_MIN against INT32_MAX would overflow an int subtraction; the case expects the plain
    // order instead.
    base.isize = INT32_MIN;
    auto a = makeRead(base);
    for (const Case& c : cases) {
        bamtest::Fields f = base;
        c.change(f);
        auto b = makeRead(f);
        auto sign = [](int v) { return (v > 0) - (v < 0); };
        EXPECT_EQ(sign(compareReads(*a, *b)), c.sign) << c.what;
        // Swapping the arguments must flip the sign, so each ordering is checked both ways.
        EXPECT_EQ(sign(compareReads(*b, *a)), -c.sign) << c.what;
    }
}
