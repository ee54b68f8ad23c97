// Records written by samtools, read back with our decoder: every field, every auxiliary
// type and the bin must agree with samtools, and rebuilding a record from its fields must
// give samtools' bytes exactly.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/bam/BamBases.h"
#include "readdata/bam/BamFileRecords.h"
#include "readdata/bam/BamRecordCodec.h"
#include "readdata/bam/BamTestRecords.h"
#include "support/TestSupport.h"

using namespace bamtest;

namespace {

using Bytes = std::vector<uint8_t>;

using readtest::inflateFile;

// Copies four bytes at `at` into an int32 in host byte order and moves `at` past them. The caller
// must make sure four bytes remain. BAM stores these fields little-endian, so the value is only
// right on a little-endian host.
int32_t get32(const Bytes& b, size_t& at) {
    int32_t v;
    memcpy(&v, b.data() + at, 4);
    at += 4;
    return v;
}

// The record as samtools view prints it.
std::string samText(const BamRecord* b, const std::vector<std::string>& names) {
    // Unplaced reads have a negative tid, printed as "*". Any other tid indexes the names read
    // from the BAM header.
    auto contig = [&](int32_t tid) { return tid < 0 ? std::string("*") : names[size_t(tid)]; };
    std::ostringstream s;
    // BAM positions are 0-based and SAM is 1-based, so 16379 prints as 16380. An unplaced mate
    // (mpos -1) prints 0. A mate on the read's own contig prints "=", as samtools writes it.
    s << bam_qname(b) << '\t' << b->flag << '\t' << contig(b->tid) << '\t' << b->pos + 1 << '\t'
      << int(b->mapq) << '\t' << (b->n_cigar ? cigarText(b) : "*") << '\t'
      << (b->mtid < 0         ? "*"
          : b->mtid == b->tid ? "="
                              : contig(b->mtid))
      << '\t' << b->mpos + 1 << '\t' << b->isize << '\t';
    // The buffer has one character per base and bam_seq_to_text overwrites every one. A record
    // with no bases leaves it empty, which prints "*".
    std::string seq(size_t(b->l_qseq), '?');
    bam_seq_to_text(b->l_qseq, bam_seq(b), seq.data(), false);
    s << (seq.empty() ? "*" : seq) << '\t';
    // A first quality byte of 0xFF means the record has no qualities, as does a zero-length
    // sequence; both print "*". Otherwise each Phred value is shifted by 33, so 40 prints 'I'.
    if (b->l_qseq == 0 || bam_qual(b)[0] == 0xFF) s << '*';
    for (int i = 0; i < b->l_qseq && bam_qual(b)[0] != 0xFF; ++i) s << char(bam_qual(b)[i] + 33);

    const uint8_t* end = b->data + b->data_len;
    // Each step skips the whole field as bam_aux_field_size measures it. The walk stops at
    // data_len, the end of the record's variable data.
    for (const uint8_t* p = bam_aux(b); p < end; p += bam_aux_field_size(p, end)) {
        // The first two bytes are the tag; `field` points at the type letter that the bam_aux_*
        // accessors read.
        const uint8_t* field = p + 2;
        char number[64];
        s << '\t' << char(p[0]) << char(p[1]) << ':';
        switch (field[0]) {
            case 'A':
                s << "A:" << bam_aux_as_char(field);
                break;
            case 'f':
                // %g gives the shortest form, so 3.5 prints "3.5" and -0.25 prints "-0.25",
                // matching samtools' text for these values.
                snprintf(number, sizeof number, "%g", double(bam_aux_as_float(field)));
                s << "f:" << number;
                break;
            // Z and H fields both hold NUL-terminated text, printed after their own type letter.
            case 'Z':
            case 'H':
                s << char(field[0]) << ':' << bam_aux_as_string(field);
                break;
            // A B field prints its element type, then each element after a comma. An empty array,
            // like "Be:B:i", prints only "B:i".
            case 'B':
                s << "B:" << bam_aux_array_type(field);
                for (uint32_t i = 0; i < bam_aux_array_count(field); ++i) {
                    if (bam_aux_array_type(field) == 'f') {
                        snprintf(number, sizeof number, "%g",
                                 double(bam_aux_array_float(field, i)));
                        s << ',' << number;
                    } else {
                        s << ',' << bam_aux_array_int(field, i);
                    }
                }
                break;
            // The remaining letters are the integer widths. All of them print as "i:", as in the
            // SAM input, whatever width samtools chose to store.
            default:
                s << "i:" << bam_aux_as_int(field);
                break;
        }
    }
    return s.str();
}

// Repeats `unit` until there are at least n characters, then cuts to exactly n. For example,
// repeat("ACGTTGCA", 42) is five whole units (40) plus "AC".
std::string repeat(const std::string& unit, size_t n) {
    std::string s;
    while (s.size() < n) s += unit;
    return s.substr(0, n);
}

}  // namespace

