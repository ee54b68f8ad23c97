/*
 * Checks BGZF headers and wraps the two codecs that turn block data into whole blocks and back.
 * BgzfDeflater::compress builds a block from the end-of-file marker's fixed header with BSIZE
 * patched in, then the raw deflate data, then a footer of CRC-32 and length. BgzfInflater::inflate
 * reverses this and checks the footer's length and CRC against what it produced. Each codec object
 * keeps either one zlib stream or one libdeflate object, chosen at construction and reused for
 * every block. A thread-local scratch buffer holds compressed bytes for readers and writers that
 * work directly.
 */
#include "readdata/bgzf/BgzfBlock.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/Crc32.h"
#include "base/Exception.h"
#include "base/Unaligned.h"

const uint8_t kBgzfEofMarker[kBgzfEofSize] = {
    0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0x06, 0x00, 0x42, 0x43,
    0x02, 0x00, 0x1b, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

namespace {

// Negative window bits make zlib produce and read raw deflate data with no wrapper, since the
// block supplies its own gzip header and footer.
constexpr int kRawWindowBits = -15;
constexpr int kMemLevel = 8;
// Room for deflate output between the header and the footer.
constexpr int kMaxDeflated = BGZF_MAX_BLOCK_SIZE - kBgzfHeaderSize - kBgzfFooterSize;

uint16_t get16(const uint8_t* p) { return loadUnaligned<uint16_t>(p); }
uint32_t get32(const uint8_t* p) { return loadUnaligned<uint32_t>(p); }

}  // namespace

BgzfCodec bgzfCodecFromName(const char* name) {
    // A null name, such as an unset environment variable, selects libdeflate.
    if (!name || strcmp(name, "libdeflate") == 0) return BgzfCodec::kLibdeflate;
    if (strcmp(name, "zlib") == 0) return BgzfCodec::kZlib;
    throw InvalidArgument(formatMessage(
        "Unknown value '%s' of the environment variable bgzf_codec: use zlib or libdeflate\n",
        name));
}

// The buffer is one per thread, so a caller must finish with it before any other direct read or
// write on the same thread uses it.
uint8_t* bgzfThreadScratch() {
    thread_local std::unique_ptr<uint8_t[]> buffer;
    if (!buffer) buffer.reset(new uint8_t[BGZF_MAX_BLOCK_SIZE]);
    return buffer.get();
}

BgzfCodec bgzfDefaultCodec() {
    // Read once. If the initialiser throws, C++ retries it on the next call, so each call throws
    // again while the value is unknown.
    static const BgzfCodec codec = bgzfCodecFromName(getenv("bgzf_codec"));
    return codec;
}

const char* bgzfCodecName(BgzfCodec codec) {
    return codec == BgzfCodec::kZlib ? "zlib" : "libdeflate";
}

// Checks the gzip ID bytes, deflate method 8, the FEXTRA flag, XLEN 6 and the 'BC' subfield of
// length 2. BSIZE at offset 16 is the block size minus one: 1023 gives 1024. The smallest size
// accepted is 26 (header plus footer).
int bgzfBlockSize(const uint8_t* h) {
    if (h[0] != 0x1f || h[1] != 0x8b || h[2] != 8 || (h[3] & 4) == 0) return -1;
    if (get16(h + 10) != 6 || h[12] != 'B' || h[13] != 'C' || get16(h + 14) != 2) return -1;
    int size = get16(h + 16) + 1;
    return size >= kBgzfHeaderSize + kBgzfFooterSize ? size : -1;
}

bool isPlainGzipHeader(const uint8_t* h, int n) {
    if (n < 4 || h[0] != 0x1f || h[1] != 0x8b || h[2] != 8) return false;
    // No extra field, so it cannot be BGZF.
    if ((h[3] & 4) == 0) return true;
    // At least 14 bytes are needed to see the subfield identifier; with fewer, the header is not
    // called plain gzip.
    return n >= 14 && (h[12] != 'B' || h[13] != 'C');
}

BgzfDeflater::BgzfDeflater(BgzfCodec codec, int level) : codec_(codec) {
    level = bgzfNormalLevel(level);
    if (codec_ == BgzfCodec::kZlib) {
        ready_ = deflateInit2(&zs_, level, Z_DEFLATED, kRawWindowBits, kMemLevel,
                              Z_DEFAULT_STRATEGY) == Z_OK;
    } else {
        // libdeflate has no "default" level like zlib's -1, so 6 is used.
        ld_ = libdeflate_alloc_compressor(level < 0 ? 6 : level);
        ready_ = ld_ != nullptr;
    }
}

BgzfDeflater::~BgzfDeflater() {
    if (codec_ == BgzfCodec::kZlib) {
        if (ready_) deflateEnd(&zs_);
    } else {
        libdeflate_free_compressor(ld_);
    }
}

// Builds a whole block in out and returns its size, or -1 when the codec is not ready, the length
// is out of range or the data does not fit.
int BgzfDeflater::compress(const uint8_t* data, int length, uint8_t* out) {
    if (!ready_ || length < 0 || length > BGZF_BLOCK_SIZE) return -1;
    uint8_t* cdata = out + kBgzfHeaderSize;
    int deflated;
    if (codec_ == BgzfCodec::kZlib) {
        zs_.next_in = const_cast<uint8_t*>(data);
        zs_.avail_in = unsigned(length);
        zs_.next_out = cdata;
        // Limiting the output keeps the whole block within 65536 bytes, so BSIZE fits its 16-bit
        // field.
        zs_.avail_out = unsigned(kMaxDeflated);
        int r = deflate(&zs_, Z_FINISH);
        deflated = int(kMaxDeflated - zs_.avail_out);
        // The reset runs even on failure so the stream is reusable. A result other than
        // Z_STREAM_END means the output did not fit.
        if (deflateReset(&zs_) != Z_OK || r != Z_STREAM_END) return -1;
    } else {
        deflated = int(
            libdeflate_deflate_compress(ld_, data, size_t(length), cdata, size_t(kMaxDeflated)));
        // libdeflate returns 0 when the output did not fit.
        if (deflated == 0) return -1;
    }
    // For example, 1000 deflated bytes give a 1026-byte block with BSIZE 1025.
    int size = kBgzfHeaderSize + deflated + kBgzfFooterSize;
    // The fixed header of the EOF marker differs only in BSIZE.
    memcpy(out, kBgzfEofMarker, 16);
    storeUnaligned<uint16_t>(out + 16, uint16_t(size - 1));
    // A whole block from a zero crc: the folding path, as on reading (same value).
    storeUnaligned<uint32_t>(cdata + deflated, crc32Pclmul(0, data, size_t(length)));
    // The footer's second field is the uncompressed length, ISIZE.
    storeUnaligned<uint32_t>(cdata + deflated + 4, uint32_t(length));
    return size;
}

BgzfInflater::BgzfInflater(BgzfCodec codec) : codec_(codec) {
    if (codec_ == BgzfCodec::kZlib) {
        ready_ = inflateInit2(&zs_, kRawWindowBits) == Z_OK;
    } else {
        ld_ = libdeflate_alloc_decompressor();
        ready_ = ld_ != nullptr;
    }
}

BgzfInflater::~BgzfInflater() {
    if (codec_ == BgzfCodec::kZlib) {
        if (ready_) inflateEnd(&zs_);
    } else {
        libdeflate_free_decompressor(ld_);
    }
}

int BgzfInflater::inflate(const uint8_t* block, int size, uint8_t* out) {
    if (!ready_) return kBadData;
    const uint8_t* footer = block + size - kBgzfFooterSize;
    uint32_t isize = get32(footer + 4);
    // Checked before inflating because out has room for only BGZF_MAX_BLOCK_SIZE bytes.
    if (isize > uint32_t(BGZF_MAX_BLOCK_SIZE)) return kBadData;
    const uint8_t* cdata = block + kBgzfHeaderSize;
    int clen = size - kBgzfHeaderSize - kBgzfFooterSize;
    if (codec_ == BgzfCodec::kZlib) {
        zs_.next_in = const_cast<uint8_t*>(cdata);
        zs_.avail_in = unsigned(clen);
        zs_.next_out = out;
        zs_.avail_out = unsigned(BGZF_MAX_BLOCK_SIZE);
        int r = ::inflate(&zs_, Z_FINISH);
        // total_out counts from the last reset, which follows every block, so it is this block's
        // output.
        uLong produced = zs_.total_out;
        if (inflateReset(&zs_) != Z_OK || r != Z_STREAM_END || produced != isize) return kBadData;
    } else {
        // Exactly ISIZE bytes of room: more or less data than that is an error.
        if (libdeflate_deflate_decompress(ld_, cdata, size_t(clen), out, isize, nullptr) !=
            LIBDEFLATE_SUCCESS) {
            return kBadData;
        }
    }
    // The check runs on every block read: the folding path (zlib's where the processor
    // lacks it), whatever the process-wide choice.
    if (crc32Pclmul(0, out, isize) != get32(footer)) return kBadCrc;
    return int(isize);
}
