// Read clips on reads built from CIGAR literals: the plain, trimmed and site-centred clippers,
// mate pairing and the capped quality accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "readdata/bam/BamFlags.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadTestReads.h"

using namespace readtest;

namespace {

// "q[soff,eoff) r[sloc,eloc)", or "none".
std::string text(bool found, const ReadClip& c) {
    // The clip's fields are not read when nothing was found, so a leftover clip can never change
    // the compared text.
    if (!found) return "none";
    return "q[" + std::to_string(c.soff) + "," + std::to_string(c.eoff) + ") r[" +
           std::to_string(c.sloc) + "," + std::to_string(c.eloc) + ")";
}

// Qualities as Phred + 33 text, 'I' where a base reaches minQual and '#' elsewhere.
std::string qualMask(const std::string& highLow) {
    std::string q;
    // With Phred + 33, 'I' is quality 40 and '#' is 2. The tests pass a minimum of 20, so '+'
    // bases count as usable and '-' bases do not.
    for (char c : highLow) q += c == '+' ? 'I' : '#';
    return q;
}

}  // namespace

// Every read starts at 100, so one M base sits at each reference position. For "20M" with window
// [105,110), the query offsets are 5 to 10. In "10M5D10M" the deletion spans reference 110 to 115,
// so a window starting at 112 moves its start to 115, at query offset 10. A window lying wholly
// inside the deletion finds no base.
TEST(ReadClip, PlainWindowClip) {
    struct Case {
        const char* what;
        std::string cigar;
        uint32_t start, end;
        std::string clip;
    };
    const Case cases[] = {
        {"window covers the read: both soft clips kept", "3S10M2S", 50, 200, "q[0,15) r[100,110)"},
        {"window inside", "20M", 105, 110, "q[5,10) r[105,110)"},
        {"starts inside a deletion", "10M5D10M", 112, 120, "q[10,15) r[115,120)"},
        {"ends inside a deletion", "10M5D10M", 105, 112, "q[5,10) r[105,110)"},
        {"ends right after a deletion", "10M5D10M", 105, 115, "q[5,10) r[105,110)"},
        {"wholly inside a deletion", "10M5D10M", 111, 114, "none"},
        {"insertion at the window start is kept", "10M3I10M", 110, 115, "q[10,18) r[110,115)"},
        {"insertion at the window end is kept", "10M3I10M", 105, 110, "q[5,13) r[105,110)"},
        {"window after the read", "10M", 200, 300, "none"},
    };
    for (const Case& c : cases) {
        auto read = makeRead(c.cigar, 100);
        ReadClip clip;
        // clipRead returns false and leaves the clip unused when the window covers no query base.
        const bool found = clipRead(read.get(), c.start, c.end, clip);
        EXPECT_EQ(text(found, clip), c.clip) << c.what;
        if (!found) continue;
        // alignedStart and alignedEnd keep the read's whole aligned span, not the window, even
        // when the window cuts the read.
        EXPECT_EQ(clip.alignedStart, 100u) << c.what;
        EXPECT_EQ(clip.alignedEnd, uint32_t(read->end)) << c.what;
        // A plain clip starts with no mate and caps of 20 for agreeing bases, 0 for disagreeing
        // ones and 255 for indels. 255 means no indel cap, as a later test shows.
        EXPECT_EQ(clip.mate, nullptr);
        EXPECT_EQ(clip.capAgree, 20);
        EXPECT_EQ(clip.capDisagree, 0);
        EXPECT_EQ(clip.capIndel, 255);
    }
}