TEST(BamSamtools, RecordsMatchSamtoolsBytesAndText) {
    // Fails rather than skips, so a machine without samtools cannot pass silently.
    if (!hxtest::haveTool("samtools")) FAIL() << "samtools is not installed";
    // The lengths match the CIGARs that use them. 5S10M2I3D20M5S consumes 5+10+2+20+5 = 42 query
    // bases, 51M consumes 51, and 30M1000N20M consumes 50. seq50 cycles through all sixteen 4-bit
    // base codes.
    const std::string seq42 = repeat("ACGTTGCA", 42), seq51 = repeat("GATTACA", 51),
                      seq50 = repeat("ACGTNRYKMSWBDHV=", 50);
    const std::vector<std::string> lines = {
        // Crosses a 16 kb bin window; A, H and f fields.
        "pair1\t99\tchr1\t16380\t60\t5S10M2I3D20M5S\t=\t16500\t170\t" + seq42 + "\t" +
            repeat("!+5?I#", 42) + "\tNM:i:5\tRG:Z:grp1\tXA:A:x\tXH:H:1AE301\tXF:f:3.5",
        // Odd length, no qualities, integers of every width.
        "pair1\t147\tchr1\t16500\t255\t51M\t=\t16380\t-170\t" + seq51 +
            "\t*\tXC:i:-100\tXS:i:70000\tXI:i:-70000\tXU:i:4000000000\tXc:i:-5\tXD:i:300\tXE:i:-"
            "300",
        "spliced\t0\tchr1\t200000001\t0\t30M1000N20M\t*\t0\t0\t" + seq50 + "\t" + repeat("5", 50),
        "arrays\t16\tchr2\t1\t30\t3=1X3=\t*\t0\t0\tACGTACG\tIIIIIII\tBc:B:c,-128,0,127"
        "\tBC:B:C,0,255\tBs:B:s,-32768,32767\tBS:B:S,65535\tBi:B:i,-2147483648,2147483647"
        "\tBI:B:I,4294967295\tBf:B:f,1.5,-0.25\tBe:B:i",
        "unplaced\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\tRG:Z:grp1",
        "mateless\t73\tchr2\t500\t20\t4M\t=\t500\t0\tGATC\t####",
        "mate\t133\tchr2\t500\t0\t*\t=\t500\t0\tTTAA\t$$$$",
        "level1\t0\tchr1\t33554430\t60\t10M\t*\t0\t0\tACGTACGTAC\t*",  // crosses 2^25: bin 1
        "huge\t0\tchr1\t67108860\t60\t10M\t*\t0\t0\tACGTACGTAC\t*",    // crosses 2^26: bin 0
        "sec\t256\tchr1\t100\t60\t5M5H\t*\t0\t0\t*\t*",
        "supp\t2048\tchr1\t100\t60\t3H4M2P2M\tchr2\t7\t0\tACGTAC\tABCDEF",
    };
    // chr1 is 300 Mb long, so the records at 33554430 and 67108860 are legal and reach the
    // coarsest bins.
    std::string sam =
        "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:300000000\n@SQ\tSN:chr2\tLN:1000\n";
    for (const std::string& l : lines) sam += l + "\n";

    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("in.sam"), sam);
    const std::string bam = dir.file("out.bam");
    // Compression level 0 keeps the test quick; the decoder sees the same record bytes at any
    // level.
    hxtest::CommandResult conv =
        hxtest::run("samtools view -b --output-fmt-option level=0 -o " + hxtest::shellQuote(bam) +
                    " " + hxtest::shellQuote(dir.file("in.sam")));
    ASSERT_EQ(conv.status, 0) << conv.err;
    // samtools' own text of each record is the expected value; the input lines are not used for
    // that.
    hxtest::CommandResult view = hxtest::run("samtools view " + hxtest::shellQuote(bam));
    ASSERT_EQ(view.status, 0) << view.err;
    std::vector<std::string> samtoolsLines;
    std::istringstream viewed(view.out);
    for (std::string l; std::getline(viewed, l);) samtoolsLines.push_back(l);
    ASSERT_EQ(samtoolsLines.size(), lines.size());

    // Skips the magic, the header text (length, then text) and the reference list. Each reference
    // is a name length that includes the NUL, the name, then a 4-byte reference length. That
    // leaves `at` on the first record.
    const Bytes data = inflateFile(bam);
    ASSERT_EQ(memcmp(data.data(), "BAM\1", 4), 0);
    size_t at = 4;
    at += size_t(get32(data, at));  // header text
    std::vector<std::string> names(size_t(get32(data, at)));
    for (std::string& name : names) {
        int32_t len = get32(data, at);
        // len - 1 drops the NUL; the name and the following 4-byte length are then stepped over
        // together.
        name.assign(reinterpret_cast<const char*>(data.data() + at), size_t(len - 1));
        at += size_t(len) + 4;
    }
    ASSERT_EQ(names, (std::vector<std::string>{"chr1", "chr2"}));

    RecordPtr b(bam_alloc()), rebuilt(bam_alloc());
    for (const std::string& want : samtoolsLines) {
        // Names the failing record by its read name.
        SCOPED_TRACE(want.substr(0, want.find('\t')));
        char why[200];
        // bam_decode returns the bytes it consumed for one record, or a value of 0 or below with
        // the reason written into `why`.
        int64_t n = bam_decode(b.get(), data.data() + at, data.size() - at, why, sizeof why);
        ASSERT_GT(n, 0) << why;
        // Keeps samtools' exact bytes for this record before `at` moves on.
        const Bytes raw(data.begin() + long(at), data.begin() + long(at + size_t(n)));
        at += size_t(n);
        EXPECT_EQ(samText(b.get(), names), want);

        // Rebuilt from its fields (bases as letters, bin computed by us): samtools' bytes.
        std::string seq(size_t(b->l_qseq), '?');
        bam_seq_to_text(b->l_qseq, bam_seq(b.get()), seq.data(), false);
        // The same no-qualities rule as in samText, so bam_set_fields is given nullptr instead of
        // a run of 0xFF.
        const bool noQual = b->l_qseq == 0 || bam_qual(b.get())[0] == 0xFF;
        // bam_set_fields needs the reference end to compute the bin. Unmapped reads and reads
        // without a CIGAR count as covering one base, pos + 1; others take the end from their
        // CIGAR.
        const int64_t end = (b->flag & 0x4) || b->n_cigar == 0
                                ? int64_t(b->pos) + 1
                                : bam_ref_end(b.get(), bam_cigar(b.get()));
        // l_qname counts the NUL, so the name is passed without it.
        ASSERT_EQ(bam_set_fields(rebuilt.get(), bam_qname(b.get()), b->l_qname - 1, b->flag, b->tid,
                                 b->pos, int32_t(end), b->mapq, b->n_cigar, bam_cigar(b.get()),
                                 b->mtid, b->mpos, b->isize, b->l_qseq, seq.c_str(),
                                 noQual ? nullptr : bam_qual(b.get()), b->l_aux, bam_aux(b.get())),
                  0);
        // bam_encode_core fills the first 36 bytes (the length word and fixed fields). The
        // variable data follows unchanged.
        Bytes encoded(36 + size_t(rebuilt->data_len));
        bam_encode_core(rebuilt.get(), rebuilt->data_len, encoded.data());
        memcpy(encoded.data() + 36, rebuilt->data, size_t(rebuilt->data_len));
        EXPECT_EQ(encoded, raw);
    }
    // Every byte after the header belonged to one of the records.
    EXPECT_EQ(at, data.size());
}
