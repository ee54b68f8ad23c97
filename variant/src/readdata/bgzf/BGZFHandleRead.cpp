// BGZFHandle reading: loading blocks, the one-block cache, seeking by virtual offset.
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "base/Unaligned.h"
#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/bgzf/BgzfReadAhead.h"

namespace {

// The ISIZE field of a whole block.
uint32_t storedLength(const uint8_t* block, int size) {
    // The footer's last four bytes; readRawBlock treats a zero here as a block that carries no
    // data, like the end-of-file block.
    return loadUnaligned<uint32_t>(block + size - 4);
}

}  // namespace

// Reads one whole compressed block at the underlying handle's position into scratch and returns
// its size, 0 when no byte is left, or a negative error. It never moves blockAddress_ or
// nextAddress_; readBlock and copyRawBlocks advance those themselves.
int BGZFHandle::readRawBlock(uint8_t* scratch) {
    int64_t n = underlying_->read(scratch, kBgzfHeaderSize);
    if (n == 0) return 0;
    if (n < 0) return ioErrorAt(underlying_.get(), blockAddress_);
    // A header cut short, for example 10 bytes, gets size -1 and is a header error, tagged when
    // its first bytes show plain gzip.
    int size = n == kBgzfHeaderSize ? bgzfBlockSize(scratch) : -1;
    if (size < 0) {
        return setErrorAt(kHeaderError, blockAddress_, nullptr,
                          isPlainGzipHeader(scratch, int(n)) ? "not BGZF: plain gzip" : nullptr);
    }
    int64_t rest = size - kBgzfHeaderSize;
    // The body must arrive whole; a short read counts as an I/O error at the block's start
    // address.
    if (underlying_->read(scratch + kBgzfHeaderSize, size_t(rest)) != rest) {
        return ioErrorAt(underlying_.get(), blockAddress_);
    }
    ++stats_.count[1];
    // atEnd later relies on this: a file that stops right after an empty block ended properly.
    endCheck_ = storedLength(scratch, size) == 0 ? EndCheck::kEmptyBlock : EndCheck::kDataBlock;
    return size;
}

// Called when no block follows. It returns 0 only when the last block read was empty, or, after a
// seek left this unknown, when checkEOF finds the marker at the file's tail; otherwise it reports
// truncation.
int BGZFHandle::atEnd() {
    if (endCheck_ == EndCheck::kUnknown && checkEOF() == 1) endCheck_ = EndCheck::kEmptyBlock;
    if (endCheck_ == EndCheck::kEmptyBlock) return 0;
    // Data that stops without the end-of-file block was cut at a block boundary.
    errorCode_ = 0;
    return setErrorAt(kIoError, blockAddress_, "truncated file (no end-of-file block)");
}

// The current block and the cached one trade buffers and all their bookkeeping as a unit, so two
// blocks can alternate without copying data.
void BGZFHandle::swapWithCache() {
    std::swap(block_, cache_->data);
    std::swap(blockLength_, cache_->length);
    std::swap(blockAddress_, cache_->address);
    std::swap(nextAddress_, cache_->next);
}

// The current block goes into the cache only when it is loaded and the cache is empty or holds an
// earlier address. For example, with block 5000 cached, current block 3000 is dropped and current
// block 7000 replaces it. After the swap block_ holds the old cache buffer, so blockLength_ is
// zeroed to mark nothing loaded.
void BGZFHandle::maybeCacheCurrent() {
    if (blockLength_ == 0 || (cache_->length > 0 && cache_->address >= blockAddress_)) return;
    std::swap(block_, cache_->data);
    cache_->length = blockLength_;
    cache_->address = blockAddress_;
    cache_->next = nextAddress_;
    blockLength_ = 0;
    ++stats_.count[2];
}

// Used when an in-block offset lies past the block's end. Moving the underlying handle back to the
// block's start makes the next readBlock load this block again.
int BGZFHandle::badOffset() {
    // Reading on must fail again at this block, not run on into the next one.
    blockLength_ = 0;
    nextAddress_ = blockAddress_;
    if (underlying_->seek(blockAddress_, SEEK_SET) < 0) {
        return ioErrorAt(underlying_.get(), blockAddress_);
    }
    return setError(kUsageError, kBadOffsetText);
}