TEST(ReadClip, ClipListsAreSortedAndNameMates) {
    ReadSet set;
    const struct {
        const char* name;
        int32_t pos;
        uint32_t flag;
    } specs[] = {{"b", 120, 0}, {"a", 100, BAM_FREVERSE}, {"a", 130, 0}, {"b", 100, 0},
                 {"c", 500, 0}, {"b", 100, BAM_FREVERSE}};
    for (const auto& s : specs) {
        bamtest::Fields f = fields("20M", s.pos);
        f.name = s.name;
        f.flag = s.flag;
        set.add(f);
    }
    std::vector<ReadClip> clips;
    std::vector<int32_t> mates;
    // clips comes back sorted, and mates is parallel to it, each entry the index of another clip
    // with the same read name. Clips 1 and 4, both named a, name each other.
    clipReadsPairMates(0, 200, set.reads, clips, mates);
    std::vector<const Read*> order;
    // Collecting read pointers compares identity, so two equal "20M" reads at the same position
    // cannot be mistaken for each other.
    for (const ReadClip& c : clips) order.push_back(c.read);
    // By start, then forward before reverse, then name; the read at 500 gives no clip.
    const std::vector<const Read*> want = {set.reads[3], set.reads[1], set.reads[5], set.reads[0],
                                           set.reads[2]};
    EXPECT_EQ(order, want);
    // Three clips named b: the later two name the first, which names the last.
    EXPECT_EQ(mates, (std::vector<int32_t>{3, 4, 0, 0, 1}));
}

// Each case runs clipReadTrimmed with minimum quality 20. In "5S20M5S" the soft clip puts query 0
// at reference 95; with quals "--", then 25 '+', then "---", the high bases are query 2 to 27,
// which lie at reference 97 to 122. In the fragment case the expected end 140 is position 100 plus
// insert size 40.
TEST(ReadClip, QualityTrimmedClip) {
    struct Case {
        const char* what;
        std::string cigar;
        std::string quals;  // '+' high, '-' low; empty: all high
        uint32_t flag;
        int32_t mpos, isize;
        int flags;
        uint32_t start, end;
        std::string clip;
        uint32_t alignedStart;
    };
    // The read itself is forward, since BAM_FREVERSE is unset, and its mate is reverse.
    const uint32_t fwdPair = BAM_FPAIRED | BAM_FMREVERSE;
    // With "10M5D10M", the ten high bases end exactly where the deletion starts. The trimmed clip
    // then stops at reference 110 rather than spanning the deletion.
    const std::string low10 = std::string(10, '+') + std::string(10, '-');
    const Case cases[] = {
        {"every base low", "10M", "----------", 0, -1, 0, 0, 0, 1000, "none", 0},
        {"trailing soft clip placed after the end", "50M10S", "", 0, -1, 0, 0, 0, 1000,
         "q[0,60) r[100,160)", 100},
        {"flag 1 leaves soft clips out", "50M10S", "", 0, -1, 0, CLIP_NO_SOFT_CLIPS, 0, 1000,
         "q[0,50) r[100,150)", 100},
        {"low ends trimmed inside the soft clips", "5S20M5S", "--+++++++++++++++++++++++++---", 0,
         -1, 0, 0, 0, 1000, "q[2,27) r[97,122)", 100},
        {"flag 2: fragment end cuts a forward read", "50M10S", "", fwdPair, 120, 40,
         CLIP_SOFT_CLIPS_IN_FRAGMENT, 0, 1000, "q[0,40) r[100,140)", 100},
        {"flag 2: no fragment, no soft clips", "50M10S", "", fwdPair, 120, 0,
         CLIP_SOFT_CLIPS_IN_FRAGMENT, 0, 1000, "q[0,50) r[100,150)", 100},
        {"usable bases only in the leading clip: shifted to end at pos", "10S5M", "++++-----------",
         0, -1, 0, 0, 0, 1000, "q[0,4) r[96,100)", 106},
        {"flag 4 keeps the read in place", "10S5M", "++++-----------", 0, -1, 0, CLIP_NO_SHIFT, 0,
         1000, "q[0,4) r[90,94)", 100},
        {"starts inside a deletion", "10M5D10M", "", 0, -1, 0, CLIP_NO_SOFT_CLIPS, 112, 200,
         "q[10,20) r[115,125)", 100},
        {"ends inside a deletion", "10M5D10M", "", 0, -1, 0, CLIP_NO_SOFT_CLIPS, 0, 112,
         "q[0,10) r[100,110)", 100},
        {"trimmed end before a deletion stops at its start", "10M5D10M", low10, 0, -1, 0,
         CLIP_NO_SOFT_CLIPS, 0, 1000, "q[0,10) r[100,110)", 100},
        {"window misses the span", "10M", "", 0, -1, 0, 0, 200, 300, "none", 0},
    };
    for (const Case& c : cases) {
        bamtest::Fields f = fields(c.cigar, 100);
        // An empty pattern keeps the default qualities of fields(), which these cases treat as all
        // high.
        if (!c.quals.empty()) f.qual = qualMask(c.quals);
        f.flag = c.flag;
        // A negative mpos means no mate, so the mate contig is set to -1 as well.
        f.mtid = c.mpos >= 0 ? 0 : -1;
        f.mpos = c.mpos;
        f.isize = c.isize;
        auto read = makeRead(f);
        ReadClip clip;
        const bool found = clipReadTrimmed(read.get(), c.start, c.end, 20, clip, c.flags);
        EXPECT_EQ(text(found, clip), c.clip) << c.what;
        // alignedStart is checked only for found clips. The shifted leading-clip case is the one
        // where it moves off 100.
        if (found) {
            EXPECT_EQ(clip.alignedStart, c.alignedStart) << c.what;
        }
    }
}

