/*
 * Checks RealignedRead and HapRead against a synthetic read whose bases and qualities reveal their
 * own offsets. TestRead turns CIGAR text into packed words, builds a StringRead laid out by them,
 * and hands out ReadClip windows over it. One RealignedRead constructor takes a clip plus a new
 * CIGAR and start, and the clip is repointed at the result. The other cuts the read's own
 * alignment down to the clip window. The last test writes both kinds of record into one reused BAM
 * record and checks the fields and tags it ends up with.
 */
#include "algo/vcall/HapReads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StringRead.h"
#include "algo/assembler/Cigar.h"
#include "algo/assembler/Haplotype.h"
#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadGroupRecord.h"

namespace {

// Digits accumulate into n. Each other character emits n shifted left by 4, ORed with that
// character's index in BAM_CIGAR_LETTERS, and resets n, so "5M1I" yields two words with lengths 5
// and 1. Digits with no letter after them are dropped.
std::vector<uint32_t> parseCigar(const std::string& text) {
    std::vector<uint32_t> words;
    uint32_t n = 0;
    for (char c : text) {
        if (isdigit(static_cast<unsigned char>(c))) {
            n = n * 10 + uint32_t(c - '0');
            continue;
        }
        words.push_back(n << 4 | uint32_t(std::string(BAM_CIGAR_LETTERS).find(c)));
        n = 0;
    }
    return words;
}

// A read of `length` bases "ACGT..." at pos with the CIGAR text.
struct TestRead {
    // Length counts the operations that consume read bases, and span counts those that consume
    // reference. So "10S20M5S" gives 35 bases over 20 reference positions, and "3H5M2D5M" gives 10
    // bases over 12 positions.
    TestRead(int32_t pos, const std::string& cigarText) : words(parseCigar(cigarText)) {
        int32_t length = 0, span = 0;
        for (BamCigarWord w : words) {
            if (bam_cigar_consumes_read(bam_cigar_op(w))) length += int32_t(bam_cigar_oplen(w));
            if (bam_cigar_consumes_ref(bam_cigar_op(w))) span += int32_t(bam_cigar_oplen(w));
        }
        read.readName = "r1";
        // Base i is "ACGT"[i % 4] and its quality is 10 + i, so any quality names the offset it
        // came from: a first quality of 13 means the slice starts at offset 3.
        for (int32_t i = 0; i < length; ++i) read.seq += "ACGT"[i % 4];
        for (int32_t i = 0; i < length; ++i) read.baseQuals.push_back(uint8_t(10 + i));
        read.sync();
        read.pos = pos;
        read.end = pos + span;
        read.tid = 0;
        // The read points into this object's own words vector, so it is usable only while this
        // TestRead exists and words is left untouched.
        read.cigar = words.data();
        read.nCigar = int32_t(words.size());
    }
    // A clip of this read over reference [sloc, eloc) and read bases [soff, eoff).
    ReadClip clip(uint32_t sloc, uint32_t eloc, int32_t soff, int32_t eoff) {
        // Only the read and the window are set; every other ReadClip field keeps its default.
        ReadClip c;
        c.read = &read;
        c.sloc = sloc;
        c.eloc = eloc;
        c.soff = soff;
        c.eoff = eoff;
        return c;
    }