// Loads the block at nextAddress_ into block_, from the cache, the read-ahead helper or the file,
// in that order of preference. It returns 1 when loaded, 0 at a proper end, or a negative error.
int BGZFHandle::readBlock() {
    // After a seek the block is not loaded yet and the seek's in-block offset stands.
    if (blockLength_ > 0) blockOffset_ = 0;
    // Cache hit: after the swap, nextAddress_ is the cached block's successor, and the underlying
    // handle moves there so that direct reads continue after it.
    if (cache_ && cache_->address == nextAddress_ && cache_->length > 0) {
        swapWithCache();
        if (underlying_->seek(nextAddress_, SEEK_SET) < 0) {
            return ioErrorAt(underlying_.get(), nextAddress_);
        }
        ++stats_.count[3];
        // Only blocks with data are cached, so the loaded block cannot be the empty end block.
        endCheck_ = EndCheck::kDataBlock;
    } else {
        if (cache_) maybeCacheCurrent();
        blockAddress_ = nextAddress_;
        blockLength_ = 0;
        if (readAhead_) {
            int length = 0;
            int64_t next = 0;
            if (readAhead_->take(nextAddress_, block_, length, next) == 1) {
                ++stats_.count[1];
                endCheck_ = length == 0 ? EndCheck::kEmptyBlock : EndCheck::kDataBlock;
                nextAddress_ = next;
                blockLength_ = length;
                return blockOffset_ > blockLength_ ? badOffset() : 1;
            }
            // The helper stopped here: the end, or a block whose failure is told below.
            if (underlying_->seek(nextAddress_, SEEK_SET) < 0) {
                return ioErrorAt(underlying_.get(), nextAddress_);
            }
        }
        uint8_t* scratch = bgzfThreadScratch();
        int size = readRawBlock(scratch);
        if (size < 0) return -1;
        // No bytes left at a block boundary. That is the end of the file, unless a seek asked for
        // an offset inside a block that does not exist.
        if (size == 0) return blockOffset_ > 0 ? badOffset() : atEnd();
        nextAddress_ += size;
        // Only now is the raw block decoded; nextAddress_ has already moved past it, so a failure
        // below leaves the next read at the following block.
        int length = inflater_->inflate(scratch, size, block_.get());
        if (length == BgzfInflater::kBadCrc) {
            snprintf(detailText_, sizeof detailText_, "CRC-32 mismatch in the block at offset %lld",
                     (long long)blockAddress_);
            return setErrorAt(kZlibError, kFileOnly, detailText_);
        }
        if (length < 0) return setErrorAt(kZlibError, blockAddress_);
        blockLength_ = length;
    }
    // An offset equal to the length means the end of the block and is allowed. Seeking to in-block
    // offset 500 of a block that inflates to 300 bytes fails.
    return blockOffset_ > blockLength_ ? badOffset() : 1;
}

// Marks the current block as used up so that the next readBlock loads nextAddress_. The block is
// offered to the cache first, because a seek back may want it.
void BGZFHandle::advancePastBlock() {
    if (cache_) maybeCacheCurrent();
    blockAddress_ = nextAddress_;
    blockLength_ = 0;
    blockOffset_ = 0;
}

// -1 never matches, because read_until masks every delimiter into 0..255.
int64_t BGZFHandle::read(void* dst, size_t count) { return readUpTo(dst, count, -1); }

// Returns a pointer to the unread bytes of the loaded block and their count without consuming
// them. The pointer is valid until the next call that loads or swaps a block; at the end it
// returns 0.
int64_t BGZFHandle::peek(const char*& data) {
    assert(!rw_mode());
    // Only a usage error is cleared by a new call; any other error flag stays and fails every
    // later call.
    errorFlags_ &= ~kUsageError;
    if (errorFlags_) return -1;
    if (closed_ || !underlying_) return setError(kUsageError);
    // Loops because a loaded block may inflate to zero bytes.
    while (blockOffset_ >= blockLength_) {
        if (blockLength_ > 0 && blockOffset_ > blockLength_) {
            return setError(kUsageError, kBadOffsetText);
        }
        int r = readBlock();
        if (r <= 0) return r;
    }
    data = reinterpret_cast<const char*>(block_.get()) + blockOffset_;
    return blockLength_ - blockOffset_;
}

int64_t BGZFHandle::read_until(void* dst, size_t count, int delimiter) {
    // Masking maps '\n' to 10 and -1 to 255, so readUpTo can test delimiter >= 0 for "no
    // delimiter".
    return readUpTo(dst, count, delimiter & 0xff);
}

// Copies up to count bytes across blocks, stopping after the first delimiter byte, which is copied
// too. It returns the bytes copied, 0 at the end, or -1, even when some bytes were already copied
// before a failure.
int64_t BGZFHandle::readUpTo(void* dst, size_t count, int delimiter) {
    assert(!rw_mode());
    errorFlags_ &= ~kUsageError;
    if (errorFlags_) return -1;
    if (closed_ || !underlying_) return setError(kUsageError);
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    bool found = false;
    while (done < count && !found) {
        if (blockOffset_ >= blockLength_) {
            if (blockLength_ > 0 && blockOffset_ > blockLength_) {
                return setError(kUsageError, kBadOffsetText);
            }
            int r = readBlock();
            if (r < 0) return -1;
            if (r == 0) break;
            continue;
        }
        const uint8_t* from = block_.get() + blockOffset_;
        size_t n = std::min(size_t(blockLength_ - blockOffset_), count - done);
        if (delimiter >= 0) {
            if (const void* hit = memchr(from, delimiter, n)) {
                // The delimiter itself is included: a hit at from[3] gives n = 4.
                n = size_t(static_cast<const uint8_t*>(hit) - from) + 1;
                found = true;
            }
        }
        memcpy(out + done, from, n);
        blockOffset_ += int(n);
        done += n;
    }
    // Moving on at once makes seek(0, SEEK_CUR) report the next block's address with offset 0, not
    // the end of this block.
    if (blockLength_ > 0 && blockOffset_ == blockLength_) advancePastBlock();
    return int64_t(done);
}

