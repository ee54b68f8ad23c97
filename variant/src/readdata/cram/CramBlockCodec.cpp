// The external compressors of CRAM blocks. Decompression never produces more than the
// block's declared size plus one byte, so a lying size cannot make it allocate without end.
#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "readdata/cram/CramBlock.h"
#include "readdata/cram/CramRans.h"

namespace {

// Inflates a gzip or zlib stream into out (capacity bytes); the bytes produced, or -1 on a
// stream error. Stops when out is full.
int64_t inflateInto(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity) {
    z_stream s;
    memset(&s, 0, sizeof s);
    if (inflateInit2(&s, 15 + 32) != Z_OK) return -1;
    s.next_in = const_cast<Bytef*>(in);
    s.avail_in = uInt(inSize);
    s.next_out = out;
    s.avail_out = uInt(capacity);
    int rc = Z_OK;
    // Concatenated members continue into the same output.
    while (s.avail_out > 0) {
        rc = inflate(&s, Z_FINISH);
        if (rc == Z_STREAM_END && s.avail_in > 0) {
            if (inflateReset(&s) != Z_OK) break;
            continue;
        }
        break;
    }
    int64_t produced = int64_t(capacity - s.avail_out);
    inflateEnd(&s);
    if (rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && s.avail_out == 0) && rc != Z_OK) return -1;
    return produced;
}

// One decompressor per thread: allocating one costs more than inflating a small block.
libdeflate_decompressor* gzipDecompressor() {
    struct Holder {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~Holder() { libdeflate_free_decompressor(d); }
    };
    thread_local Holder holder;
    return holder.d;
}

// inflateInto's contract for gzip blocks, through libdeflate (several times zlib's speed):
// members one after another; capacity when the stream holds more than fits. Streams that
// are not gzip (zlib's format) go to zlib.
int64_t gunzipInto(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity) {
    if (inSize < 2 || in[0] != 0x1f || in[1] != 0x8b) return inflateInto(in, inSize, out, capacity);
    libdeflate_decompressor* d = gzipDecompressor();
    if (!d) return -1;
    size_t used = 0;
    size_t produced = 0;
    while (used < inSize) {
        size_t inUsed = 0;
        size_t outUsed = 0;
        libdeflate_result rc = libdeflate_gzip_decompress_ex(
            d, in + used, inSize - used, out + produced, capacity - produced, &inUsed, &outUsed);
        if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) return int64_t(capacity);
        if (rc != LIBDEFLATE_SUCCESS || inUsed == 0) return -1;
        used += inUsed;
        produced += outUsed;
    }
    return int64_t(produced);
}

int64_t unxzInto(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity) {
    lzma_stream s = LZMA_STREAM_INIT;
    // Enough memory for the largest preset's dictionary: xz blocks written at level 9 (ours
    // and other writers') need more than a fixed 50 MB.
    static const uint64_t memLimit = lzma_easy_decoder_memusage(9 | LZMA_PRESET_EXTREME);
    if (lzma_stream_decoder(&s, memLimit, LZMA_CONCATENATED) != LZMA_OK) return -1;
    s.next_in = in;
    s.avail_in = inSize;
    s.next_out = out;
    s.avail_out = capacity;
    lzma_ret rc = LZMA_OK;
    while (rc == LZMA_OK && s.avail_out > 0) rc = lzma_code(&s, LZMA_FINISH);
    int64_t produced = int64_t(capacity - s.avail_out);
    lzma_end(&s);
    if (rc != LZMA_STREAM_END && !(rc == LZMA_OK && s.avail_out == 0)) return -1;
    return produced;
}

// Describes a method this reader cannot decode.
const char* missingMethod(int32_t method) {
    switch (method) {
        case 5: return "rANS Nx16, a CRAM 3.1 codec";
        case 6: return "adaptive arithmetic coding, a CRAM 3.1 codec";
        case 7: return "fqzcomp qualities, a CRAM 3.1 codec";
        case 8: return "name tokeniser, a CRAM 3.1 codec";
        default: return "unknown";
    }
}

int failBlock(cram_fd* fd, const cram_block* b, int errBits, const char* what) {
    const char* path = fd ? fd->path.c_str() : "(memory)";
    cram_fail(fd, errBits, "CRAM file %s: block at offset %lld (method %d): %s", path,
              static_cast<long long>(b->offset), b->method, what);
    return -1;
}

}  // namespace

