// BGZF: a file of independent gzip blocks of at most 64 KiB, so that any byte of the
// uncompressed stream can be reached by a virtual offset, (block's file offset << 16) |
// offset inside the block's data. The handle sits on another handle, which it owns. Writers
// may hand block compression to the thread pool (startAsync); blocks still reach the file in
// order. Nothing throws: failures return -1 and leave error bits for errorCode/errorText.
// A failure while reading names the file (the underlying handle's name) and the compressed
// offset of the block: "zlib error in x.bam at block offset 1234".
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "readdata/bgzf/BgzfBlock.h"
#include "readdata/io/IOHandle.h"

class BgzfReadAhead;

class BGZFHandle : public IOHandle {
public:
    // errorCode() bits. The usage bit is cleared by the next read, read_until, write, flush
    // or sync; the others stick and make every later read, write and flush fail.
    enum ErrorBit : unsigned { kZlibError = 1, kHeaderError = 2, kIoError = 4, kUsageError = 8 };

    // Reading: seeks, reads, caches, hits. Writing: writes (asynchronous), cwaits (waits for
    // a block still compressing), dwaits (waits for a block compressed but not yet written).
    struct Stats {
        std::atomic<uint64_t> count[4]{};
    };

    // Reads or writes in the underlying handle's direction (reads without one). Any level
    // outside 0..9 is zlib's default. A codec that refuses to start leaves the zlib bit set.
    BGZFHandle(std::unique_ptr<IOHandle> underlying, int level,
               BgzfCodec codec = bgzfDefaultCodec());
    ~BGZFHandle() override;

    // Reading only: an independent reader over a clone of the underlying handle, with the
    // cache when this one has it; its statistics go to this handle when it dies.
    std::unique_ptr<IOHandle> clone() override;
    // Opens the URL with the underlying handle's kind; the mode's level, else this one's.
    std::unique_ptr<IOHandle> openNew(const std::string& url, const char* mode) override;
    // Writing: flushes, stops pooled compression, appends the end-of-file block. Closes the
    // underlying handle. A second call does nothing.
    int close() override;
    int setBufferSize(size_t size) override;
    int64_t read(void* dst, size_t count) override;
    // Blocks fill to BGZF_BLOCK_SIZE bytes and are flushed as they fill.
    int64_t write(const void* src, size_t count) override;
    // Reading: SEEK_SET to a virtual offset. Offset 0 with SEEK_CUR tells the virtual offset
    // (a writer waits for its pooled blocks first). Anything else is a usage error.
    int64_t seek(int64_t offset, int whence) override;
    int64_t read_until(void* dst, size_t count, int delimiter) override;
    // Ends the current block: compresses and writes it, or hands it to the pool.
    int flush() override;
    // Copies the uncompressed bytes between two virtual offsets of another BGZF reader.
    int copyRange(IOHandle* src, int64_t from, int64_t to) override;
    int64_t length() override;
    int64_t modifiedTime() override;
    // Starts, restarts or (with no pool) stops pooled compression: 1, the failing sync's
    // result, or 0 for a reader. A pool without worker threads leaves compression direct.
    int startAsync(thread_coop* pool, BlockWrittenCallback callback, void* user,
                   MemoryQuery memoryQuery) override;
    // Writing: (blocks handed out << 16) | bytes pending, valid before the pooled blocks land.
    // Reading: the virtual offset of the next byte.
    int64_t virtualOffset() override;
    // The error bits.
    int errorCode() const override { return int(errorFlags_); }
    const char* errorText() const override;
    // An errno value for the error: the underlying handle's code for a failed read or write,
    // EIO for a file that ends early, EINVAL for data that is not BGZF or does not inflate
    // and for a codec that cannot start; 0 without an error.
    int errnoValue() const;

    // As copyRange; map, when given, gets source offset -> output offset where each copied
    // stretch begins (existing keys kept). 0, -1 (source not BGZF), -2 (source failed) or
    // -3 (this handle failed).
    int copyRange(IOHandle* src, int64_t from, int64_t to, std::map<int64_t, int64_t>* map);
    // Waits until every pooled block is written and reported: 0, or -1 when an error bit is
    // set.
    int sync();
    // Flushes when `count` more bytes would overflow the current block, so that a record
    // that fits in a block never straddles two.
    int flushTry(size_t count);
    // 1 when the underlying file ends with the end-of-file block; the position is kept.
    int checkEOF();
    // Reading: keeps one earlier block in memory for seeks back to it.
    void setCache(bool on);
    // Reading: inflates the next blocks on helper threads while the caller works on the
    // current one (for a reader that mostly reads on; a seek restarts them). 0, or -1 for a
    // handle that is not reading. The helpers start at the first block read, within a
    // process-wide budget; a reader outside it, or whose file cannot be opened a second time
    // or whose threads cannot start, reads every block itself.
    int setReadAhead(bool on);
    // Reading without a copy: the unread rest of the current block, loading the next block
    // when the current one is used up. Its length (0 at the end of the data, -1 on failure);
    // `data` is valid until the next read, seek or consume.
    int64_t peek(const char*& data);
    // Moves past `count` bytes of what peek gave.
    void consume(size_t count) {
        blockOffset_ += int(count);
        if (blockOffset_ == blockLength_) advancePastBlock();
    }
    // The virtual offset of the next byte when reading, without a virtual call.
    int64_t readOffset() const { return blockAddress_ << 16 | blockOffset_; }
    // Back to the state after construction (positions, counters, codec): 0, or -1.
    int reset();
    // Writes the rest of this reader's current block through dst, then copies every later
    // block of this file as it is: 0, or -1.
    int appendRest(BGZFHandle* dst);