// For "50M" with window [110,130) and event length 2, the query range stays 10 to 30 while the
// reference range widens by 2 on each side, to 108 to 132. For "3I47M" the expected start 95 is
// 100 less 3 inserted bases less 2, and the expected end 149 is the aligned end 147 plus 2.
TEST(ReadClip, SiteCentredClip) {
    struct Case {
        const char* what;
        std::string cigar;
        std::string quals;
        uint32_t start, end, site;
        int32_t eventLength;
        std::string clip;
    };
    // There are five low bases at each end around 40 high ones, so trimming leaves query 5 to 45.
    const std::string lowEnds = "-----" + std::string(40, '+') + "-----";
    const Case cases[] = {
        {"window covers the read", "50M", "", 0, 1000, 120, 0, "q[0,50) r[100,150)"},
        {"window inside, widened by the event", "50M", "", 110, 130, 120, 2, "q[10,30) r[108,132)"},
        {"low ends trimmed", "50M", lowEnds, 0, 1000, 120, 0, "q[5,45) r[105,145)"},
        {"every base low", "50M", std::string(50, '-'), 0, 1000, 120, 0, "none"},
        {"site at the aligned start keeps the soft clip", "10S40M", "", 80, 200, 99, 0,
         "q[0,50) r[90,140)"},
        {"site inside the soft clip drops it", "10S40M", "", 80, 200, 95, 0, "q[10,50) r[100,140)"},
        {"leading insertion widens the start", "3I47M", "", 0, 1000, 500, 2, "q[0,50) r[95,149)"},
    };
    for (const Case& c : cases) {
        bamtest::Fields f = fields(c.cigar, 100);
        if (!c.quals.empty()) f.qual = qualMask(c.quals);
        auto read = makeRead(f);
        ReadClip clip;
        const bool found =
            clipReadToWindow(read.get(), c.start, c.end, c.site, c.eventLength, 20, clip);
        EXPECT_EQ(text(found, clip), c.clip) << c.what;
    }
}

namespace {

// Two mates of one fragment: "m" forward at 100 and reverse at 130, 50M each, Phred 40.
// The reverse mate's bases equal the forward one's where they overlap, except at the
// reference position 140.
struct MatePair {
    // set owns both reads; fwd and rev point into it, so a MatePair must outlive any clip taken
    // from them.
    ReadSet set;
    Read* fwd;
    Read* rev;
    // A different forward CIGAR, such as "45M5S", changes where the forward read's aligned span
    // ends, and with it the overlap.
    explicit MatePair(const std::string& fwdCigar = "50M") {
        // The forward read's query position 30 + j lies on the reverse read's base j.
        bamtest::Fields f = fields(fwdCigar, 100);
        f.name = "m";
        f.flag = BAM_FPAIRED | BAM_FMREVERSE;
        f.mtid = 0;
        f.mpos = 130;
        // The insert size 80 runs from 100 to 180, the reverse mate's aligned end of 130 plus 50.
        f.isize = 80;
        fwd = set.add(f);
        bamtest::Fields r = fields("50M", 130);
        r.name = "m";
        r.flag = BAM_FPAIRED | BAM_FREVERSE;
        r.mtid = 0;
        r.mpos = 100;
        r.isize = -80;
        // Base i is shifted by 30, the gap between the starts 130 and 100, so the reverse read
        // repeats the forward read's bases where they overlap.
        for (int i = 0; i < 50; ++i) r.seq[size_t(i)] = "ACGT"[(i + 30) % 4];
        // Changing base 10, at reference 130 + 10 = 140, to a different letter makes it the one
        // disagreeing position.
        r.seq[10] = r.seq[10] == 'A' ? 'C' : 'A';
        rev = set.add(r);
    }
};

}  // namespace

