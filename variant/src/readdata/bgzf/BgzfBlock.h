// One BGZF block: the gzip member layout with its 'BC' extra field, and the codecs that
// compress and inflate a block's data. zlib is the reference codec; libdeflate writes the
// same block format (different deflate bytes) and reads any block, and is faster at both.
#pragma once

#include <zlib.h>

#include <cstdint>

struct libdeflate_compressor;
struct libdeflate_decompressor;

// The most uncompressed bytes one block carries, and the most bytes one block occupies.
constexpr int BGZF_BLOCK_SIZE = 65280;
constexpr int BGZF_MAX_BLOCK_SIZE = 65536;
constexpr int kBgzfHeaderSize = 18;
constexpr int kBgzfFooterSize = 8;
constexpr int kBgzfEofSize = 28;

// The empty block every BGZF file ends with.
extern const uint8_t kBgzfEofMarker[kBgzfEofSize];

enum class BgzfCodec : int { kZlib = 0, kLibdeflate = 1 };

// Room for one whole block, one buffer per thread (made on first use), for the compressed
// bytes of blocks a thread reads or writes directly.
uint8_t* bgzfThreadScratch();

// The codec new handles use: bgzfCodecFromName of the environment variable bgzf_codec,
// read once per process (throws InvalidArgument while its value is unknown).
BgzfCodec bgzfDefaultCodec();
// The codec of a name: "zlib", or "libdeflate" (also for null); InvalidArgument naming the
// value and the accepted ones for anything else.
BgzfCodec bgzfCodecFromName(const char* name);
const char* bgzfCodecName(BgzfCodec codec);

// The whole size of the block whose first 18 bytes are given (BSIZE + 1), or -1 when they
// are not a BGZF header or the size cannot hold a header and a footer.
int bgzfBlockSize(const uint8_t* header);

// True when the first n bytes of a block begin a gzip member that is not BGZF: one without
// an extra field, or whose extra field does not start with the 'BC' subfield.
bool isPlainGzipHeader(const uint8_t* header, int n);

// Any level outside 0..9 is zlib's default (-1).
inline int bgzfNormalLevel(int level) { return level >= 0 && level <= 9 ? level : -1; }

// Compresses block data into whole blocks. One per writer or per pooled block slot; reused
// for every block without re-initialising.
class BgzfDeflater {
public:
    BgzfDeflater(BgzfCodec codec, int level);
    ~BgzfDeflater();
    BgzfDeflater(const BgzfDeflater&) = delete;
    BgzfDeflater& operator=(const BgzfDeflater&) = delete;

    // False when the codec refused to start (out of memory).
    bool ready() const { return ready_; }

    // Writes the block holding `length` (at most BGZF_BLOCK_SIZE) bytes of data into out
    // (room for BGZF_MAX_BLOCK_SIZE bytes): its size, or -1.
    int compress(const uint8_t* data, int length, uint8_t* out);

private:
    BgzfCodec codec_;
    bool ready_ = false;
    z_stream zs_{};
    libdeflate_compressor* ld_ = nullptr;
};

// Inflates whole blocks, checking the uncompressed length and CRC-32 of the footer.
class BgzfInflater {
public:
    // Failures of inflate.
    enum : int { kBadData = -1, kBadCrc = -2 };

    explicit BgzfInflater(BgzfCodec codec);
    ~BgzfInflater();
    BgzfInflater(const BgzfInflater&) = delete;
    BgzfInflater& operator=(const BgzfInflater&) = delete;

    bool ready() const { return ready_; }

    // block holds a whole block of `size` bytes whose header passed bgzfBlockSize; out has
    // room for BGZF_MAX_BLOCK_SIZE bytes. The uncompressed length, kBadData when the data
    // does not inflate to exactly ISIZE bytes, or kBadCrc.
    int inflate(const uint8_t* block, int size, uint8_t* out);

private:
    BgzfCodec codec_;
    bool ready_ = false;
    z_stream zs_{};
    libdeflate_decompressor* ld_ = nullptr;
};
