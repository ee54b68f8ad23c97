// The raw BAM alignment record: fixed core, then one data block holding the read name,
// CIGAR, 4-bit bases, qualities and auxiliary fields back to back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct BamRecord {
    int32_t tid;      // contig index, -1 without coordinates
    int32_t pos;      // 0-based leftmost position, -1 when unknown
    uint16_t bin;     // these three share one 32-bit unit: bin low, l_qname high
    uint8_t mapq;     // 255 = unavailable
    uint8_t l_qname;  // read name length including its NUL
    uint16_t flag;    // SAM flag (the system's own bits live in the widened read flag word)
    uint16_t n_cigar;
    int32_t l_qseq;
    int32_t mtid;
    int32_t mpos;
    int32_t isize;
    int32_t l_aux;     // bytes of auxiliary data
    int32_t data_len;  // bytes of data in use
    int32_t m_data;    // capacity of data
    int32_t end;       // cached reference end (exclusive); 0 = not known yet
    uint8_t* data;     // malloc'ed, m_data bytes
};

// Bytes of the fixed core in the file layout (after the 4-byte block size).
constexpr int BAM_CORE_SIZE = 32;

// CIGAR operation codes; a CIGAR word is length << 4 | code.
enum : uint32_t {
    BAM_CMATCH = 0,
    BAM_CINS = 1,
    BAM_CDEL = 2,
    BAM_CREF_SKIP = 3,
    BAM_CSOFT_CLIP = 4,
    BAM_CHARD_CLIP = 5,
    BAM_CPAD = 6,
    BAM_CEQUAL = 7,
    BAM_CDIFF = 8,
    BAM_CBACK = 9,
};

// Two bits per operation code: bit 0 consumes the read, bit 1 consumes the reference.
constexpr uint32_t BAM_CIGAR_TYPE = 0x3C1A7;
constexpr const char* BAM_CIGAR_LETTERS = "MIDNSHP=XB";

inline uint32_t bam_cigar_op(uint32_t word) { return word & 0xF; }
inline uint32_t bam_cigar_oplen(uint32_t word) { return word >> 4; }
inline bool bam_cigar_consumes_read(uint32_t op) { return (BAM_CIGAR_TYPE >> (op * 2)) & 1; }
inline bool bam_cigar_consumes_ref(uint32_t op) { return (BAM_CIGAR_TYPE >> (op * 2)) & 2; }
// The letter of an operation code; '?' for codes without one.
inline char bam_cigar_letter(uint32_t op) { return op < 10 ? BAM_CIGAR_LETTERS[op] : '?'; }

// A CIGAR word as stored in the data block. The block has no padding, so the CIGAR can
// start at any byte: this type tells the compiler not to assume 4-byte alignment.
typedef uint32_t BamCigarWord __attribute__((aligned(1)));

// Where each part of the data block starts.
inline char* bam_qname(const BamRecord* b) { return reinterpret_cast<char*>(b->data); }
inline BamCigarWord* bam_cigar(const BamRecord* b) {
    return reinterpret_cast<BamCigarWord*>(b->data + b->l_qname);
}
inline uint8_t* bam_seq(const BamRecord* b) { return b->data + b->l_qname + 4 * b->n_cigar; }
inline uint8_t* bam_qual(const BamRecord* b) { return bam_seq(b) + (b->l_qseq + 1) / 2; }
inline uint8_t* bam_aux(const BamRecord* b) { return bam_qual(b) + b->l_qseq; }
// The 4-bit code of base i.
inline uint8_t bam_seqi(const uint8_t* seq, int i) {
    return (seq[i >> 1] >> ((~i & 1) << 2)) & 0xF;
}

// Data bytes in front of the auxiliary fields, from the core counts.
inline int64_t bam_fixed_data_len(const BamRecord* b) {
    return int64_t(b->l_qname) + 4 * int64_t(b->n_cigar) + (int64_t(b->l_qseq) + 1) / 2 +
           int64_t(b->l_qseq);
}

// A zeroed record without a data buffer; free it with bam_free.
BamRecord* bam_alloc();
// Frees the data, then the record. Null is ignored.
void bam_free(BamRecord* b);
// Owns a record from bam_alloc.
struct BamRecordDeleter {
    void operator()(BamRecord* b) const { bam_free(b); }
};
using BamRecordPtr = std::unique_ptr<BamRecord, BamRecordDeleter>;
// Grows the data buffer to the next power of two at or above size (never shrinks).
// False when the size is out of range or memory runs out; the record is then unchanged.
[[nodiscard]] bool bam_reserve(BamRecord* b, int64_t size);
// A new record with the same core and data; m_data = data_len; end left 0.
BamRecord* bam_clone(const BamRecord* b);
// Copies core, l_aux, data_len, end and data into dst, growing its buffer when needed.
BamRecord* bam_copy_into(BamRecord* dst, const BamRecord* src);
