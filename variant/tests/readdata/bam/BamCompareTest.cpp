/*
 * Tests record comparison: bam_core_cmp over the fixed core fields, and bam_record_diff, whose
 * level argument brings in read data and then auxiliary fields. Records come from makeRecord with
 * default Fields changed per case. Only the direction of a result is checked, so sign folds every
 * value to -1, 0 or 1. Damaged auxiliary data is expected to raise RuntimeError naming which of
 * the two records held it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BamCompare.h"
#include "readdata/bam/BamTestRecords.h"

using namespace bamtest;

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

// The expected orders show tid and mtid -1 sorting after every contig, as an unsigned comparison
// would. They also show INT_MAX sorting after -1 without overflow, strand deciding before name,
// and names deciding only when position and strand tie.
TEST(BamCompare, CoreOrder) {
    struct Case {
        const char* what;
        std::function<void(Fields&, Fields&)> change;
        // When true, the contig is left out, so a tid -1 read at position 5 sorts by position
        // ahead of b.
        bool skipContig;
        // Flag bits to ignore, combined in the same argument with options such as BAM_CMP_NO_ISIZE
        // and BAM_CMP_NO_BIN that drop a whole field.
        uint32_t mask;
        int want;
    };
    // clang-format off
    const Case cases[] = {
        {"equal", [](Fields&, Fields&) {}, false, 0, 0},
        {"contig", [](Fields& a, Fields& b) { a.tid = 1; b.tid = 2; }, false, 0, -1},
        {"no coordinates after the last contig",
         [](Fields& a, Fields& b) { a.tid = -1; b.tid = 24; }, false, 0, 1},
        {"contig skipped, position decides",
         [](Fields& a, Fields& b) { a.tid = -1; b.tid = 24; a.pos = 5; }, true, 0, -1},
        {"position", [](Fields& a, Fields&) { a.pos = 99; }, false, 0, -1},
        {"extreme positions", [](Fields& a, Fields& b) { a.pos = INT_MAX; b.pos = -1; }, false, 0, 1},
        {"forward before reverse",
         [](Fields& a, Fields& b) { a.flag = 0x10; b.name = "zzz"; }, false, 0, 1},
        {"names at one position and strand",
         [](Fields& a, Fields& b) { a.name = "r1"; b.name = "r2"; }, false, 0, -1},
        {"flag", [](Fields& a, Fields&) { a.flag = 0x400; }, false, 0, 1},
        {"masked flag", [](Fields& a, Fields&) { a.flag = 0x400; }, false, 0x400, 0},
        {"mapq", [](Fields& a, Fields&) { a.mapq = 10; }, false, 0, -1},
        {"mate contig unsigned", [](Fields& a, Fields& b) { a.mtid = -1; b.mtid = 2; }, false, 0, 1},
        {"mate position", [](Fields& a, Fields& b) { a.mpos = 7; b.mpos = 8; }, false, 0, -1},
        {"isize", [](Fields& a, Fields&) { a.isize = 30; }, false, 0, 1},
        {"isize masked", [](Fields& a, Fields&) { a.isize = 30; }, false, BAM_CMP_NO_ISIZE, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fields fa, fb;
        c.change(fa, fb);
        RecordPtr a = makeRecord(fa), b = makeRecord(fb);
        EXPECT_EQ(sign(bam_core_cmp(a.get(), b.get(), c.skipContig, c.mask)), c.want);
        // Swapping the arguments must negate the sign, which also makes an equal pair stay equal
        // both ways.
        EXPECT_EQ(sign(bam_core_cmp(b.get(), a.get(), c.skipContig, c.mask)), -c.want);
    }

    // Equal in every core field but bin.
    RecordPtr a = makeRecord(Fields()), b = makeRecord(Fields());
    // A bin one higher must make a sort first while bins are compared, and tie once BAM_CMP_NO_BIN
    // drops the field.
    b->bin = uint16_t(a->bin + 1);
    EXPECT_LT(bam_core_cmp(a.get(), b.get(), false, 0), 0);
    EXPECT_EQ(bam_core_cmp(a.get(), b.get(), false, BAM_CMP_NO_BIN), 0);
}

TEST(BamCompare, ReadDataLevels) {
    Fields base;
    base.seq = "ACGTACGTAC";
    base.qual = "IIIIIIIIII";
    base.cigar = "10M";
    Fields eqx = base;
    eqx.cigar = "4=1X5=";
    Fields otherBase = eqx;
    otherBase.seq = "ACGTTCGTAC";
    Fields otherQual = base;
    otherQual.qual = "IIIII#IIII";
    RecordPtr a = makeRecord(base), b = makeRecord(eqx), c = makeRecord(otherBase),
              d = makeRecord(otherQual);

    // 99 is a sentinel, so the check below proves bam_record_diff wrote the core result through
    // the pointer.
    int core = 99;
    EXPECT_EQ(bam_record_diff(a.get(), b.get(), 0, nullptr, &core, false, 0), 0);
    EXPECT_EQ(core, 0);
    // Level 0 ignored the CIGAR difference between 10M and 4=1X5=; level 1 sees it, and also sees
    // one changed quality.
    EXPECT_NE(bam_record_diff(a.get(), b.get(), 1, nullptr, nullptr, false, 0), 0);
    EXPECT_NE(bam_record_diff(a.get(), d.get(), 1, nullptr, nullptr, false, 0), 0);
    // BAM_CMP_NORMAL_CIGAR lets 10M match 4=1X5=, but a changed base or quality must still count.
    EXPECT_EQ(bam_record_diff(a.get(), b.get(), 1, nullptr, nullptr, false, BAM_CMP_NORMAL_CIGAR),
              0);
    EXPECT_NE(bam_record_diff(a.get(), c.get(), 1, nullptr, nullptr, false, BAM_CMP_NORMAL_CIGAR),
              0);
    EXPECT_NE(bam_record_diff(a.get(), d.get(), 1, nullptr, nullptr, false, BAM_CMP_NORMAL_CIGAR),
              0);

    // A core difference wins and is reported through the out pointer.
    Fields later = base;
    later.pos = 500;
    RecordPtr e = makeRecord(later);
    // Even at level 5 the later position decides first, so both the return value and the core
    // result are negative.
    EXPECT_LT(bam_record_diff(a.get(), e.get(), 5, nullptr, &core, false, 0), 0);
    EXPECT_LT(core, 0);
}

TEST(BamCompare, AuxiliaryLevels) {
    // Only aux differs from the default Fields, so every diff below turns on auxiliary data alone.
    auto withAux = [](const Aux& aux) {
        Fields f;
        f.aux = aux.data();
        return makeRecord(f);
    };
    RecordPtr noRg = withAux(Aux().num("NM", 'i', int32_t(1)));
    RecordPtr rg = withAux(Aux().str("RG", 'Z', "g1").num("NM", 'i', int32_t(1)));
    RecordPtr rgOtherNm = withAux(Aux().str("RG", 'Z', "g1").num("NM", 'c', int8_t(-4)));
    RecordPtr reordered = withAux(Aux().num("NM", 'i', int32_t(1)).str("RG", 'Z', "g1"));
    RecordPtr otherRg = withAux(Aux().str("RG", 'Z', "g2").num("NM", 'i', int32_t(1)));
    RecordPtr extra =
        withAux(Aux().str("RG", 'Z', "g1").num("NM", 'i', int32_t(1)).num("XA", 'A', 'q'));
    const std::vector<std::string> rgOnly = {"RG"};

    auto diff = [](const RecordPtr& a, const RecordPtr& b, int level,
                   const std::vector<std::string>* tags) {
        return sign(bam_record_diff(a.get(), b.get(), level, tags, nullptr, false, 0));
    };
    // Listed tags only, in list order.
    EXPECT_EQ(diff(noRg, rg, 2, &rgOnly), -1);
    EXPECT_EQ(diff(rg, rgOtherNm, 2, &rgOnly), 0);
    // Level 3 compares the RG values themselves: "g1" sorts before "g2".
    EXPECT_EQ(diff(rg, otherRg, 3, &rgOnly), -1);
    const std::vector<std::string> nmOnly = {"NM"};
    EXPECT_EQ(diff(rgOtherNm, rg, 2, &nmOnly), -1);  // integers compare by value, not type
    // Without a list, and from level 5 on: raw bytes.
    EXPECT_NE(diff(rg, reordered, 2, nullptr), 0);
    EXPECT_NE(diff(rg, reordered, 5, nullptr), 0);
    // Level 4: fields as sets, the listed tag left out.
    EXPECT_EQ(diff(rg, reordered, 4, nullptr), 0);
    EXPECT_EQ(diff(rg, otherRg, 4, &rgOnly), 0);
    // Without a list, RG takes part in the set comparison, so g1 against g2 decides.
    EXPECT_EQ(diff(rg, otherRg, 4, nullptr), -1);
    // RG is left out, so NM decides: 1 is greater than -4, whatever the stored types.
    EXPECT_EQ(diff(rg, rgOtherNm, 4, &rgOnly), 1);
    // The extra XA field puts the record lacking it first, as a missing listed tag did at level 2.
    EXPECT_EQ(diff(rg, extra, 4, &rgOnly), -1);

    // Values of different classes order by class: an integer before a string.
    RecordPtr nmText = withAux(Aux().str("RG", 'Z', "g1").str("NM", 'Z', "1"));
    EXPECT_EQ(diff(rg, nmText, 4, nullptr), -1);
}

TEST(BamCompare, ShortBaseQualityFieldIsReportedAsCorrupt) {
    auto withBi = [](const std::string& bi) {
        Fields f;  // 10 bases
        f.aux = Aux().str("BI", 'Z', bi).data();
        return makeRecord(f);
    };
    // Default Fields carry ten bases, so a four-character BI string is shorter than the sequence,
    // and comparing by BI is expected to throw.
    RecordPtr good = withBi("ABCDEFGHIJ"), shortBi = withBi("ABCD");
    const std::vector<std::string> tags = {"BI"};
    EXPECT_EQ(bam_record_diff(good.get(), good.get(), 2, &tags, nullptr, false, 0), 0);
    // The message must name the record holding the short field: first at level 2, and second at
    // level 3, where the damaged record is passed second.
    try {
        bam_record_diff(shortBi.get(), good.get(), 2, &tags, nullptr, false, 0);
        FAIL() << "no exception";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(
            e.what(),
            "Error: Corrupted aux data for tag BI in the first bam file, read name read1\n");
    }
    try {
        bam_record_diff(good.get(), shortBi.get(), 3, &tags, nullptr, false, 0);
        FAIL() << "no exception";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(
            e.what(),
            "Error: Corrupted aux data for tag BI in the second bam file, read name read1\n");
    }
}
