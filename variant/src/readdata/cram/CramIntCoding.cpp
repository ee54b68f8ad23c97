/*
 * Encodes and decodes CRAM's ITF8, LTF8 and little-endian int32 integers. The buffer routines
 * itf8_put/get and ltf8_put/get hold the bit layouts. The file and block routines stage bytes in a
 * small local buffer and call them, so each coding has a single decoder. File readers read the
 * first byte, learn from its leading one bits how many bytes follow, read those, and then decode
 * with the bytes read as the bound.
 */
#include "readdata/cram/CramIntCoding.h"

namespace {

// Bytes following the first byte, from its leading one bits.
constexpr int kItf8Follow[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 4};

// Counts the first byte's leading one bits, stopping at 8; a first byte of 0xFF gives 8, the
// 9-byte form.
int ltf8Follow(uint8_t first) {
    int n = 0;
    while (n < 8 && (first & (0x80 >> n))) ++n;
    return n;
}

// Smallest n with u < 2^(7n), capped at 9, since each byte of the shorter forms adds seven value
// bits; e.g. 300 needs 2, because 128 <= 300 < 16384.
int ltf8Size(uint64_t u) {
    int n = 1;
    while (n < 9 && u >= (uint64_t(1) << (7 * n))) ++n;
    return n;
}

// Reads up to `n` bytes from the file into buf; true when all came.
bool readBytes(cram_fd* fd, uint8_t* buf, int n, Crc32Stream* crc) {
    if (n == 0) return true;
    if (ioh_read(buf, 1, size_t(n), fd->fp) != n) return false;
    // Bytes reach the CRC only after the whole read has succeeded.
    if (crc) crc->update(buf, size_t(n));
    return true;
}

int itf8ReadFile(cram_fd* fd, int32_t* v, Crc32Stream* crc) {
    uint8_t buf[5];
    if (!readBytes(fd, buf, 1, crc)) return -1;
    int follow = kItf8Follow[buf[0] >> 4];
    if (!readBytes(fd, buf + 1, follow, crc)) return -1;
    // Decodes only within the bytes actually read and returns 1 + follow.
    return itf8_get(buf, buf + 1 + follow, v);
}

int ltf8ReadFile(cram_fd* fd, int64_t* v, Crc32Stream* crc) {
    uint8_t buf[9];
    if (!readBytes(fd, buf, 1, crc)) return -1;
    int follow = ltf8Follow(buf[0]);
    if (!readBytes(fd, buf + 1, follow, crc)) return -1;
    return ltf8_get(buf, buf + 1 + follow, v);
}

}  // namespace

// E.g. v = 300 takes two bytes: 0x80 | (300 >> 8) = 0x81, then 300 & 0xFF = 0x2C.
int itf8_put(uint8_t* out, int32_t v) {
    uint32_t u = uint32_t(v);
    switch (itf8_size(v)) {
        case 1:
            out[0] = uint8_t(u);
            return 1;
        case 2:
            out[0] = uint8_t(0x80 | (u >> 8));
            out[1] = uint8_t(u);
            return 2;
        case 3:
            out[0] = uint8_t(0xC0 | (u >> 16));
            out[1] = uint8_t(u >> 8);
            out[2] = uint8_t(u);
            return 3;
        case 4:
            out[0] = uint8_t(0xE0 | (u >> 24));
            out[1] = uint8_t(u >> 16);
            out[2] = uint8_t(u >> 8);
            out[3] = uint8_t(u);
            return 4;
        default:
            // Five bytes: the top 4 bits in the first, the low 4 in the last byte's low half.
            out[0] = uint8_t(0xF0 | (u >> 28));
            out[1] = uint8_t(u >> 20);
            out[2] = uint8_t(u >> 12);
            out[3] = uint8_t(u >> 4);
            out[4] = uint8_t(u & 0x0F);
            return 5;
    }
}