// Offsets are virtual: the block's file address shifted left 16 bits, ORed with the offset inside
// its uncompressed data. Only SEEK_SET and the (0, SEEK_CUR) position query are accepted.
int64_t BGZFHandle::seek(int64_t offset, int whence) {
    if (offset == 0 && whence == SEEK_CUR) {
        // In write mode, pooled blocks advance blockAddress_ only when sync accounts for them, so
        // the position waits for that.
        if (rw_mode() && sync() < 0) return -1;
        return blockAddress_ << 16 | blockOffset_;
    }
    if (whence != SEEK_SET || rw_mode() || offset < 0 || closed_ || !underlying_) {
        return setError(kUsageError);
    }
    // For example, offset 65536042 splits into address 1000 (65536042 >> 16) and in-block offset
    // 42.
    int64_t address = offset >> 16;
    int inBlock = int(offset & 0xffff);
    // The current block, loaded or next to be read (not an empty block already passed).
    if (address == blockAddress_ && (blockLength_ > 0 || nextAddress_ == blockAddress_)) {
        blockOffset_ = inBlock;
        return offset;
    }
    ++stats_.count[0];
    if (cache_ && cache_->address == address && cache_->length > 0) {
        swapWithCache();
        ++stats_.count[3];
        endCheck_ = EndCheck::kDataBlock;
    } else {
        if (cache_) maybeCacheCurrent();
        // Nothing is loaded; readBlock will read at this address and check the in-block offset
        // against the block's length.
        blockAddress_ = nextAddress_ = address;
        blockLength_ = 0;
        // The block before this address is not known, so atEnd must look at the file's tail.
        endCheck_ = EndCheck::kUnknown;
    }
    blockOffset_ = inBlock;
    // This happens after a cache hit too, so direct reads continue right after the swapped-in
    // block.
    if (underlying_->seek(nextAddress_, SEEK_SET) < 0) {
        return ioErrorAt(underlying_.get(), nextAddress_);
    }
    return offset;
}

// Returns 1 when the file's last 28 bytes equal the end-of-file marker, otherwise 0. The
// underlying position is put back afterwards.
int BGZFHandle::checkEOF() {
    if (!underlying_ || rw_mode() || closed_) return 0;
    int64_t here = underlying_->seek(0, SEEK_CUR);
    int64_t size = underlying_->length();
    // Seeking outside a small file would leave an error on the underlying handle.
    if (here < 0 || size < kBgzfEofSize) return 0;
    int result = 0;
    uint8_t tail[kBgzfEofSize];
    if (underlying_->seek(size - kBgzfEofSize, SEEK_SET) >= 0 &&
        underlying_->read(tail, kBgzfEofSize) == kBgzfEofSize &&
        memcmp(tail, kBgzfEofMarker, kBgzfEofSize) == 0) {
        result = 1;
    }
    // Failing to restore the position is recorded as an I/O error and the answer is 0.
    if (underlying_->seek(here, SEEK_SET) != here) {
        ioError(underlying_.get());
        return 0;
    }
    return result;
}

// Turning read-ahead off always succeeds and drops the helper. Turning it on works only on an open
// reading handle and does nothing when a helper already exists. An exception from the helper's
// constructor returns -1 without setting an error flag.
int BGZFHandle::setReadAhead(bool on) {
    if (!on) {
        readAhead_.reset();
        return 0;
    }
    if (rw_mode() || closed_ || !underlying_) return setError(kUsageError);
    if (readAhead_) return 0;
    try {
        readAhead_ = std::make_unique<BgzfReadAhead>(*underlying_, codec_);
    } catch (const std::exception&) {
        return -1;
    }
    return 0;
}

// Does nothing in write mode. The buffer holds the largest possible block, so any block can be
// swapped into it.
void BGZFHandle::setCache(bool on) {
    if (rw_mode()) return;
    if (!on) {
        cache_.reset();
    } else if (!cache_) {
        cache_ = std::make_unique<Cache>();
        cache_->data.reset(new uint8_t[BGZF_MAX_BLOCK_SIZE]);
    }
}
