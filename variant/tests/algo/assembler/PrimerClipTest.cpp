// Clipping primer bases out of records: quality masking, soft and hard clips, reads wholly
// inside a primer, and the auxiliary fields that follow the bases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/assembler/PrimerClip.h"
#include "algo/assembler/PrimerTestSupport.h"
#include "algo/assembler/ReadLite.h"
#include "readdata/bam/BamBases.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/reads/ReadTestReads.h"

namespace {

using bamtest::RecordPtr;

// Places the primers 20 bases on each side of the insert. pcrStart is clamped to 0 because the
// unsigned subtraction would wrap below 20. The index 12 comes back in the records' amplicon tag
// as "12".
Amplicon amplicon(uint32_t insertStart, uint32_t insertEnd) {
    Amplicon a;
    a.contig = "chr1";
    a.pcrStart = insertStart < 20 ? 0 : insertStart - 20;
    a.pcrEnd = insertEnd + 20;
    a.insertStart = insertStart;
    a.insertEnd = insertEnd;
    a.index = 12;
    return a;
}

// Decodes the record's packed bases into l_qseq characters.
std::string basesOf(const BamRecord* b) {
    std::string s(size_t(b->l_qseq), '?');
    bam_seq_to_text(b->l_qseq, bam_seq(b), s.data(), false);
    return s;
}

std::string auxText(const BamRecord* b, const char* tag) {
    const char* text = bam_aux_as_string(bam_aux_find(b, tag));
    return text ? text : "<none>";
}

// Prints qualities as Phred+33. The unchanged quality 40 prints as 'I', and the lowered quality 2
// (from trim_base_qual=2) prints as '#'.
std::string qualsOf(const BamRecord* b) {
    std::string s;
    for (int i = 0; i < b->l_qseq; ++i) s += char(bam_qual(b)[i] + 33);
    return s;
}

// Trims a read built from the fields and returns its record.
RecordPtr trim(TrimPrimer& trimmer, const bamtest::Fields& f, const Amplicon& a, int mode,
               int method) {
    // Builds a read from the fields, converts it to a BAM record, and trims that record in place,
    // with the read seen through ReadLiteOnRead.
    std::unique_ptr<BAMRead> read = readtest::makeRead(f);
    RecordPtr record(bam_alloc());
    read->toBam(record.get());
    bam1_trim(trimmer, a, ReadLiteOnRead(*read), record.get(), mode, method);
    return record;
}

TEST(PrimerClipTest, PrimerBasesAreMaskedOrClipped) {
    auto trimmer = primertest::makeTrimmer("a.bed", "trim_base_qual=2,calc_stat=0");
    constexpr int low = kPrimerClipLowBaseQual, soft = kPrimerClipSoft, hard = kPrimerClipHard;
    struct Case {
        const char* what;
        uint32_t insertStart, insertEnd;
        int mode, method;
        int32_t pos;
        const char* cigar;
        int32_t bases;          // when the CIGAR disagrees with the bases; 0: as the CIGAR reads
        const char* wantCigar;  // "*": unmapped
        int32_t wantPos;
        int32_t keptFrom, keptTo;   // the original bases the record keeps
        int32_t lowFront, lowBack;  // qualities lowered at each end
    };
    // Worked case, "left primer, soft": a 100M read at 100 with the insert from 120 has bases
    // 100..119 in the primer, giving 20S80M at 120. With hard clipping the record keeps only bases
    // 20..99; with low_bq the CIGAR stays and 20 qualities are lowered. "deletion inside the
    // primer": 5M covers 110..114, 2D covers 115..116, and 3 more bases 117..119 lie in the
    // primer, giving 8S90M. "clip reaching below 0": 73M remains from 20, and the 17 bases 3..19
    // plus the 10 clipped bases make 27S. Mode 1 trims only the left primer, as the two "by mode"
    // cases show.
    const Case cases[] = {
        {"left primer, soft", 120, 280, 3, soft, 100, "100M", 0, "20S80M", 120, 0, 100, 0, 0},
        {"left primer, hard", 120, 280, 3, hard, 100, "100M", 0, "20H80M", 120, 20, 100, 0, 0},
        {"left primer, low_bq", 120, 280, 3, low, 100, "100M", 0, "100M", 100, 0, 100, 20, 0},
        {"leading soft clip counts as aligned", 120, 280, 3, soft, 105, "5S95M", 0, "20S80M", 120,
         0, 100, 0, 0},
        {"deletion inside the primer", 120, 280, 3, soft, 110, "5M2D93M", 0, "8S90M", 120, 0, 98, 0,
         0},
        {"insertion inside the primer", 115, 280, 3, soft, 110, "3M2I95M", 0, "7S93M", 115, 0, 100,
         0, 0},
        {"both primers, hard", 120, 190, 3, hard, 100, "100M", 0, "20H70M10H", 120, 20, 90, 0, 0},
        {"both primers, low_bq", 120, 190, 3, low, 100, "100M", 0, "100M", 100, 0, 100, 20, 10},
        {"right primer only by mode", 120, 280, 1, soft, 200, "100M", 0, "100M", 200, 0, 100, 0, 0},
        {"right primer", 120, 280, 3, soft, 200, "100M", 0, "80M20S", 200, 0, 100, 0, 0},
        {"left only by mode", 120, 190, 1, soft, 100, "100M", 0, "20S80M", 120, 0, 100, 0, 0},
        {"leading hard clip replaced", 120, 280, 3, soft, 100, "5H100M", 0, "20S80M", 120, 0, 100,
         0, 0},
        {"leading hard clip replaced, hard", 120, 280, 3, hard, 100, "5H100M", 0, "20H80M", 120, 20,
         100, 0, 0},
        {"trailing deletion dropped", 120, 280, 3, soft, 100, "100M2D", 0, "20S80M", 120, 0, 100, 0,
         0},
        {"wholly inside the primer, soft", 120, 280, 3, soft, 100, "15M", 0, "*", 100, 0, 15, 0, 0},
        {"wholly inside the primer, hard", 120, 280, 3, hard, 100, "15M", 0, "*", 100, 0, 15, 0, 0},
        {"wholly inside the primer, low_bq", 120, 280, 3, low, 100, "15M", 0, "15M", 100, 0, 15, 15,
         0},
        {"all primer by count", 120, 280, 3, soft, 100, "5M10I", 0, "*", 100, 0, 15, 0, 0},
        {"no aligned operation left", 120, 280, 1, soft, 100, "20M10S", 0, "*", 100, 0, 30, 0, 0},
        // Read start minus its clip lies before position 0.
        {"clip reaching below 0", 20, 180, 3, soft, 3, "10S90M", 0, "27S73M", 20, 0, 100, 0, 0},
        // A CIGAR reading more bases than the record has must not write past them.
        {"CIGAR longer than the bases, low_bq", 120, 280, 3, low, 100, "300M", 50, "300M", 100, 0,
         50, 20, 30},
        {"CIGAR longer than the bases, soft", 120, 280, 3, soft, 100, "300M", 50, "*", 100, 0, 50,
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bamtest::Fields f = readtest::fields(c.cigar, c.pos);
        // Truncating the sequence and qualities to the given count leaves a CIGAR that reads more
        // bases than the record holds.
        if (c.bases) {
            f.seq = f.seq.substr(0, size_t(c.bases));
            f.qual = f.qual.substr(0, size_t(c.bases));
        }
        f.mapq = 60;
        // The read is paired (0x1), properly paired (0x2) and has its mate reversed (0x20).
        f.flag = 0x1 | 0x2 | 0x20;
        // Keeps the untrimmed bases so that the kept range can be cut from them.
        const std::string bases = f.seq;
        RecordPtr r = trim(*trimmer, f, amplicon(c.insertStart, c.insertEnd), c.mode, c.method);
        EXPECT_EQ(auxText(r.get(), "ZA"), "12");
        // For example, "both primers, low_bq" expects 20 '#', then 70 'I', then 10 '#'.
        const std::string keptQuals =
            std::string(size_t(c.lowFront), '#') +
            std::string(size_t(c.keptTo - c.keptFrom - c.lowFront - c.lowBack), 'I') +
            std::string(size_t(c.lowBack), '#');
        EXPECT_EQ(basesOf(r.get()),
                  bases.substr(size_t(c.keptFrom), size_t(c.keptTo - c.keptFrom)));
        EXPECT_EQ(qualsOf(r.get()), keptQuals);
        EXPECT_EQ(r->pos, c.wantPos);
        // A read left with no aligned bases becomes unmapped. It loses its CIGAR, 0x2 is replaced
        // by 0x4, mapq drops to 0, and pos is kept. Its bin is the BAM binning scheme's
        // finest-level bin for a one-base span at pos, 4681 + (pos >> 14).
        if (std::string(c.wantCigar) == "*") {
            EXPECT_EQ(r->n_cigar, 0);
            EXPECT_EQ(r->flag, 0x1 | 0x4 | 0x20);
            EXPECT_EQ(r->mapq, 0);
            EXPECT_EQ(r->bin, 4681 + (c.pos >> 14));
            EXPECT_EQ(r->end, c.pos + 1);
        } else {
            EXPECT_EQ(bamtest::cigarText(r.get()), c.wantCigar);
            EXPECT_EQ(r->flag, 0x1 | 0x2 | 0x20);
            EXPECT_EQ(r->mapq, 60);
            // For a mapped result, the stored end must match the end computed from the new CIGAR,
            // and the bin is recomputed from the new pos and that end.
            const int64_t end = bam_ref_end(r.get(), bam_cigar(r.get()));
            EXPECT_EQ(bam_end_pos(r.get()), end);
            EXPECT_EQ(r->bin, bam_reg2bin(r->pos, end));
        }
    }
}

TEST(PrimerClipTest, AuxiliaryFieldsFollowTheClip) {
    auto trimmer = primertest::makeTrimmer("a.bed", "amplicon_tag=XA,calc_stat=0");
    std::string perBase;
    // The 100 per-base characters differ by position, so hard clipping can be checked as the exact
    // substring kept.
    for (int i = 0; i < 100; ++i) perBase += char('!' + i % 90);
    bamtest::Fields f = readtest::fields("100M", 100);
    f.aux = bamtest::Aux()
                .num("NM", 'C', uint8_t(3))
                .str("XA", 'Z', "old")
                .str("BI", 'Z', perBase)
                .str("BD", 'Z', "")
                .str("OQ", 'Z', perBase)
                .str("RG", 'Z', "grp")
                .data();
    const Amplicon a = amplicon(120, 190);  // qs 20, qt 10

    struct Case {
        int method;
        bool keepsNM;
        std::string perBase;
    };
    // Only low_bq keeps NM. Only hard clipping shortens the per-base tags BI and OQ, to the 70
    // kept bases from offset 20. The empty BD tag stays empty under every method.
    const Case cases[] = {
        {kPrimerClipLowBaseQual, true, perBase},
        {kPrimerClipSoft, false, perBase},
        {kPrimerClipHard, false, perBase.substr(20, 70)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        RecordPtr r = trim(*trimmer, f, a, 3, c.method);
        EXPECT_EQ(bam_aux_find(r.get(), "NM") != nullptr, c.keepsNM);
        EXPECT_EQ(auxText(r.get(), "BI"), c.perBase);
        EXPECT_EQ(auxText(r.get(), "OQ"), c.perBase);
        EXPECT_EQ(auxText(r.get(), "BD"), "");
        EXPECT_EQ(auxText(r.get(), "RG"), "grp");
        // The earlier field of the tag stays, the amplicon's is appended.
        std::vector<uint8_t*> fields;
        bam_aux_list(r.get(), fields);
        std::vector<std::string> tagged;
        // Collects every XA field in order, not only the first, so that both the old value and the
        // appended one are seen.
        for (uint8_t* field : fields)
            if (field[0] == 'X' && field[1] == 'A') tagged.push_back(bam_aux_as_string(field + 2));
        EXPECT_EQ(tagged, (std::vector<std::string>{"old", "12"}));
    }
}

}  // namespace