    std::vector<uint32_t> words;
    StringRead read;
};

TEST(RealignedReadTest, RealignedAtNewPosition) {
    TestRead t(500, "15M");
    const ReadClip clip = t.clip(0, 0, 3, 9);
    Cigar cigar;
    for (BamCigarWord w : parseCigar("2D5M1I")) cigar.push_back(w);
    for (bool soft : {false, true}) {
        // Each pass copies the clip because the constructor rewrites it to describe the new read.
        ReadClip c = clip;
        RealignedRead r(c, 100, cigar, 2, soft);
        // The leading 2D shifts the start from 100 to 102 and is dropped, and the 5M makes the end
        // 107. The trailing insertion stays I, or becomes S when soft-clipping ends. The six bases
        // are offsets 3 to 8 of "ACGT...", and the first quality is 10 + 3.
        EXPECT_EQ(r.pos, 102);
        EXPECT_EQ(r.end, 107);
        EXPECT_EQ(r.getCigarString(), soft ? "5M1S" : "5M1I");
        EXPECT_EQ(r.hapIndex, 2);
        EXPECT_EQ(std::string(r.getBases(), size_t(r.len)), "TACGTA");
        EXPECT_EQ(r.getQuals()[0], 13);
        EXPECT_EQ(c.read, &r);
        EXPECT_EQ(c.sloc, 102u);
        EXPECT_EQ(c.eloc, 107u);
        EXPECT_EQ(c.soff, 0);
        EXPECT_EQ(c.eoff, 6);
    }
}

// Each case is traced from pos. In "10S20M5S" at 100, read offset 15 sits at 105, so window
// [105,115) with offsets [15,25) is 10M. In "3H5M2D5M" the hard clip takes no bases, so offsets 1
// to 4 cover 101 to 104, the deletion covers 105 to 106 and offsets 5 to 7 cover 107 to 109,
// giving 4M2D3M.
TEST(RealignedReadTest, CutToClipWindow) {
    struct Case {
        const char* cigar;
        int32_t pos;
        uint32_t sloc, eloc;
        int32_t soff, eoff;
        bool soft;
        const char* want;
        uint32_t wantStart, wantEnd;
    } cases[] = {
        {"10S20M5S", 100, 105, 115, 15, 25, false, "10M", 105, 115},
        // A leading soft clip inside the window is placed before the first aligned base.
        {"10S20M", 100, 95, 110, 5, 20, false, "15M", 95, 110},
        // ... and moves a window that starts inside it to where its bases land.
        {"10S20M", 100, 97, 102, 4, 9, false, "5M", 94, 99},
        // A trailing soft clip reached by the window becomes M; one past it stays S.
        {"20M10S", 100, 110, 125, 10, 25, false, "15M", 110, 125},
        {"20M10S", 100, 105, 120, 5, 23, false, "15M3S", 105, 120},
        // An insertion at the window start is kept, as S with softClipEnds.
        {"5M2I10M", 100, 105, 110, 5, 12, false, "2I5M", 105, 110},
        {"5M2I10M", 100, 105, 110, 5, 12, true, "2S5M", 105, 110},
        {"3H5M2D5M", 100, 101, 110, 1, 8, false, "4M2D3M", 101, 110},
    };
    for (const Case& c : cases) {
        TestRead t(c.pos, c.cigar);
        ReadClip clip = t.clip(c.sloc, c.eloc, c.soff, c.eoff);
        RealignedRead r(c.soft, clip);
        EXPECT_EQ(r.getCigarString(), c.want) << c.cigar << " " << c.sloc;
        EXPECT_EQ(r.pos, int32_t(c.wantStart)) << c.cigar;
        EXPECT_EQ(r.end, int32_t(c.wantEnd)) << c.cigar;
        // Whatever the CIGAR, the result holds exactly the window's read bases and carries no
        // haplotype index (-1).
        EXPECT_EQ(r.len, c.eoff - c.soff);
        EXPECT_EQ(std::string(r.getBases(), size_t(r.len)),
                  t.read.seq.substr(size_t(c.soff), size_t(c.eoff - c.soff)));
        EXPECT_EQ(r.hapIndex, -1);
    }
}

TEST(RealignedReadTest, ClipThatDoesNotFitThrows) {
    // The window starts inside the leading soft clip but after where its bases would land.
    TestRead t(100, "10S20M");
    // The soft-clipped bases of "10S20M" at 100 land on 90 to 99, so offset 5 lands on 95, after
    // the window start 92. In the 97/4 case above the landing 94 precedes the start and the window
    // moves to it; here construction throws RuntimeError.
    ReadClip clip = t.clip(92, 96, 5, 9);
    EXPECT_THROW(RealignedRead(false, clip), RuntimeError);
}

TEST(RealignedReadTest, RecordsCarryReadGroupAndHaplotypeFields) {
    TestRead t(100, "10M");
    ReadGroupRecord group;
    group.id = "grp1";
    t.read.readGroup = &group;
    ReadClip clip = t.clip(100, 110, 0, 10);
    RealignedRead r(false, clip);
    // One record is reused for both writes, so the missing RG tag after the HapRead write shows
    // that toBam replaced the earlier aux data rather than adding to it.
    BamRecordPtr b(bam_alloc());
    r.toBam(b.get());
    EXPECT_STREQ(bam_aux_as_string(bam_aux_find(b.get(), "RG")), "grp1");

    Haplotype h("ACGTTACGA", 9, false);
    h.loc = GenomeLoc("c", 200, 208);
    // 4M1I4M takes all 9 bases and 8 reference positions, the distance from 200 to 208.
    h.cigar = Cigar{cigarElement(CIGAR_M, 4), cigarElement(CIGAR_I, 1), cigarElement(CIGAR_M, 4)};
    t.read.mtid = 3;
    // The HapRead takes pos and mpos from the haplotype's loc start and mtid from the read's mtid.
    // Name, flag, mapping quality and insert size are fixed values.
    HapRead hap(h, t.read);
    hap.toBam(b.get());
    EXPECT_STREQ(bam_qname(b.get()), "HAPLOTYPE");
    EXPECT_EQ(b->flag, 0x40);
    EXPECT_EQ(b->mapq, 60);
    EXPECT_EQ(b->pos, 200);
    EXPECT_EQ(b->mpos, 200);
    EXPECT_EQ(b->mtid, 3);
    EXPECT_EQ(b->isize, 0);
    EXPECT_EQ(hap.getCigarString(), "4M1I4M");
    EXPECT_EQ(bam_qual(b.get())[8], 40);
    EXPECT_EQ(bam_aux_find(b.get(), "RG"), nullptr);
}

}  // namespace
