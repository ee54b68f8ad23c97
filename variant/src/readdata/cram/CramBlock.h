// One CRAM block in memory (method, content type and id, sizes, CRC, payload), reading and
// writing it through a descriptor, and (de)compressing its payload with the format's
// external compressors: gzip, bzip2, xz and rANS orders 0 and 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Crc32.h"
#include "readdata/cram/CramFd.h"

// Method codes. RANS1 and GZIP_RLE exist only inside the encoder: a stored block says 4
// (the rANS order travels in the stream) or 1.
enum : int32_t {
    CRAM_RAW = 0,
    CRAM_GZIP = 1,
    CRAM_BZIP2 = 2,
    CRAM_LZMA = 3,
    CRAM_RANS0 = 4,
    CRAM_RANS1 = 10,
    CRAM_GZIP_RLE = 11,
};
// Method sets hold bit (1 << code) per allowed method.
enum : int32_t {
    CRAM_SET_GZIP = 1 << CRAM_GZIP,
    CRAM_SET_BZIP2 = 1 << CRAM_BZIP2,
    CRAM_SET_LZMA = 1 << CRAM_LZMA,
    CRAM_SET_RANS0 = 1 << CRAM_RANS0,
    CRAM_SET_RANS1 = 1 << CRAM_RANS1,
    CRAM_SET_GZIP_RLE = 1 << CRAM_GZIP_RLE,
};

// Content types.
enum : int32_t {
    CRAM_FILE_HEADER = 0,
    CRAM_COMPRESSION_HEADER = 1,
    CRAM_MAPPED_SLICE = 2,
    CRAM_UNMAPPED_SLICE = 3,
    CRAM_EXTERNAL = 4,
    CRAM_CORE = 5,
};

// The largest uncompressed payload a block may declare; larger sizes are refused before
// anything is allocated.
constexpr int32_t kCramMaxBlockSize = 1 << 30;

struct cram_block {
    int32_t method;       // method of the payload now in data; RAW once decompressed
    int32_t orig_method;  // method as read from the file
    int32_t content_type;
    int32_t content_id;
    int32_t comp_size;
    int32_t uncomp_size;
    uint32_t crc32;
    int32_t idx;       // read cursor of the codecs
    uint8_t* data;     // malloc'ed payload
    size_t alloc;      // bytes allocated
    size_t byte;       // bytes used / read position of int32_get_block
    int bit;           // bit position inside data[byte] for bit writers; 7 when fresh
    int64_t offset;    // file offset of the block's first byte; -1 when made in memory
};

// An empty RAW block; null when memory runs out.
cram_block* cram_new_block(int32_t contentType, int32_t contentId);
// Frees the payload and the block; null is ignored.
void cram_free_block(cram_block* b);
// Names of method codes and content types ("?" for codes without one).
const char* cram_block_method_name(int32_t method);
const char* cram_content_type_name(int32_t type);
// Grows the payload buffer to hold `extra` more bytes after `byte`; false when memory runs
// out. Buffers start at 128 KiB and double.
[[nodiscard]] bool cram_block_grow(cram_block* b, size_t extra);
// Appends bytes to the payload; 0 or -1.
int cram_block_append(cram_block* b, const void* data, size_t size);

// Reads the block at the file position. `limit` is the number of bytes the block may take
// from its first byte (the rest of its container); negative for no container bound. Null
// on failure, with the error bits and err_msg of the descriptor set.
cram_block* cram_read_block(cram_fd* fd, int64_t limit);
// Writes the block (and for 3.x its CRC, computed beforehand); 0 or -1.
int cram_write_block(cram_fd* fd, cram_block* b);
// Computes and stores the CRC32 of the block as it would be written.
void cram_block_crc32(cram_block* b);
// Bytes the block takes in a file of the descriptor's version.
int64_t cram_block_size_on_disk(const cram_fd* fd, const cram_block* b);

// Decompresses the payload in place; 0, or -1 with the block unchanged. With a descriptor,
// failures are recorded in it naming its file and the block's offset.
int cram_uncompress_block(cram_block* b, cram_fd* fd = nullptr);
// A new malloc'ed buffer holding size bytes compressed with one method code (GZIP, BZIP2,
// LZMA, RANS0, RANS1) and its size; null on failure. strategy is zlib's (1 filtered, 3 RLE).
uint8_t* cram_compress_one(const uint8_t* in, size_t size, size_t* outSize, int32_t method,
                           int level, int strategy);