// The forward read covers 100 to 150 and the reverse read 130 to 180. Their overlap is reference
// 130 to 150: length 20, starting 30 bases into the forward clip and 0 into the reverse one.
TEST(ReadClip, OverlappingMatesCapEachOther) {
    MatePair pair;
    std::vector<ReadClip> clips;
    clipReads(0, 1000, pair.set.reads, clips);
    ASSERT_EQ(clips.size(), 2u);
    pairOverlappingClips(clips, 20, 0, 255);
    const ReadClip& f = clips[0];
    const ReadClip& r = clips[1];
    ASSERT_EQ(f.read, pair.fwd);
    EXPECT_EQ(f.mate, &r);
    EXPECT_EQ(r.mate, &f);
    EXPECT_EQ(f.overlapOffset, 30);
    EXPECT_EQ(r.overlapOffset, 0);
    EXPECT_EQ(f.overlapLen, 20);
    EXPECT_EQ(r.overlapLen, 20);

    // Agreeing bases capped at 20, the one that differs at 0, in both mates.
    for (const ReadClip* c : {&f, &r}) {
        uint8_t buffer[50];
        const uint8_t* q = c->getQuals(buffer);
        // A capped clip writes its qualities into the caller's buffer and returns it, leaving the
        // read's own array untouched.
        EXPECT_EQ(q, buffer);
        const int32_t first = c == &f ? 30 : 0;
        for (int32_t i = 0; i < 50; ++i) {
            const int32_t overlap = i - first;
            const int want = overlap < 0 || overlap >= 20 ? 40 : overlap == 10 ? 0 : 20;
            EXPECT_EQ(q[i], want) << (c == &f ? "forward " : "reverse ") << i;
            // getQual takes an absolute query offset, so soff is added to the index into the clip.
            EXPECT_EQ(c->getQual(c->soff + i), want) << i;
        }
    }
}

TEST(ReadClip, MatesThatDoNotOverlapStayApart) {
    MatePair pair;
    std::vector<ReadClip> clips;
    clipReads(0, 1000, pair.set.reads, clips);
    // Once the reverse clip starts at 150, the two clips touch but share no position. pairClips
    // then returns false and sets no mate.
    clips[1].sloc = 150;  // as if the reverse mate's clip started at the forward one's end
    EXPECT_FALSE(pairClips(clips[0], clips[1], 20, 0, 255));
    EXPECT_EQ(clips[0].mate, nullptr);

    // A clip without a mate hands out its read's own qualities.
    uint8_t buffer[50];
    memset(buffer, 7, sizeof buffer);
    // The returned pointer is the read's own array, and buffer[0] still being 7 shows nothing was
    // copied.
    EXPECT_EQ(clips[0].getQuals(buffer), pair.fwd->getQuals());
    EXPECT_EQ(buffer[0], 7);
}

