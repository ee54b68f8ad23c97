/*
 * Tests the BAM record decoder and encoder. Each record is built from test fields and laid out in
 * file form by a local helper. Corrupt cases either append a raw auxiliary tail after a valid NM
 * field or overwrite one core field; each must make bam_decode return -1 with a message naming the
 * problem. The round-trip case decodes several back-to-back records into one reused record, and
 * re-encoding each must give back its exact bytes.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "readdata/bam/BamRecordCodec.h"
#include "readdata/bam/BamTestRecords.h"

using namespace bamtest;

namespace {

using Bytes = std::vector<uint8_t>;

// Lays out a record the way bam_decode reads it: the 36-byte core written by bam_encode_core, with
// the record's data bytes copied right after it.
Bytes encode(const BamRecord* b) {
    Bytes out(36 + size_t(b->data_len));
    bam_encode_core(b, b->data_len, out.data());
    memcpy(out.data() + 36, b->data, size_t(b->data_len));
    return out;
}

// "read1", 10M, 10 bases with qualities, NM:i:1, then the given auxiliary tail.
Bytes recordBytes(const std::string& auxTail = "") {
    Fields f;
    f.qual = "IIIIIIIIII";
    // The tail is appended as given after a well-formed NM:i:1, so every malformed auxiliary case
    // first passes over a good field.
    f.aux = Aux().num("NM", 'i', int32_t(1)).bytes(auxTail).data();
    RecordPtr b = makeRecord(f);
    return encode(b.get());
}

// Overwrites a 4-byte core field in place in host byte order, leaving the other bytes untouched.
void put32(Bytes& bytes, size_t at, int32_t v) { memcpy(bytes.data() + at, &v, 4); }

// Byte offsets in the file layout.
constexpr size_t BLOCK_SIZE = 0, POS = 8, L_QNAME = 12, N_CIGAR = 16, L_QSEQ = 20, DATA = 36;

}  // namespace

TEST(BamRecordCodec, CorruptRecordsAreRejectedWithTheirProblem) {
    struct Case {
        const char* what;
        std::function<Bytes()> bytes;
        const char* problem;
    };
    // Each case keeps a factory, not bytes, so every mutation starts from a freshly encoded record
    // and no change leaks into the next case.
    auto tail = [](std::string raw) { return [raw] { return recordBytes(raw); }; };
    auto core = [](std::function<void(Bytes&)> change) {
        return [change] {
            Bytes b = recordBytes();
            change(b);
            return b;
        };
    };
    // Base record sizes: name "read1" plus NUL is 6 bytes, one CIGAR op is 4, 10 bases pack into
    // 5, qualities are 10 and NM:i:1 is 7, so data is 32 and 64 bytes follow the block-size field.
    // That gives 6+80+5+10=101 for 20 ops, 6+4+50+100=160 for 100 bases, and
    // (INT_MAX-5)+10=2147483652 for the end.
    const Case cases[] = {
        {"array longer than the record",
         tail(std::string("XBBi\x03\0\0\0", 8) + std::string(8, '\1')),
         "auxiliary array XB of 3 elements runs past the end of the record"},
        {"array cut before its count", tail("XBBi\x01"),
         "auxiliary array XB is cut before its count"},
        {"array of unknown elements", tail(std::string("XBBq\x01\0\0\0\0", 9)),
         "auxiliary array XB has unknown element type 'q'"},
        {"array count overflowing", tail(std::string("XBBI\xff\xff\xff\xff", 8)),
         "auxiliary array XB of 4294967295 elements runs past the end of the record"},
        {"unknown type", tail("XQQabcd"), "auxiliary field XQ has unknown type 'Q'"},
        {"string without NUL", tail("XZZabc"),
         "auxiliary field XZ of type Z has no terminating NUL"},
        {"hex without NUL", tail("XHH1A"), "auxiliary field XH of type H has no terminating NUL"},
        {"integer cut", tail("XIi\x01\x02"),
         "auxiliary field XI of type i runs past the end of the record"},
        {"double cut", tail("Xdd1234"),
         "auxiliary field Xd of type d runs past the end of the record"},
        {"character missing", tail("XAA"),
         "auxiliary field XA of type A runs past the end of the record"},
        {"field header cut", tail("X"), "auxiliary data ends inside a field header"},
        {"block no larger than the core", core([](Bytes& b) { put32(b, BLOCK_SIZE, 32); }),
         "block size 32 is not above the 32-byte core"},
        {"block larger than the bytes", core([](Bytes& b) { put32(b, BLOCK_SIZE, 100); }),
         "record cut short: block size 100 but 64 bytes left"},
        {"bytes shorter than a core", core([](Bytes& b) { b.resize(20); }), "record cut short"},
        {"name length 1", core([](Bytes& b) { b[L_QNAME] = 1; }), "empty read name"},
        {"name length 0", core([](Bytes& b) { b[L_QNAME] = 0; }), "empty read name"},
        {"name not terminated", core([](Bytes& b) { b[DATA + 5] = 'x'; }),
         "read name is not terminated"},
        {"CIGAR longer than the record", core([](Bytes& b) { b[N_CIGAR] = 20; }),
         "name, 20 CIGAR operations and 10 bases need 101 bytes but the record holds 32"},
        {"negative sequence length", core([](Bytes& b) { put32(b, L_QSEQ, -1); }),
         "negative sequence length -1"},
        {"sequence longer than the record", core([](Bytes& b) { put32(b, L_QSEQ, 100); }),
         "need 160 bytes"},
        {"end beyond 32 bits", core([](Bytes& b) { put32(b, POS, INT_MAX - 5); }),
         "alignment end 2147483652 is beyond the coordinate range"},
    };
    // One record is reused for every case, so a rejected decode must not need a fresh record to
    // report the next problem.
    RecordPtr b(bam_alloc());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = c.bytes();
        // Starts empty so a missing message fails the find below instead of matching garbage.
        char why[200] = "";
        EXPECT_EQ(bam_decode(b.get(), bytes.data(), bytes.size(), why, sizeof why), -1);
        EXPECT_NE(std::string(why).find(c.problem), std::string::npos) << why;
    }
}

// The big record spans 302 reference bases (100M, 1D, 201M) and carries 9 aux bytes for RG:Z:group
// plus 20 for a three-float B array.
TEST(BamRecordCodec, DecodesInPlaceAndEncodesBack) {
    // Several records back to back, the largest first: the buffer never moves after it.
    Fields big;
    big.name = "big";
    big.seq = std::string(301, 'T');
    big.cigar = "100M1D201M";
    big.aux = Aux().str("RG", 'Z', "group").array<float>("XF", 'f', {1, 2, 3}).data();
    Fields small;
    // Unmapped with tid and pos -1 and a "*" CIGAR, so it has no auxiliary data and its end stays
    // 0.
    small.flag = 0x4;
    small.tid = -1;
    small.pos = -1;
    small.cigar = "*";
    small.seq = "ACG";
    small.qual = "#$%";
    Bytes stream, first = encode(makeRecord(big).get()), second = encode(makeRecord(small).get());
    for (const Bytes* r : {&first, &second, &first})
        stream.insert(stream.end(), r->begin(), r->end());

    RecordPtr b(bam_alloc());
    char why[200];
    size_t at = 0;
    const uint8_t* buffer = nullptr;
    int32_t capacity = 0;
    for (const Bytes* want : {&first, &second, &first}) {
        // A successful decode returns the number of bytes it consumed, which advances the read
        // position into the stream.
        int64_t n = bam_decode(b.get(), stream.data() + at, stream.size() - at, why, sizeof why);
        ASSERT_EQ(n, int64_t(want->size())) << why;
        // The buffer and capacity are captured after the first, largest decode; later smaller
        // records must fit in place.
        if (!buffer) {
            buffer = b->data;
            capacity = b->m_data;
        }
        EXPECT_EQ(b->data, buffer);
        EXPECT_EQ(b->m_data, capacity);
        EXPECT_EQ(encode(b.get()), *want);
        EXPECT_EQ(b->l_aux, want == &first ? 9 + 20 : 0);
        EXPECT_EQ(b->end, want == &first ? 100 + 302 : 0);  // pos + 1 without CIGAR
        at += size_t(n);
    }
    // With no bytes left the decoder returns 0 instead of -1, marking a clean end of stream.
    EXPECT_EQ(bam_decode(b.get(), stream.data() + at, 0, why, sizeof why), 0);
}
