/*
 * Checks the CIGAR helpers and the flag-letter helpers against hand-built records. Each CIGAR case
 * is parsed into words and placed behind a core from probe, which carries only position, operation
 * count and sequence length. That core is then handed to bam_cigar_check, bam_cigar_qlen,
 * bam_cigar_rlen or bam_ref_end, with the expected bits, lengths or ends written out per case.
 * Flag results are turned into letter strings by letters, so own-flag results from bam_own_flags
 * on records made by makeRecord are compared column by column.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/bam/BamCigar.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/bam/BamTestRecords.h"

using namespace bamtest;

namespace {

// A core holding only what the CIGAR functions read.
BamRecord probe(int32_t pos, size_t nCigar, int32_t lQseq) {
    // Value-initialised, so every field the CIGAR functions don't read is zero; callers that need
    // a real sequence length overwrite l_qseq afterwards.
    BamRecord b{};
    b.pos = pos;
    b.n_cigar = uint16_t(nCigar);
    b.l_qseq = lQseq;
    return b;
}

std::string letters(uint32_t flag) {
    // 24 bytes holds the longest text expected below, 23 letters for 0x7F0FFF, plus its
    // terminating NUL.
    char buf[24];
    bam_flag_letters(flag, buf);
    return buf;
}

}  // namespace

TEST(BamCigar, StructureCheck) {
    // Short aliases for the result bits; one CIGAR can report several at once, as "0M" is both BAD
    // and NOREF.
    constexpr int MAL = BAM_CIGAR_MALFORMED, BAD = BAM_CIGAR_BAD, N = BAM_CIGAR_HAS_N,
                  NOREF = BAM_CIGAR_NO_REF;
    struct Case {
        const char* cigar;
        int lQseq;  // -1: the CIGAR's read length
        int bits;
    };
    const Case cases[] = {
        {"5S10M5S", -1, 0},
        {"5H5S10M5S5H", -1, 0},
        {"5=1X4=", -1, 0},
        {"2P10M", -1, 0},
        {"5M2P5M", -1, 0},
        {"10M3N10M", -1, N},
        {"5I", -1, NOREF},
        {"10M5S10M", -1, BAD},    // soft clip inside
        {"10M2I3D10M", -1, BAD},  // adjacent insertion and deletion
        {"5M2I2I5M", -1, BAD},
        {"0M", -1, BAD | NOREF},  // zero length
        {"3D10M", -1, BAD},       // deletion first
        {"5S3D10M", -1, BAD},     // deletion after a clip
        {"10M3D5S", -1, BAD},     // deletion before a clip
        {"10M3D", -1, BAD},       // deletion last
        {"10M5H2M", -1, BAD},     // hard clip inside
        {"10M5H5S", -1, BAD},
        {"10S", -1, BAD | NOREF},  // clips only
        {"6P", -1, BAD | NOREF},
        {"2P5S10M", -1, BAD},  // leading pad not before an aligned operation
        {"5M2P", -1, BAD},     // pad last
        {"5S2P5M", -1, BAD},   // pad not between aligned operations
        {"10M", 9, MAL},       // read length disagrees
        {"", 10, MAL | BAD | NOREF},
        {"", 0, BAD | NOREF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cigar);
        std::vector<uint32_t> cigar = parseCigar(c.cigar);
        BamRecord b = probe(0, cigar.size(), 0);
        // With lQseq -1 the sequence length comes from bam_cigar_qlen itself, so the case can only
        // fail on structure; an explicit 9 for "10M" makes the lengths disagree and must give MAL.
        b.l_qseq = c.lQseq >= 0 ? c.lQseq : int32_t(bam_cigar_qlen(&b, cigar.data()));
        EXPECT_EQ(bam_cigar_check(&b, cigar.data()), c.bits);
    }

    // Words are length << 4 | operation code: 10M (code 0), then a length-5 operation with code
    // 12, which the check is expected to report as MAL.
    std::vector<uint32_t> unknownOp = {10u << 4 | 0, 5u << 4 | 12};
    BamRecord b = probe(0, unknownOp.size(), 10);
    EXPECT_EQ(bam_cigar_check(&b, unknownOp.data()), MAL);
}

TEST(BamCigar, LengthsAndReferenceEndWithBackOperations) {
    // Query length counts S, M and I: 5 + 10 + 2 = 17; reference length counts M, D and N: 10 + 3
    // + 4 = 17; the hard clip counts toward neither.
    std::vector<uint32_t> cigar = parseCigar("5S10M2I3D4N5H");
    BamRecord b = probe(0, cigar.size(), 0);
    EXPECT_EQ(bam_cigar_qlen(&b, cigar.data()), 17);
    EXPECT_EQ(bam_cigar_rlen(&b, cigar.data()), 17);

    struct Case {
        const char* cigar;
        int64_t end;
    };
    const Case cases[] = {
        {"10M", 110},        {"10M3B5M", 112},    {"5M3B", 105},  // a last B is ignored
        {"3B10M", 110},                            // a first B steps back to the start
        {"5M2D5M4B5M", 113}, {"5M2D3M4B5M", 109},  // steps back over a deletion
        {"5M2I3B5M", 109},                         // the inserted bases cover no reference
        {"5M20B5M", 105},                          // steps back past the start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cigar);
        std::vector<uint32_t> words = parseCigar(c.cigar);
        // Position 100 makes each expected end 100 plus the traced span: 10M ends at 110, and
        // 10M3B5M goes to 110, back 3 to 107, then on 5 to 112.
        BamRecord r = probe(100, words.size(), 0);
        EXPECT_EQ(bam_ref_end(&r, words.data()), c.end);
    }
}

TEST(BamFlags, LettersAndTable) {
    // Columns run from the highest bit down to bit 0, with p for 0x1 last and '-' for a clear bit;
    // 12-bit values print 12 columns, and a bit from 16 up widens the text to 23, as 0x10010 shows
    // with b at bit 16.
    EXPECT_EQ(letters(0x10), "-------r----");
    EXPECT_EQ(letters(0x704), "-dqs-----u--");
    EXPECT_EQ(letters(0x10010), "------b-----------r----");
    EXPECT_EQ(letters(0x7F0FFF), "zNC0nMb----Sdqs21RrUuPp");

    // The table is written to stderr, so gtest's capture wraps each call; the true call must
    // repeat the false call's text unchanged and then add the own bits 0x10000 to 0x400000.
    testing::internal::CaptureStderr();
    bam_print_flag_table(stderr, false);
    std::string samOnly = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    bam_print_flag_table(stderr, true);
    std::string all = testing::internal::GetCapturedStderr();
    EXPECT_EQ(samOnly.rfind("-------------------------\nabbr\tflag\tdescr\np\t0x1\tpaired\n", 0),
              0u);
    EXPECT_NE(samOnly.find("S\t0x800\tSupplementary\n"), std::string::npos);
    EXPECT_EQ(samOnly.find("badmate"), std::string::npos);
    EXPECT_EQ(all.substr(0, samOnly.size()), samOnly);
    EXPECT_EQ(all.substr(samOnly.size()),
              "b\t0x10000\tbadmate\nM\t0x20000\tMalformed-Ncigar\nn\t0x40000\tnomapqual\n"
              "0\t0x80000\tzeromapqual\nC\t0x100000\tbadCigar\nN\t0x200000\tNcigar\n"
              "z\t0x400000\tzeroreflen\n");
}

TEST(BamFlags, OwnBits) {
    struct Case {
        const char* what;
        Fields fields;
        uint32_t own;
    };
    // Starts from default Fields, which the "plain" case shows set no own bit, and applies one
    // change, so each case differs from plain only in the fields it names.
    auto with = [](auto change) {
        Fields f;
        change(f);
        return f;
    };
    // clang-format off
    const Case cases[] = {
        {"plain", Fields(), 0},
        {"mapq 0", with([](Fields& f) { f.mapq = 0; }), BAM_FZEROMAPQ},
        {"mapq 255", with([](Fields& f) { f.mapq = 255; }), BAM_FNOMAPQ},
        {"mate elsewhere", with([](Fields& f) { f.flag = 0x1; f.mtid = 3; }), BAM_FBADMATE},
        {"mate unmapped", with([](Fields& f) { f.flag = 0x9; f.mtid = 3; }), 0},
        {"not paired", with([](Fields& f) { f.mtid = 3; }), 0},
        {"mapped without position", with([](Fields& f) { f.pos = -1; }), BAM_FMALFORMED},
        {"CIGAR reads too few bases", with([](Fields& f) { f.cigar = "9M"; }), BAM_FMALFORMED},
        {"soft clip inside", with([](Fields& f) { f.cigar = "3M4S3M"; }), BAM_FBADCIGAR},
        {"N operation", with([](Fields& f) { f.cigar = "5M100N5M"; }), BAM_FNCIGAR},
        {"no reference", with([](Fields& f) { f.cigar = "10I"; }), BAM_FZEROREFLEN},
        {"unmapped with a bad CIGAR",
         with([](Fields& f) { f.flag = 0x4; f.cigar = "3D4S3D"; }), 0},
        {"unmapped without bases",
         with([](Fields& f) { f.flag = 0x4; f.seq = ""; f.cigar = "*"; }), BAM_FMALFORMED},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordPtr b = makeRecord(c.fields);
        // The shift by 16 lines the returned bits up with BAM_F constants such as BAM_FBADMATE,
        // which the table lists at 0x10000.
        uint32_t got = uint32_t(bam_own_flags(b.get())) << 16;
        // Bit 23 has no letter; it only makes both texts show all 23 columns.
        EXPECT_EQ(letters(got | 1u << 23), letters(c.own | 1u << 23));
    }
}