    // Block slots of pooled compression, 0 while it is off.
    int asyncSlots() const;
    int level() const { return level_; }
    BgzfCodec codec() const { return codec_; }
    const Stats& stats() const { return stats_; }

    struct AsyncState;

private:
    static constexpr char kBadOffsetText[] = "virtual offset beyond the end of its block";

    // What the last data block read before the end of the file was.
    enum class EndCheck : uint8_t { kUnknown, kEmptyBlock, kDataBlock };

    // Where a failure happened, for its text: no place, the file alone, or (>= 0) the file
    // and the compressed offset of a block.
    enum : int64_t { kNoPlace = -2, kFileOnly = -1 };
    struct ErrorNote {
        const char* text = nullptr;   // in place of the bit's own text
        const char* cause = nullptr;  // added in parentheses
        int64_t place = kNoPlace;
    };

    int setError(unsigned bit, const char* text = nullptr);
    int setErrorAt(unsigned bit, int64_t place, const char* text = nullptr,
                   const char* cause = nullptr);
    int ioError(IOHandle* from, const char* text = nullptr);
    // A failed read of the block at `address`.
    int ioErrorAt(IOHandle* from, int64_t address);
    // The text with its note's cause and place.
    const char* placedText(const char* text, const ErrorNote& note) const;
    bool startCodec();
    // Reading: 1 with the next block loaded, 0 at the end of the file, -1.
    int readBlock();
    // read (delimiter -1) and read_until (a byte value).
    int64_t readUpTo(void* dst, size_t count, int delimiter);
    // A virtual offset past its block's data: usage error, positioned to fail again.
    int badOffset();
    // Reads and checks one raw block from the underlying handle into the scratch buffer:
    // its size, 0 at the end of the file, -1.
    int readRawBlock(uint8_t* scratch);
    // The end of the data: 0 when the file ended with an empty block, else -1.
    int atEnd();
    // After the last byte of the block was delivered: cache it and move to the next one.
    void advancePastBlock();
    void swapWithCache();
    void maybeCacheCurrent();
    int writeDirect();
    int flushAsync();
    // Copies src's blocks as they are from its block address up to untilAddress
    // (INT64_MAX: to its end, which must be an empty block); a CopyResult.
    int copyRawBlocks(BGZFHandle* src, int64_t untilAddress);
    // Drops the pooled state; every block must have been waited for.
    void stopAsync();
    // Adds a pooled block that the producer waited for to the block address and reports
    // its end; false when it failed (error bits set).
    bool accountBlock(int size, int length, int64_t bidx);

    std::unique_ptr<IOHandle> underlying_;
    unsigned errorFlags_ = 0;
    ErrorNote notes_[4];
    char detailText_[96] = {};
    mutable std::string message_;
    int level_;
    BgzfCodec codec_;
    bool clone_ = false;
    bool closed_ = false;
    EndCheck endCheck_ = EndCheck::kUnknown;

    std::unique_ptr<BgzfDeflater> deflater_;
    std::unique_ptr<BgzfInflater> inflater_;
    std::unique_ptr<uint8_t[]> block_;
    int blockLength_ = 0;
    int blockOffset_ = 0;
    int64_t blockAddress_ = 0;
    int64_t nextAddress_ = 0;

    struct Cache {
        std::unique_ptr<uint8_t[]> data;
        int length = 0;
        int64_t address = -1;
        int64_t next = -1;
    };
    std::unique_ptr<Cache> cache_;
    std::unique_ptr<BgzfReadAhead> readAhead_;

    int64_t blockIndex_ = 0;
    int64_t blockAsync_ = 0;
    std::unique_ptr<AsyncState> async_;
    BlockWrittenCallback callback_ = nullptr;
    MemoryQuery memoryQuery_ = nullptr;
    void* user_ = nullptr;

    Stats stats_;
    Stats* statsTarget_ = nullptr;
};
