/*
 * Converts BAM records between their file bytes and BamRecord, and checks them. bam_decode reads
 * the 4-byte block size, has bam_decode_core unpack the 32-byte core, copies the rest into the
 * data buffer and calls bam_finish_decode. That function derives l_aux, checks the layout and
 * auxiliary fields, walks the CIGAR and caches the reference end. bam_validate repeats the layout
 * checks on a record that is already filled in, and bam_encode_core writes the block size and core
 * back. Each check writes one message into why at the first problem.
 */
#include "readdata/bam/BamRecordCodec.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/Unaligned.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamCigar.h"

namespace {

bool problem(char* why, size_t whySize, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Always returns false, so a check can report and fail in one return. A null or empty why buffer
// drops the message.
bool problem(char* why, size_t whySize, const char* format, ...) {
    if (why && whySize) {
        va_list args;
        va_start(args, format);
        vsnprintf(why, whySize, format, args);
        va_end(args);
    }
    return false;
}

char printable(uint8_t c) { return c >= 0x20 && c < 0x7F ? char(c) : '?'; }

// Walks the auxiliary fields strictly: each must be of a known type and end inside the data.
bool validateAux(const BamRecord* b, char* why, size_t whySize) {
    const uint8_t* start = bam_aux(b);
    const uint8_t* end = b->data + b->data_len;
    for (const uint8_t* p = start; p < end;) {
        long at = long(p - b->data);
        if (end - p < 3) {
            return problem(why, whySize, "auxiliary data ends inside a field header at byte %ld",
                           at);
        }
        char t0 = printable(p[0]), t1 = printable(p[1]);
        uint8_t type = p[2];
        const uint8_t* value = p + 3;
        size_t room = size_t(end - value);
        uint64_t size;
        // Types that bam_aux_type_size gives a size for have that fixed length; strings run
        // through their NUL.
        if (bam_aux_type_size(char(type)) > 0) {
            size = uint64_t(bam_aux_type_size(char(type)));
        } else if (type == 'Z' || type == 'H') {
            const void* nul = memchr(value, 0, room);
            if (!nul) {
                return problem(why, whySize,
                               "auxiliary field %c%c of type %c has no terminating NUL", t0, t1,
                               type);
            }
            size = uint64_t(static_cast<const uint8_t*>(nul) - value) + 1;
        } else if (type == 'B') {
            // An array value starts with its element-type byte and a 4-byte count, so at least 5
            // bytes must remain.
            if (room < 5) {
                return problem(why, whySize, "auxiliary array %c%c is cut before its count", t0,
                               t1);
            }
            const int elemSize = bam_aux_type_size(char(value[0]));
            if (elemSize == 0) {
                return problem(why, whySize, "auxiliary array %c%c has unknown element type '%c'",
                               t0, t1, printable(value[0]));
            }
            uint32_t count = loadUnaligned<uint32_t>(value + 1);
            // Computed in 64 bits so that count times element size cannot wrap: 3 elements of 4
            // bytes take 5 + 12 = 17 bytes.
            size = 5 + uint64_t(count) * uint64_t(elemSize);
            if (size > room) {
                return problem(why, whySize,
                               "auxiliary array %c%c of %u elements runs past the end of the "
                               "record",
                               t0, t1, count);
            }
        } else {
            return problem(why, whySize, "auxiliary field %c%c has unknown type '%c'", t0, t1,
                           printable(type));
        }
        // Catches fixed-size values that run past data_len.
        if (size > room) {
            return problem(why, whySize,
                           "auxiliary field %c%c of type %c runs past the end of the record", t0,
                           t1, type);
        }
        p = value + size;
    }
    return true;
}

}  // namespace

void bam_decode_core(BamRecord* b, const uint8_t* core) {
    // In the core, bin (top 16 bits), mapq and name length (lowest byte) share one word, as do
    // flag (top 16 bits) and CIGAR count.
    uint32_t binMqNl = loadUnaligned<uint32_t>(core + 8);
    uint32_t flagNc = loadUnaligned<uint32_t>(core + 12);
    b->tid = loadUnaligned<int32_t>(core);
    b->pos = loadUnaligned<int32_t>(core + 4);
    b->bin = uint16_t(binMqNl >> 16);
    b->mapq = uint8_t(binMqNl >> 8);
    b->l_qname = uint8_t(binMqNl);
    b->flag = uint16_t(flagNc >> 16);
    b->n_cigar = uint16_t(flagNc);
    b->l_qseq = loadUnaligned<int32_t>(core + 16);
    b->mtid = loadUnaligned<int32_t>(core + 20);
    b->mpos = loadUnaligned<int32_t>(core + 24);
    b->isize = loadUnaligned<int32_t>(core + 28);
}

// Writes 36 bytes: the block size (dataLen plus the core) at out, then the core fields 4 bytes
// further on, in the order bam_decode_core reads them.
void bam_encode_core(const BamRecord* b, int32_t dataLen, uint8_t* out) {
    storeUnaligned<int32_t>(out, dataLen + BAM_CORE_SIZE);
    storeUnaligned<int32_t>(out + 4, b->tid);
    storeUnaligned<int32_t>(out + 8, b->pos);
    storeUnaligned<uint32_t>(out + 12,
                             uint32_t(b->bin) << 16 | uint32_t(b->mapq) << 8 | b->l_qname);
    storeUnaligned<uint32_t>(out + 16, uint32_t(b->flag) << 16 | b->n_cigar);
    storeUnaligned<int32_t>(out + 20, b->l_qseq);
    storeUnaligned<int32_t>(out + 24, b->mtid);
    storeUnaligned<int32_t>(out + 28, b->mpos);
    storeUnaligned<int32_t>(out + 32, b->isize);
}

namespace {

// The layout checks of bam_validate, without the reference end.
bool validateLayout(const BamRecord* b, char* why, size_t whySize) {
    if (b->data_len < 0 || b->data_len > b->m_data) {
        return problem(why, whySize, "data length %d outside its buffer of %d bytes", b->data_len,
                       b->m_data);
    }
    // l_qname counts the NUL, so a value below 2 leaves no name character.
    if (b->l_qname < 2) return problem(why, whySize, "empty read name");
    if (b->l_qseq < 0) return problem(why, whySize, "negative sequence length %d", b->l_qseq);
    // Summed in 64 bits so that large CIGAR or sequence counts cannot wrap before the comparison.
    int64_t fixed = bam_fixed_data_len(b);
    if (fixed > b->data_len) {
        return problem(why, whySize,
                       "name, %u CIGAR operations and %d bases need %lld bytes but the record "
                       "holds %d",
                       unsigned(b->n_cigar), b->l_qseq, (long long)fixed, b->data_len);
    }
    // Reached only once the fixed part fits in data_len, so the name's last byte lies inside the
    // data.
    if (b->data[b->l_qname - 1] != 0) return problem(why, whySize, "read name is not terminated");
    // After bam_finish_decode, l_aux already equals this difference; through bam_validate, this
    // catches an l_aux out of step with the counts.
    if (b->l_aux != b->data_len - fixed) {
        return problem(why, whySize, "auxiliary length %d disagrees with the record length",
                       b->l_aux);
    }
    return validateAux(b, why, whySize);
}

bool endInRange(int64_t end, char* why, size_t whySize) {
    // b->end is 32-bit, so a larger end is refused: pos 2147483000 with 1000 reference bases gives
    // 2147484000.
    if (end <= INT32_MAX) return true;
    return problem(why, whySize, "alignment end %lld is beyond the coordinate range",
                   (long long)end);
}

}  // namespace

bool bam_validate(const BamRecord* b, char* why, size_t whySize) {
    if (!validateLayout(b, why, whySize)) return false;
    // A record without CIGAR operations is taken to cover one base from pos.
    return endInRange(b->n_cigar == 0 ? int64_t(b->pos) + 1 : bam_ref_end(b, bam_cigar(b)), why,
                      whySize);
}

bool bam_finish_decode(BamRecord* b, char* why, size_t whySize) {
    int64_t aux = int64_t(b->data_len) - bam_fixed_data_len(b);
    b->l_aux = aux < 0 ? -1 : int32_t(aux);  // a negative rest is reported by the check
    if (!validateLayout(b, why, whySize)) return false;
    // One pass over the CIGAR gives the codes, the bases read and the reference covered; with
    // no back operation allowed the end is pos plus the reference length.
    const BamCigarWord* cigar = bam_cigar(b);
    int64_t qlen = 0, rlen = 0;
    for (int k = 0; k < b->n_cigar; ++k) {
        const uint32_t op = bam_cigar_op(cigar[k]);
        // Code 9 (back) and codes 10 to 15 fail here.
        if (op > BAM_CDIFF) {
            return problem(why, whySize, "CIGAR operation %d has code %u, not one of MIDNSHP=X",
                           k + 1, op);
        }
        // For example, 5S10M2D3M gives qlen 5 + 10 + 3 = 18 and rlen 10 + 2 + 3 = 15, so at pos
        // 100 the end is 115.
        if (bam_cigar_consumes_read(op)) qlen += bam_cigar_oplen(cigar[k]);
        if (bam_cigar_consumes_ref(op)) rlen += bam_cigar_oplen(cigar[k]);
    }
    // Skipped when there is no CIGAR or no stored sequence (l_qseq 0).
    if (b->n_cigar > 0 && b->l_qseq > 0 && qlen != b->l_qseq) {
        return problem(why, whySize, "CIGAR query length %lld differs from sequence length %d",
                       (long long)qlen, b->l_qseq);
    }
    const int64_t end = b->n_cigar == 0 ? int64_t(b->pos) + 1 : int64_t(b->pos) + rlen;
    if (!endInRange(end, why, whySize)) return false;
    // Set only after every check has passed; a failed decode leaves the previous end in place.
    b->end = int32_t(end);
    return true;
}

int64_t bam_decode(BamRecord* b, const uint8_t* bytes, size_t n, char* why, size_t whySize) {
    // No bytes left means no record, so the result is 0 rather than an error.
    if (n == 0) return 0;
    // The block size and a full core must both be present before any field is read.
    if (n < 4 + size_t(BAM_CORE_SIZE)) {
        problem(why, whySize, "record cut short: %zu bytes left", n);
        return -1;
    }
    int32_t blockSize = loadUnaligned<int32_t>(bytes);
    // A block no bigger than the core has no data, and a record needs at least a read name.
    if (blockSize <= BAM_CORE_SIZE) {
        problem(why, whySize, "block size %d is not above the %d-byte core", blockSize,
                BAM_CORE_SIZE);
        return -1;
    }
    if (size_t(blockSize) > n - 4) {
        problem(why, whySize, "record cut short: block size %d but %zu bytes left", blockSize,
                n - 4);
        return -1;
    }
    int32_t dataLen = blockSize - BAM_CORE_SIZE;
    if (!bam_reserve(b, dataLen)) {
        problem(why, whySize, "no memory for a record of %d bytes", dataLen);
        return -1;
    }
    // The core and data are written into b before the checks, so on failure b holds the rejected
    // record.
    bam_decode_core(b, bytes + 4);
    b->data_len = dataLen;
    memcpy(b->data, bytes + 4 + BAM_CORE_SIZE, size_t(dataLen));
    if (!bam_finish_decode(b, why, whySize)) return -1;
    // Returns the bytes consumed: a block size of 100 gives 68 data bytes and a return of 104.
    return int64_t(blockSize) + 4;
}
