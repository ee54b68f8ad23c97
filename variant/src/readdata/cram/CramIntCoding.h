// The integer codings of CRAM headers: ITF8 (32-bit, 1-5 bytes), LTF8 (64-bit, 1-9 bytes)
// and little-endian int32, on a descriptor's file, on byte buffers and appended to blocks.
// Leading one bits of the first byte count the bytes that follow; the rest is big-endian.
#pragma once

#include <cstdint>

#include "base/Crc32.h"
#include "readdata/cram/CramBlock.h"
#include "readdata/cram/CramFd.h"

// Bytes of a value's ITF8 form (negative values, taken as unsigned, take 5).
inline int itf8_size(int32_t v) {
    uint32_t u = uint32_t(v);
    return u < (1u << 7) ? 1 : u < (1u << 14) ? 2 : u < (1u << 21) ? 3 : u < (1u << 28) ? 4 : 5;
}

// Buffer forms; the bytes written or read. The readers never read past `end`: -1 when the
// value would.
int itf8_put(uint8_t* out, int32_t v);
int itf8_get(const uint8_t* in, const uint8_t* end, int32_t* v);
int ltf8_put(uint8_t* out, int64_t v);
int ltf8_get(const uint8_t* in, const uint8_t* end, int64_t* v);

// File forms: bytes read or written, -1 on a short read or write. The _crc readers also
// feed the bytes read to the CRC state.
int itf8_read(cram_fd* fd, int32_t* v);
int itf8_read_crc(cram_fd* fd, int32_t* v, Crc32Stream* crc);
int itf8_write(cram_fd* fd, int32_t v);
int ltf8_read(cram_fd* fd, int64_t* v);
int ltf8_read_crc(cram_fd* fd, int64_t* v, Crc32Stream* crc);
int int32_read(cram_fd* fd, int32_t* v);
int int32_write(cram_fd* fd, int32_t v);

// Block forms: appends at the block's end (growing it), or reads at its `byte` cursor.
int itf8_put_block(cram_block* b, int32_t v);
int int32_put_block(cram_block* b, int32_t v);
// -1 when fewer than 4 bytes remain before uncomp_size.
int int32_get_block(cram_block* b, int32_t* v);
