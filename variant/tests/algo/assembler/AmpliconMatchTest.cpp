// Matching reads to amplicons: fragment ends, single ends, tolerance bounds, odd records
// whose fragment arithmetic could wrap, and the Smith-Waterman rescue of clipped primers.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "algo/assembler/PrimerClip.h"
#include "algo/assembler/PrimerTestSupport.h"
#include "algo/assembler/ReadLite.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/reads/ReadTestReads.h"

namespace {

// Shape of one test read: SAM flag, contig, 0-based position and CIGAR text, plus mate contig,
// mate position and template length. The mate fields default to -1, -1 and 0 for reads that have
// no mate.
struct ReadShape {
    uint32_t flag;
    int32_t tid;
    int32_t pos;
    const char* cigar;
    int32_t mtid = -1;
    int32_t mpos = -1;
    int32_t isize = 0;
};

// Starts from the default fields for the CIGAR and position. When bases are given, they replace
// the sequence and each base gets quality 'I'. The shape's flag, contig and mate fields then
// overwrite the defaults.
std::unique_ptr<BAMRead> makeRead(const ReadShape& r, const std::string& bases = "") {
    bamtest::Fields f = readtest::fields(r.cigar, r.pos);
    if (!bases.empty()) {
        f.seq = bases;
        f.qual.assign(bases.size(), 'I');
    }
    f.flag = r.flag;
    f.tid = r.tid;
    f.mtid = r.mtid;
    f.mpos = r.mpos;
    f.isize = r.isize;
    return readtest::makeRead(f);
}

// SAM flags: kFwdPair is a paired read whose mate is reversed (0x1|0x20), and kRevPair is a paired
// read that is itself reversed (0x1|0x10).
constexpr uint32_t kFwdPair = 0x1 | 0x20, kRevPair = 0x1 | 0x10;

TEST(AmpliconMatchTest, ReadsMatchTheNearestAmpliconWithinTolerance) {
    primertest::Reference ref;
    std::string err;
    // Each row is contig, PCR start, PCR end, name, score, strand, insert start, insert end. a1
    // and a2 are offset by 3 so a read can sit between them.
    const std::vector<std::string> table = {
        "chr1 100 300 a0 0 + 120 280",
        "chr1 1000 1200 a1 0 + 1020 1180",
        "chr1 1003 1203 a2 0 + 1023 1183",
        "chr1 2000 2200 a3 0 + 2020 2180",
        "chr1 2150 2350 a4 0 + 2170 2330",
        "chr1 0 90 a5 0 + 20 70",
        // Rows reaching the top of the 32-bit range, far beyond the reference.
        "chr1 2147483600 4294967290 a6 0 + 2147483620 4294967270",
        "chr1 0 4294967290 a7 0 + 20 4294967270",
    };
    struct Case {
        const char* what;
        std::string params;
        ReadShape read;
        // The read with pos 102 and 195M ends at 297, so both ends of a0 (100-300) are within 2
        // and 3 bases. The start and end cases show a default tolerance of 5, with start windows
        // [x-5, x+5) and end windows (x-5, x+5]. Sum example: pos 1001 with 200M ends at 1201,
        // which gives 1+1 against a1 and 2+2 against a2, so a1 wins. With 201M both sums are 3,
        // and the earlier index wins.
        int want;  // amplicon index, -1 for none
        int trimMode;
    };
    // Shared by every case that matches on one end of the read instead of the whole fragment.
    const std::string single = "match_mode=0,trim_mode=0";
    const Case cases[] = {
        {"unpaired inside both tolerances", "", {0, 0, 102, "195M"}, 0, 3},
        {"start 6 bases off", "", {0, 0, 94, "203M"}, -1, 3},
        {"ends on the other side of the PCR ends", "", {0, 0, 97, "206M"}, 0, 3},
        {"the smaller sum of distances wins", "", {0, 0, 1001, "200M"}, 1, 3},
        {"the smaller sum of distances wins, other way", "", {0, 0, 1002, "200M"}, 2, 3},
        {"equal sums: the first in the index", "", {0, 0, 1001, "201M"}, 1, 3},
        {"start closer to 0 than the tolerance", "", {0, 0, 2, "86M"}, 5, 3},
        {"contig without amplicons", "", {0, 1, 102, "195M"}, -1, 3},
        {"forward proper pair", "", {kFwdPair, 0, 100, "150M", 0, 150, 200}, 0, 3},
        {"reverse proper pair", "", {kRevPair, 0, 150, "150M", 0, 100, -200}, 0, 3},
        {"mate unmapped: no fragment search",
         "",
         {kFwdPair | 0x8, 0, 100, "150M", 0, 100, 0},
         -1,
         3},
        {"mate unmapped, one end enough",
         "match_mode=0",
         {kFwdPair | 0x8, 0, 100, "150M", 0, 100, 0},
         0,
         3},
        {"mate unmapped, own side trimmed",
         single,
         {kFwdPair | 0x8, 0, 100, "150M", 0, 100, 0},
         0,
         1},
        {"mate on another contig: reverse read's end",
         single,
         {kRevPair, 0, 150, "150M", 1, 100, 0},
         0,
         2},
        {"mates in the same direction are no proper pair",
         single,
         {kFwdPair & ~0x20u, 0, 100, "150M", 0, 150, 200},
         0,
         1},
        {"fragment end off, read start fits",
         single,
         {kFwdPair, 0, 100, "150M", 0, 200, 250},
         0,
         1},
        {"start on one amplicon, end on the next", single, {0, 0, 2000, "350M"}, 3, 1},
        {"start test finds PCR starts from x - tol", single, {0, 0, 105, "145M"}, 0, 1},
        {"start test stops at x + tol", single, {0, 0, 95, "155M"}, -1, 3},
        {"end test finds PCR ends up to x + tol", single, {0, 0, 150, "145M"}, 0, 2},
        {"end test passes over a PCR end at x - tol", single, {0, 0, 150, "155M"}, -1, 3},
        {"tolerance 0: an exact fragment", "align_tol=0", {0, 0, 100, "200M"}, 0, 3},
        {"tolerance 0: no single-end match", "align_tol=0," + single, {0, 0, 100, "150M"}, -1, 3},
        {"unmapped", single, {0x4, 0, 102, "195M"}, -1, 3},
        {"secondary", single, {0x100, 0, 102, "195M"}, -1, 3},
        {"supplementary", single, {0x800, 0, 102, "195M"}, -1, 3},
        // A negative template length must not wrap the fragment end up to a7's end.
        {"fragment end below 0", "", {kFwdPair, 0, 3, "80M", 0, 0, -10}, -1, 3},
        {"fragment end below 0, own start", single, {kFwdPair, 0, 3, "80M", 0, 0, -10}, 5, 1},
        // The search window ends beyond 32 bits and must not wrap to its start.
        {"fragment reaching the top of the 32-bit range",
         "align_tol=100",
         {kFwdPair, 0, 2147483600, "40M", 0, 2147483600, 2147483647},
         6,
         3},
    };
    // One trimmer per parameter string, reused by every later case with the same string. Each
    // matchRead therefore runs on a trimmer that has already matched earlier reads.
    std::map<std::string, std::unique_ptr<TrimPrimer>> trimmers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TrimPrimer>& trimmer = trimmers[c.params];
        if (!trimmer) {
            // calc_stat=0 is always first; any case parameters follow after a comma.
            const std::string params = "calc_stat=0" + (c.params.empty() ? "" : "," + c.params);
            trimmer = primertest::initTrimmer(ref, table, params, err);
        }
        std::unique_ptr<BAMRead> read = makeRead(c.read);
        const AmpliconMatch m = trimmer->matchRead(ReadLiteOnRead(*read));
        EXPECT_EQ(m.amplicon ? m.amplicon->index : -1, c.want);
        if (m.amplicon) {
            EXPECT_EQ(m.trimMode, c.trimMode);
        }
        // None of these reads has a clip, so no rescued insert is recorded, even on a reused
        // trimmer.
        EXPECT_EQ(trimmer->chosenInsert().amplicon, nullptr);
    }
}