// Only the forward clip is given; pairOverlappingReadClips finds the mate among the reads and
// makes a whole-read clip for it, even when the two do not overlap. With "45M5S" the aligned end
// is 145, so the overlap is 130 to 145, 15 bases. A clip ending at 140 overlaps 130 to 140, 10
// bases, and one ending at 120 misses the mate.
TEST(ReadClip, MateClipsFromTheReadList) {
    struct Case {
        std::string fwdCigar;
        uint32_t clipEnd;
        int32_t overlapLen;  // 0: not paired
    };
    const Case cases[] = {
        {"50M", 1000, 20},
        {"45M5S", 1000, 15},  // the trailing soft clip is no overlap
        {"50M", 140, 10},     // the clip ends inside the overlap
        {"50M", 120, 0},      // ... or before it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fwdCigar + " to " + std::to_string(c.clipEnd));
        MatePair pair(c.fwdCigar);
        // Only the forward read has a clip; its mate's comes from the read list.
        std::vector<ReadClip> clips(1);
        ASSERT_TRUE(clipRead(pair.fwd, 0, c.clipEnd, clips[0]));
        std::vector<ReadClip> mateClips;
        // The disagree cap checked on the mate clip below is 255.
        pairOverlappingReadClips(clips, pair.set.reads, mateClips, 20, 255, 20);
        ASSERT_EQ(mateClips.size(), 1u);
        const ReadClip& m = mateClips[0];
        EXPECT_EQ(m.read, pair.rev);
        EXPECT_EQ(m.soff, 0);
        EXPECT_EQ(m.eoff, 50);
        if (!c.overlapLen) {
            EXPECT_EQ(clips[0].mate, nullptr);
            EXPECT_EQ(m.mate, nullptr);
            continue;
        }
        EXPECT_EQ(clips[0].mate, &m);
        EXPECT_EQ(m.mate, &clips[0]);
        EXPECT_EQ(clips[0].overlapOffset, 30);
        EXPECT_EQ(m.overlapOffset, 0);
        EXPECT_EQ(clips[0].overlapLen, c.overlapLen);
        EXPECT_EQ(m.overlapLen, c.overlapLen);
        EXPECT_EQ(m.capDisagree, 255);

        // Without indel qualities the bases read "N"; inside the overlap capped at 20.
        const int32_t n = clips[0].eoff - clips[0].soff;
        std::vector<char> ins(static_cast<size_t>(n));
        const std::string want = std::string(30, 'N') + std::string(size_t(c.overlapLen), '5') +
                                 std::string(size_t(n - 30 - c.overlapLen), 'N');
        EXPECT_EQ(std::string(clips[0].getInsQuals(ins.data()), size_t(n)), want);
    }
}

// Clip a covers query 1 to 5 (reference 101 to 105) and b the whole read, so their overlap starts
// 1 into b and lasts 4 bases.
TEST(ReadClip, IndelQualitiesCappedOnlyWithAMate) {
    bamtest::Fields f = fields("6M", 100);
    f.aux = bamtest::Aux().str("BI", 'Z', "ABCDEF").str("BD", 'Z', "@@@@@@").data();
    auto read = makeRead(f);
    auto mate = makeRead(f);
    ReadClip a, b;
    ASSERT_TRUE(clipRead(read.get(), 101, 105, a));
    ASSERT_TRUE(clipRead(mate.get(), 100, 106, b));
    char buffer[6];
    // With no mate, the clip points into the read's own insertion qualities at its soff, 1.
    EXPECT_EQ(a.getInsQuals(buffer), read->getInsQuals() + 1);  // no mate: no copy

    ASSERT_TRUE(pairClips(a, b, 20, 0, 30));  // indel cap Phred 30, character '?'
    EXPECT_EQ(b.overlapOffset, 1);
    EXPECT_EQ(b.overlapLen, 4);
    // b's bases outside the overlap keep their BI characters, 'A' and 'F'.
    EXPECT_EQ(std::string(b.getInsQuals(buffer), 6), "A????F");
    EXPECT_EQ(std::string(a.getInsQuals(buffer), 4), "????");
    EXPECT_EQ(std::string(a.getDelQuals(buffer), 4), "????");
    a.capIndel = 255;  // no indel cap
    // With the cap at 255, even a paired clip hands out the read's own deletion qualities, again
    // offset by soff.
    EXPECT_EQ(a.getDelQuals(buffer), read->getDelQuals() + 1);
}
