/*
 * Tests the record helpers: bin numbers for regions, building a record field by field, 4-bit base
 * codes, template length and mate-flag syncing, removal of back (B) CIGAR operations, text
 * formatting, and cloning or copying into an existing record. Records come from makeRecord with
 * test Fields, whose defaults include the name "read1", position 100, CIGAR 10M and ten bases. The
 * local helpers decode packed bases and qualities, and run the formatter against a
 * sentinel-guarded buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/bam/BamBases.h"
#include "readdata/bam/BamCompare.h"
#include "readdata/bam/BamFormat.h"
#include "readdata/bam/BamRecordCodec.h"
#include "readdata/bam/BamTestRecords.h"

using namespace bamtest;

namespace {

// Decodes the packed 4-bit sequence into letters, one per base, without reverse-complementing.
std::string bases(const BamRecord* b) {
    std::string s(size_t(b->l_qseq), '?');
    bam_seq_to_text(b->l_qseq, bam_seq(b), s.data(), false);
    return s;
}

std::vector<int> quals(const BamRecord* b) {
    return std::vector<int>(bam_qual(b), bam_qual(b) + b->l_qseq);
}

// The buffer has one extra byte preset to '#'. The formatter must NUL-terminate within size,
// return the length it wrote, and leave byte size untouched.
std::string line(const BamRecord* b, int mode, size_t size = 8192) {
    static const char* const names[] = {"chr1", "chr2"};
    std::vector<char> buf(size + 1, '#');
    int n = bam_format_line(b, buf.data(), size, mode, names, 2);
    EXPECT_EQ(size_t(n), strlen(buf.data()));
    EXPECT_EQ(buf[size], '#');  // nothing past the given size
    return buf.data();
}

}  // namespace

// Bins follow the BAI levels: 4681 plus beg>>14 when both ends share a 16 kb window, then 585, 73,
// 9, 1 and 0 for 128 kb, 1 Mb, 8 Mb and 64 Mb windows. For example, 0..131073 ends one past
// 131072, so beg>>17 and (end-1)>>17 differ and the region drops to the 1 Mb level, bin 73.
TEST(BamRecordOps, BinOfRegion) {
    struct Case {
        int64_t beg, end;
        int bin;
    };
    const Case cases[] = {
        {0, 1, 4681},
        {16383, 16384, 4681},
        {16384, 16385, 4682},
        {16383, 16385, 585},  // crosses a 16 kb window
        {0, 131072, 585},
        {0, 131073, 73},
        {1048575, 1048577, 9},
        {8388607, 8388609, 1},
        {0, 1 << 26, 1},
        {67108863, 67108865, 0},
        {200000000, 200000001, 4681 + (200000000 >> 14)},
        {-1, 0, 4680},  // no coordinates, as samtools stores it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bam_reg2bin(c.beg, c.end), c.bin) << c.beg << "-" << c.end;
    }
}

// The CIGAR spans 3+2+4=9 reference bases, so 16383..16392 crosses the first 16 kb window and
// lands in bin 585. The data holds a 7-byte name, 4 ops of 16 bytes, 5 packed bytes for 9 bases, 9
// qualities and 5 bytes for RG:Z:g.
TEST(BamRecordOps, SetFieldsLaysOutTheData) {
    Fields f;
    f.name = "pair/1";
    f.flag = 0x63;
    f.tid = 1;
    f.pos = 16383;
    f.cigar = "2S3M2D4M";
    f.mtid = 1;
    f.mpos = 400;
    f.isize = 320;
    f.seq = "acgTNx=RY";  // 9 bases: lower case, an unknown letter, '='
    f.qual = "!+5?I#$%&";
    f.aux = Aux().str("RG", 'Z', "g").data();
    RecordPtr b = makeRecord(f);
    EXPECT_STREQ(bam_qname(b.get()), "pair/1");
    EXPECT_EQ(b->l_qname, 7);
    EXPECT_EQ(cigarText(b.get()), "2S3M2D4M");
    EXPECT_EQ(b->bin, 585);  // 16383 .. 16392 crosses a window
    EXPECT_EQ(bases(b.get()), "ACGTNN=RY");
    EXPECT_EQ(bam_seq(b.get())[4] & 0xF, 0);  // the spare nibble of an odd length
    // Qualities are stored as the text minus 33, so '!' becomes 0, '+' 10, '5' 20, '?' 30 and 'I'
    // 40.
    EXPECT_EQ(quals(b.get()), (std::vector<int>{0, 10, 20, 30, 40, 2, 3, 4, 5}));
    EXPECT_EQ(b->data_len, 7 + 16 + 5 + 9 + 5);
    EXPECT_EQ(b->l_aux, 5);
    EXPECT_EQ(b->end, 0);
    EXPECT_EQ(bam_end_pos(b.get()), 16383 + 9);
    char why[200];
    EXPECT_TRUE(bam_validate(b.get(), why, sizeof why)) << why;

    // No qualities: all 0xFF. A name that does not fit the 8-bit length is refused whole.
    f.qual.clear();
    RecordPtr noQual = makeRecord(f);
    EXPECT_EQ(quals(noQual.get()), std::vector<int>(9, 0xFF));
    std::string longName(255, 'n');
    const std::vector<uint8_t> before(b->data, b->data + b->data_len);
    // A 255-character name plus its NUL needs 256, one more than l_qname holds. The call returns
    // -1, and the comparison below shows the record's data was left unchanged.
    EXPECT_EQ(bam_set_fields(b.get(), longName.c_str(), 255, 0, 0, 0, 1, 0, 0, nullptr, -1, -1, 0,
                             1, "A", nullptr, 0, nullptr),
              -1);
    EXPECT_EQ(std::vector<uint8_t>(b->data, b->data + b->data_len), before);
}

// Packed bytes hold two codes, high nibble first: 0x12 is A,C, 0x48 is G,T, 0xF6 is N,S and 0x90
// is W plus a spare 0. With reverse set, the first five bases ACGTN come out as NACGT.
TEST(BamRecordOps, BaseCodes) {
    // A C G T N, then S and W, which are their own complements.
    const uint8_t packed[] = {0x12, 0x48, 0xF6, 0x90};
    char out[8] = {};
    bam_seq_to_text(5, packed, out, true);
    EXPECT_EQ(std::string(out, 5), "NACGT");
    bam_seq_to_text(7, packed, out, false);
    EXPECT_EQ(std::string(out, 7), "ACGTNSW");
    bam_seq_to_text(2, packed + 2, out, true);
    EXPECT_EQ(std::string(out, 2), "SN");

    const std::string all = "=ACMGRSVTWYHKDBN";
    uint8_t seq[8];
    bam_text_to_seq(16, seq, all.c_str(), false);
    char back[16];
    bam_seq_to_text(16, seq, back, false);
    EXPECT_EQ(std::string(back, 16), all);
    bam_text_to_seq(16, seq, all.c_str(), true);
    bam_seq_to_text(16, seq, back, false);
    EXPECT_EQ(std::string(back, 16), "NVHMDRWABSYCKGT=");  // reverse complement
    // Reversed, "aux" reads x,u,a. Both x and u pack as 15 (N) and a complements to T (8), giving
    // 0xFF then 0x80.
    bam_text_to_seq(3, seq, "aux", true);                  // x and u are not base letters
    EXPECT_EQ(seq[0], 0xFF);
    EXPECT_EQ(seq[1], 0x80);
}

// From the cases, each read's 5' end is pos for forward reads and end-1 for reverse ones. The
// length is the mate's 5' end minus the read's, plus one, negated when the mate lies upstream. For
// example, 100 against 299 gives 200. A different contig, an unmapped read or an unmapped mate
// gives 0, and so do equal 5' ends.
TEST(BamRecordOps, TemplateLengthAndMateFlags) {
    struct Case {
        int32_t tid1;
        uint32_t flag1;
        int32_t pos1, end1, tid2;
        uint32_t flag2;
        int32_t pos2, end2, want;
    };
    const Case cases[] = {
        {0, 0x0, 100, 150, 0, 0x10, 200, 300, 200},
        {0, 0x10, 200, 300, 0, 0x0, 100, 150, -200},
        {0, 0x0, 100, 150, 0, 0x0, 150, 200, 51},
        {0, 0x10, 100, 150, 0, 0x0, 149, 200, 0},  // same 5' position
        {0, 0x0, 100, 150, 1, 0x10, 200, 300, 0},
        {0, 0x4, 100, 150, 0, 0x10, 200, 300, 0},
        {0, 0x0, 100, 150, 0, 0x14, 200, 300, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            bam_template_length(c.tid1, c.flag1, c.pos1, c.end1, c.tid2, c.flag2, c.pos2, c.end2),
            c.want);
    }
    Fields f1, f2;
    f1.cigar = "5S5M";
    f2.pos = 200;
    f2.flag = 0x10;
    f2.seq = std::string(100, 'A');
    f2.cigar = "50M50D50M";  // ends at 350
    RecordPtr r1 = makeRecord(f1), r2 = makeRecord(f2);
    // r1 is forward at 100, and r2 is reverse on 200..350 with its 5' end at 349, so the length is
    // 349-100+1=250.
    EXPECT_EQ(bam_pair_template_length(r1.get(), r2.get()), 250);
    EXPECT_EQ(bam_pair_template_length(r2.get(), r1.get()), -250);

    struct Sync {
        uint32_t read, mate, wantRead, wantMate;
    };
    const Sync syncs[] = {
        {0x4 | 0x10, 0x0, 0x14, 0x28},
        {0x28, 0x0, 0x0, 0x0},  // stale mate bits are cleared
        {0x10001, 0x10 | 0x4 | 0x40, 0x10029, 0x54},
    };
    // The syncs show that each read gains 0x20 when its mate has 0x10 and 0x8 when its mate has
    // 0x4. Those two bits are cleared otherwise, and other bits such as 0x1, 0x40 and 0x10000 pass
    // through.
    for (const Sync& s : syncs) {
        uint32_t read = s.read, mate = s.mate;
        bam_sync_mate_flags(&read, &mate);
        EXPECT_EQ(read, s.wantRead);
        EXPECT_EQ(mate, s.wantMate);
    }
}

TEST(BamRecordOps, RemoveBackOperationsMergesTheOverlap) {
    Fields f;
    f.cigar = "10M3B5M";
    f.seq =
        "ACGTACGTAC"
        "GTCCA";
    // Overlap at read positions 7..9: T(20) vs G(25), A(40) vs T(10), C(30) vs C(35).
    f.qual = std::string("???????5I?") + ":+D??";
    f.aux = Aux().num("NM", 'i', int32_t(2)).data();
    RecordPtr b = makeRecord(f);
    // 10M3B5M steps back 3 bases, so read bases 10..12 realign onto 7..9 and the CIGAR collapses
    // to 10+5-3=12M. Where the bases differ, the higher-quality one wins with the quality
    // difference: G with 25-20=5 and A with 40-10=30. For the agreeing C the result is 35.
    ASSERT_EQ(bam_remove_back_ops(b.get()), 0);
    EXPECT_EQ(cigarText(b.get()), "12M");
    EXPECT_EQ(bases(b.get()),
              "ACGTACG"
              "GAC"
              "CA");
    EXPECT_EQ(quals(b.get()), (std::vector<int>{30, 30, 30, 30, 30, 30, 30, 5, 30, 35, 30, 30}));
    EXPECT_EQ(bam_aux_as_int(bam_aux_find(b.get(), "NM")), 2);
    // The end is position 100 plus the 12 aligned bases, and the unmapped bit stays clear on
    // success.
    EXPECT_EQ(bam_end_pos(b.get()), 112);
    EXPECT_EQ(b->flag & 0x4, 0);
}

TEST(BamRecordOps, RemoveBackOperationsKeepsTheReferenceEnd) {
    const char* cigars[] = {"10M3B5M", "5M2I3B5M",   "5M2D3M4B5M", "5S10M3B5M5S",
                            "10M3B",   "4M2B4M2B6M", "8M8B8M"};
    for (const char* cigarText_ : cigars) {
        SCOPED_TRACE(cigarText_);
        Fields f;
        f.cigar = cigarText_;
        std::vector<uint32_t> words = parseCigar(cigarText_);
        BamRecord probe{};
        probe.n_cigar = uint16_t(words.size());
        // A probe record with only n_cigar set lets bam_cigar_qlen size the sequence so it exactly
        // matches each CIGAR.
        f.seq = std::string(size_t(bam_cigar_qlen(&probe, words.data())), 'C');
        f.aux = Aux().str("RG", 'Z', "g").data();
        RecordPtr b = makeRecord(f);
        int64_t end = bam_ref_end(b.get(), bam_cigar(b.get()));
        ASSERT_EQ(bam_remove_back_ops(b.get()), 0);
        EXPECT_EQ(cigarText(b.get()).find('B'), std::string::npos) << cigarText(b.get());
        EXPECT_EQ(bam_cigar_qlen(b.get(), bam_cigar(b.get())), b->l_qseq);
        EXPECT_EQ(bam_ref_end(b.get(), bam_cigar(b.get())), end);
        EXPECT_EQ(quals(b.get())[0], 0xFF);  // still a record without qualities
        char why[200];
        EXPECT_TRUE(bam_validate(b.get(), why, sizeof why)) << why;
        EXPECT_STREQ(bam_aux_as_string(bam_aux_find(b.get(), "RG")), "g");
    }
}

TEST(BamRecordOps, RemoveBackOperationsRefusesWhatCannotBeUndone) {
    // These are a back step at the very start, a back step of 10 after only 5 aligned bases, and a
    // CIGAR needing 10+9=19 read bases for 15.
    for (const char* cigar : {"3B10M", "5M10B5M", "10M3B9M"}) {  // the last reads 19 of 15 bases
        SCOPED_TRACE(cigar);
        Fields f;
        f.cigar = cigar;
        f.seq = std::string(15, 'G');
        RecordPtr b = makeRecord(f);
        const std::vector<uint8_t> before(b->data, b->data + b->data_len);
        // On refusal the call returns -1 and marks the read unmapped (0x4) but leaves its data
        // bytes as they were.
        EXPECT_EQ(bam_remove_back_ops(b.get()), -1);
        EXPECT_EQ(b->flag & 0x4, 0x4);
        EXPECT_EQ(std::vector<uint8_t>(b->data, b->data + b->data_len), before);
    }
    Fields unmapped;
    unmapped.flag = 0x4;
    unmapped.cigar = "3B10M";
    RecordPtr b = makeRecord(unmapped);
    // An already unmapped record is accepted as is: 0 is returned and its B operation stays.
    EXPECT_EQ(bam_remove_back_ops(b.get()), 0);
    EXPECT_EQ(cigarText(b.get()), "3B10M");
}

// Mode 0 prints a space-separated summary with 1-based start 101 and end 106 (101 plus 5 aligned
// bases). Mode 1 prints SAM columns with "=" for a mate on the same contig, and mode 2 adds the
// auxiliary fields.
TEST(BamRecordOps, FormatLine) {
    Fields f;
    f.flag = 99;
    f.cigar = "5S5M";
    f.mtid = 0;
    f.mpos = 200;
    f.isize = 150;
    f.qual = "IIIII#####";
    f.aux = Aux().num("NM", 'C', uint8_t(1)).str("RG", 'Z', "g").data();
    RecordPtr b = makeRecord(f);
    EXPECT_EQ(line(b.get(), 0), "chr1 101 106 99 read1 60 chr1 201 150");
    const std::string sam = "read1\t99\tchr1\t101\t60\t5S5M\t=\t201\t150\tACGTACGTAC\tIIIII#####";
    EXPECT_EQ(line(b.get(), 1), sam);
    EXPECT_EQ(line(b.get(), 2), sam + "\tNM:i:1\tRG:Z:g");
    // A bin that disagrees with the one computed for the record is flagged at the end of a mode-2
    // line.
    b->bin = 7;
    EXPECT_EQ(line(b.get(), 2), sam + "\tNM:i:1\tRG:Z:g\tbin=7(!)");
    // A smaller buffer keeps the first size-1 characters of the full line. A size of 0 writes
    // nothing at all and returns 0.
    for (size_t size : {size_t(1), size_t(20), sam.size(), sam.size() + 8}) {
        EXPECT_EQ(line(b.get(), 2, size), (sam + "\tNM:i:1\tRG:Z:g").substr(0, size - 1));
    }
    char none = '#';
    EXPECT_EQ(bam_format_line(b.get(), &none, 0, 2, nullptr, 0), 0);
    EXPECT_EQ(none, '#');

    Fields other;
    other.tid = 5;
    other.mtid = -1;
    other.cigar = "*";
    RecordPtr o = makeRecord(other);
    // tid 5 is past the two given names, so it prints as INVALID_TID. With no qualities, the
    // quality column prints "*".
    EXPECT_EQ(line(o.get(), 1), "read1\t0\tINVALID_TID\t101\t60\t*\t*\t0\t0\tACGTACGTAC\t*");

    Fields longRead;
    longRead.seq = std::string(3000, 'A');
    RecordPtr l = makeRecord(longRead);
    // At 3000 bases the CIGAR, sequence and quality columns are each replaced by "..." while the
    // other columns stay.
    EXPECT_EQ(line(l.get(), 2), "read1\t0\tchr1\t101\t60\t...\t*\t0\t0\t...\t...");

    char header[80];
    bam_format_header_line(header, sizeof header, 1);
    EXPECT_STREQ(header, "#qname flag tid pos qual cigar mtid mpos isize bases quals");
    bam_format_header_line(header, sizeof header, 0);
    EXPECT_STREQ(header, "#tid pos end flag qname qual mtid mpos isize");
}

TEST(BamRecordOps, CloneAndCopyInto) {
    Fields f;
    f.aux = Aux().str("RG", 'Z', "group").data();
    RecordPtr src = makeRecord(f);
    src->end = 110;
    const std::vector<uint8_t> data(src->data, src->data + src->data_len);

    // The clone gets its own buffer sized exactly to data_len, while l_aux is copied and end is
    // reset.
    RecordPtr clone(bam_clone(src.get()));
    EXPECT_NE(clone->data, src->data);
    EXPECT_EQ(std::vector<uint8_t>(clone->data, clone->data + clone->data_len), data);
    EXPECT_EQ(clone->m_data, src->data_len);
    EXPECT_EQ(clone->end, 0);  // recomputed on use
    EXPECT_EQ(clone->l_aux, src->l_aux);

    RecordPtr small(bam_alloc());  // no buffer yet: grows to a power of two
    // The source has 34 data bytes (6 name, 4 CIGAR, 5 bases, 10 qualities, 9 aux), so the empty
    // record grows to 64. Unlike bam_clone, bam_copy_into keeps end.
    ASSERT_EQ(bam_copy_into(small.get(), src.get()), small.get());
    EXPECT_EQ(small->m_data, 64);
    EXPECT_EQ(small->end, 110);
    EXPECT_EQ(std::vector<uint8_t>(small->data, small->data + small->data_len), data);
    EXPECT_EQ(bam_core_cmp(small.get(), src.get(), false, 0), 0);

    Fields bigFields;
    bigFields.seq = std::string(500, 'A');
    RecordPtr big = makeRecord(bigFields);
    const uint8_t* buffer = big->data;
    // The 500-base record already has a buffer of 1024, which is large enough, so the copy reuses
    // it without reallocating.
    bam_copy_into(big.get(), src.get());
    EXPECT_EQ(big->data, buffer);  // a large enough buffer is kept
    EXPECT_EQ(big->m_data, 1024);
    EXPECT_EQ(std::string(bam_qname(big.get())), "read1");
}