int itf8_get(const uint8_t* in, const uint8_t* end, int32_t* v) {
    if (in >= end) return -1;
    int follow = kItf8Follow[in[0] >> 4];
    // A value whose announced length runs past end is refused before any byte after the first is
    // touched.
    if (end - in < 1 + follow) return -1;
    uint32_t u;
    switch (follow) {
        case 0: u = in[0]; break;
        // The marker bits are masked off and the rest is read big-endian: 0x81 0x2C gives (0x01 <<
        // 8) | 0x2C = 300.
        case 1: u = uint32_t(in[0] & 0x3F) << 8 | in[1]; break;
        case 2: u = uint32_t(in[0] & 0x1F) << 16 | uint32_t(in[1]) << 8 | in[2]; break;
        case 3:
            u = uint32_t(in[0] & 0x0F) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 |
                in[3];
            break;
        default:
            u = uint32_t(in[0] & 0x0F) << 28 | uint32_t(in[1]) << 20 | uint32_t(in[2]) << 12 |
                uint32_t(in[3]) << 4 | (in[4] & 0x0F);
            break;
    }
    *v = int32_t(u);
    return 1 + follow;
}

int ltf8_put(uint8_t* out, int64_t v) {
    uint64_t u = uint64_t(v);
    int n = ltf8Size(u);
    // Values that need more than 56 bits take the 0xFF marker and all eight following bytes.
    if (n == 9) {
        out[0] = 0xFF;
        for (int i = 0; i < 8; ++i) out[1 + i] = uint8_t(u >> (56 - 8 * i));
        return 9;
    }
    // n - 1 leading ones, then the value's top bits in the first byte.
    uint8_t marker = uint8_t(0xFF00 >> (n - 1));
    // With n = 8 the first byte is pure marker (0xFE) and the value fills the seven bytes after
    // it.
    out[0] = uint8_t(marker | (n == 8 ? 0 : (u >> (8 * (n - 1)))));
    for (int i = 1; i < n; ++i) out[i] = uint8_t(u >> (8 * (n - 1 - i)));
    return n;
}

int ltf8_get(const uint8_t* in, const uint8_t* end, int64_t* v) {
    if (in >= end) return -1;
    int follow = ltf8Follow(in[0]);
    if (end - in < 1 + follow) return -1;
    // A first byte with 7 or 8 leading ones carries no value bits.
    uint64_t u = follow >= 7 ? 0 : uint64_t(in[0] & (0x7F >> follow));
    for (int i = 1; i <= follow; ++i) u = (u << 8) | in[i];
    *v = int64_t(u);
    return 1 + follow;
}

int itf8_read(cram_fd* fd, int32_t* v) { return itf8ReadFile(fd, v, nullptr); }
int itf8_read_crc(cram_fd* fd, int32_t* v, Crc32Stream* crc) { return itf8ReadFile(fd, v, crc); }
int ltf8_read(cram_fd* fd, int64_t* v) { return ltf8ReadFile(fd, v, nullptr); }
int ltf8_read_crc(cram_fd* fd, int64_t* v, Crc32Stream* crc) { return ltf8ReadFile(fd, v, crc); }

int itf8_write(cram_fd* fd, int32_t v) {
    uint8_t buf[5];
    int n = itf8_put(buf, v);
    // A partial write counts as failure.
    return ioh_write(buf, 1, size_t(n), fd->fp) == n ? n : -1;
}

int int32_read(cram_fd* fd, int32_t* v) {
    uint8_t buf[4];
    // Little-endian: buf[0] is the lowest byte.
    if (ioh_read(buf, 1, 4, fd->fp) != 4) return -1;
    *v = int32_t(uint32_t(buf[0]) | uint32_t(buf[1]) << 8 | uint32_t(buf[2]) << 16 |
                 uint32_t(buf[3]) << 24);
    return 4;
}

int int32_write(cram_fd* fd, int32_t v) {
    uint8_t buf[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(uint32_t(v) >> 24)};
    return ioh_write(buf, 1, 4, fd->fp) == 4 ? 4 : -1;
}

int itf8_put_block(cram_block* b, int32_t v) {
    uint8_t buf[5];
    int n = itf8_put(buf, v);
    return cram_block_append(b, buf, size_t(n)) == 0 ? n : -1;
}

int int32_put_block(cram_block* b, int32_t v) {
    uint8_t buf[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(uint32_t(v) >> 24)};
    return cram_block_append(b, buf, 4) == 0 ? 4 : -1;
}

int int32_get_block(cram_block* b, int32_t* v) {
    // A negative uncomp_size is refused before the comparison, where converting it to size_t would
    // make it huge.
    if (b->uncomp_size < 0 || b->byte + 4 > size_t(b->uncomp_size)) return -1;
    const uint8_t* p = b->data + b->byte;
    *v = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                 uint32_t(p[3]) << 24);
    // The cursor moves only after a successful read.
    b->byte += 4;
    return 4;
}