TEST(AmpliconMatchTest, ClippedPrimerIsRescuedByAlignment) {
    primertest::Reference ref;
    std::string err;
    const std::vector<std::string> table = {"chr1 1000 1200 r 0 + 1020 1180",
                                            "chr1 3000 3200 s 0 + 3003 3180"};
    const std::string& g = ref.chr1;
    struct Case {
        const char* what;
        std::string params;
        ReadShape read;
        std::string bases;
        int want;
        // Unmatched cases keep these zero defaults; they are never compared because the loop stops
        // before them.
        uint32_t trimStart = 0, trimEnd = 0;
        std::string softCigar = "";  // after soft clipping with the rescued bounds
        int32_t softPos = 0;
    };
    // Amplicon r has 20-base primers at both ends. Amplicon s has only a 3-base left primer
    // (3000-3003), which the "primer shorter than 4" case relies on.
    const std::vector<Case> cases = {
        {"whole left primer clipped",
         "",
         {0, 0, 1020, "20S178M"},
         g.substr(1000, 198),
         0,
         1020,
         1180,
         "20S160M18S",
         1020},
        {"part of the left primer clipped",
         "",
         {0, 0, 1008, "8S190M"},
         g.substr(1000, 198),
         0,
         1008,
         1180,
         "8S172M18S",
         1008},
        {"whole right primer clipped",
         "",
         {0, 0, 1002, "178M20S"},
         g.substr(1002, 198),
         0,
         1020,
         1180,
         "18S160M20S",
         1020},
        {"rescue turned off", "advanced_match=0", {0, 0, 1020, "20S178M"}, g.substr(1000, 198), -1},
        {"clip shorter than 4", "", {0, 0, 1017, "3S178M"}, g.substr(1014, 181), -1},
        {"primer shorter than 4", "", {0, 0, 3010, "10S188M"}, g.substr(3000, 198), -1},
        {"clip unlike the primer",
         "",
         {0, 0, 1020, "20S178M"},
         std::string(20, 'N') + g.substr(1020, 178),
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto trimmer = primertest::initTrimmer(
            ref, table, "calc_stat=0" + (c.params.empty() ? "" : "," + c.params), err);
        std::unique_ptr<BAMRead> read = makeRead(c.read, c.bases);
        const ReadLiteOnRead view(*read);
        const AmpliconMatch m = trimmer->matchRead(view);
        // ASSERT keeps an unexpected match from reading a rescued insert that does not fit the
        // case.
        ASSERT_EQ(m.amplicon ? m.amplicon->index : -1, c.want);
        if (!m.amplicon) continue;
        const RescuedInsert& rescued = trimmer->chosenInsert();
        EXPECT_EQ(rescued.amplicon, m.amplicon);
        // Whole left clip: the 20 clipped bases are the primer 1000-1020, so the insert is
        // 1020-1180. The 178 aligned bases end at 1198, which leaves 160M and 18S on the right.
        EXPECT_EQ(rescued.trimStart, c.trimStart);
        EXPECT_EQ(rescued.trimEnd, c.trimEnd);

        bamtest::RecordPtr record(bam_alloc());
        read->toBam(record.get());
        // The read is written into a BAM record and soft-clipped to the matched amplicon. This
        // checks that the rescued bounds drive the resulting CIGAR and position.
        bam1_trim(*trimmer, *m.amplicon, view, record.get(), m.trimMode, kPrimerClipSoft);
        EXPECT_EQ(bamtest::cigarText(record.get()), c.softCigar);
        EXPECT_EQ(record->pos, c.softPos);
    }
}

}  // namespace