int cram_uncompress_block(cram_block* b, cram_fd* fd) {
    if (b->uncomp_size == 0) {
        b->method = CRAM_RAW;
        return 0;
    }
    if (b->method == CRAM_RAW) return 0;
    if (b->uncomp_size < 0 || b->uncomp_size > kCramMaxBlockSize)
        return failBlock(fd, b, CRAM_ERR_IO, "uncompressed size out of range");
    size_t want = size_t(b->uncomp_size);
    uint8_t* out = nullptr;
    int64_t produced = -1;
    switch (b->method) {
        case CRAM_GZIP:
        case CRAM_LZMA: {
            // One byte of room past the declared size shows a stream that is longer.
            out = static_cast<uint8_t*>(malloc(want + 1));
            if (!out) return failBlock(fd, b, CRAM_ERR_NOMEM, "out of memory");
            produced = b->method == CRAM_GZIP
                           ? gunzipInto(b->data, size_t(b->comp_size), out, want + 1)
                           : unxzInto(b->data, size_t(b->comp_size), out, want + 1);
            break;
        }
        case CRAM_BZIP2: {
            out = static_cast<uint8_t*>(malloc(want));
            if (!out) return failBlock(fd, b, CRAM_ERR_NOMEM, "out of memory");
            unsigned int outLen = unsigned(want);
            int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &outLen,
                                                reinterpret_cast<char*>(b->data),
                                                unsigned(b->comp_size), 0, 0);
            produced = rc == BZ_OK ? int64_t(outLen) : -1;
            break;
        }
        case CRAM_RANS0: {
            // The stream allocates the size its header gives: refuse one that disagrees
            // with the block before decoding.
            if (b->comp_size < int32_t(kRansHeaderSize) ||
                (uint32_t(b->data[5]) | uint32_t(b->data[6]) << 8 | uint32_t(b->data[7]) << 16 |
                 uint32_t(b->data[8]) << 24) != want)
                return failBlock(fd, b, CRAM_ERR_IO, "rANS stream size differs from the block header");
            unsigned int outLen = 0;
            out = rans_uncompress(b->data, unsigned(b->comp_size), &outLen);
            produced = out ? int64_t(outLen) : -1;
            break;
        }
        default:
            return failBlock(fd, b, CRAM_ERR_IO, missingMethod(b->method));
    }
    if (produced != int64_t(want)) {
        free(out);
        return failBlock(fd, b, CRAM_ERR_IO,
                         produced < 0 ? "corrupt compressed payload"
                                      : "decompressed size differs from the block header");
    }
    free(b->data);
    b->data = out;
    b->alloc = want;
    b->method = CRAM_RAW;
    return 0;
}

namespace {

// One compressor per libdeflate level and thread: allocating one costs more than
// compressing a small block.
libdeflate_compressor* gzipCompressor(int level) {
    struct Cache {
        libdeflate_compressor* byLevel[13] = {};
        ~Cache() {
            for (libdeflate_compressor* c : byLevel) libdeflate_free_compressor(c);
        }
    };
    thread_local Cache cache;
    libdeflate_compressor*& c = cache.byLevel[level];
    if (!c) c = libdeflate_alloc_compressor(level);
    return c;
}

// gzip through libdeflate, whose levels run to 12: 1..9 are spread over that range (5 is
// its 6, 9 its 12). It has no run-length strategy; its fastest level stands in for it.
uint8_t* gzipOne(const uint8_t* in, size_t size, size_t* outSize, int level, int strategy) {
    int mapped = level < 1 ? 6 : int(level * 1.23);
    if (mapped >= 8) ++mapped;
    mapped = std::min(mapped, 12);
    if (strategy == Z_RLE) mapped = 1;
    libdeflate_compressor* c = gzipCompressor(mapped);
    if (!c) return nullptr;
    const size_t capacity = libdeflate_gzip_compress_bound(c, size);
    uint8_t* out = static_cast<uint8_t*>(malloc(capacity));
    if (!out) return nullptr;
    const size_t total = libdeflate_gzip_compress(c, in, size, out, capacity);
    if (total == 0) {
        free(out);
        return nullptr;
    }
    *outSize = total;
    return out;
}

uint8_t* bzip2One(const uint8_t* in, size_t size, size_t* outSize, int level) {
    size_t capacity = size_t(size * 1.01) + 600;
    uint8_t* out = static_cast<uint8_t*>(malloc(capacity));
    if (!out) return nullptr;
    unsigned int outLen = unsigned(capacity);
    int blockSize = level < 1 ? 1 : level > 9 ? 9 : level;
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out), &outLen,
                                 reinterpret_cast<char*>(const_cast<uint8_t*>(in)), unsigned(size),
                                 blockSize, 0, 30) != BZ_OK) {
        free(out);
        return nullptr;
    }
    *outSize = outLen;
    return out;
}

uint8_t* xzOne(const uint8_t* in, size_t size, size_t* outSize, int level) {
    size_t capacity = lzma_stream_buffer_bound(size);
    uint8_t* out = static_cast<uint8_t*>(malloc(capacity));
    if (!out) return nullptr;
    size_t pos = 0;
    uint32_t preset = uint32_t(level < 0 ? 0 : level > 9 ? 9 : level);
    if (lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC32, nullptr, in, size, out, &pos,
                                capacity) != LZMA_OK) {
        free(out);
        return nullptr;
    }
    *outSize = pos;
    return out;
}

}  // namespace

uint8_t* cram_compress_one(const uint8_t* in, size_t size, size_t* outSize, int32_t method,
                           int level, int strategy) {
    if (size > size_t(INT_MAX)) return nullptr;
    switch (method) {
        case CRAM_GZIP: return gzipOne(in, size, outSize, level, strategy);
        case CRAM_BZIP2: return bzip2One(in, size, outSize, level);
        case CRAM_LZMA: return xzOne(in, size, outSize, level);
        case CRAM_RANS0:
        case CRAM_RANS1: {
            unsigned int outLen = 0;
            uint8_t* out =
                rans_compress(in, unsigned(size), &outLen, method == CRAM_RANS0 ? 0 : 1);
            if (out) *outSize = outLen;
            return out;
        }
        default: return nullptr;
    }
}
