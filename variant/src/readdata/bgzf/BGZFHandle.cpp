#include "readdata/bgzf/BGZFHandle.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Unaligned.h"
#include "readdata/bgzf/BgzfAsyncState.h"
#include "readdata/io/GzipHandle.h"

namespace {

// Compressed bytes of the blocks a thread reads or writes directly; one per thread, made on
// first use.
uint8_t* threadScratch() {
    thread_local std::unique_ptr<uint8_t[]> buffer;
    if (!buffer) buffer.reset(new uint8_t[BGZF_MAX_BLOCK_SIZE]);
    return buffer.get();
}

bool dumpStats() {
    static const bool on = getenv("BGZF_DUMPSTAT") != nullptr;
    return on;
}

int bitIndex(unsigned bit) { return __builtin_ctz(bit); }

// The ISIZE field of a whole block.
uint32_t storedLength(const uint8_t* block, int size) {
    return loadUnaligned<uint32_t>(block + size - 4);
}

constexpr char kBadOffsetText[] = "virtual offset beyond the end of its block";

}  // namespace

BGZFHandle::BGZFHandle(std::unique_ptr<IOHandle> underlying, int level, BgzfCodec codec)
    : IOHandle(underlying && underlying->rw_mode()),
      underlying_(std::move(underlying)),
      level_(bgzfNormalLevel(level)),
      codec_(codec),
      block_(new uint8_t[BGZF_MAX_BLOCK_SIZE]) {
    assert(compressBound(BGZF_BLOCK_SIZE) < BGZF_MAX_BLOCK_SIZE);
    startCodec();
    if (underlying_) setBufferSize(BGZF_MAX_BLOCK_SIZE);
}

BGZFHandle::~BGZFHandle() {
    close();
    if (dumpStats()) {
        uint64_t c[4];
        for (int i = 0; i < 4; ++i) c[i] = stats_.count[i].load();
        if (clone_ && statsTarget_) {
            for (int i = 0; i < 4; ++i) statsTarget_->count[i] += c[i];
        } else if (!clone_ && rw_mode() && c[0] > 0) {
            fprintf(stderr, "bgzf: %lu/%lu/%lu writes/cwaits/dwaits\n", (unsigned long)c[0],
                    (unsigned long)c[1], (unsigned long)c[2]);
        } else if (!clone_ && !rw_mode() && c[0] > 0) {
            fprintf(stderr, "bgzf: %lu/%lu seeks/reads %lu/%lu caches/hits %ld\n",
                    (unsigned long)c[0], (unsigned long)c[1], (unsigned long)c[2],
                    (unsigned long)c[3], (long)length());
        }
    }
}

bool BGZFHandle::startCodec() {
    bool ready;
    if (rw_mode()) {
        deflater_ = std::make_unique<BgzfDeflater>(codec_, level_);
        ready = deflater_->ready();
    } else {
        inflater_ = std::make_unique<BgzfInflater>(codec_);
        ready = inflater_->ready();
    }
    if (!ready) setError(kZlibError);
    return ready;
}

int BGZFHandle::setError(unsigned bit, const char* text) {
    errorFlags_ |= bit;
    bitText_[bitIndex(bit)] = text;
    return -1;
}

int BGZFHandle::ioError(IOHandle* from, const char* text) {
    errorCode_ = from ? from->errorCode() : 0;
    return setError(kIoError, text);
}

const char* BGZFHandle::errorText() const {
    if (errorFlags_ & kIoError) {
        if (const char* text = bitText_[bitIndex(kIoError)]) return text;
        if (errorCode_ == 0) return "truncated file";
        return underlying_ ? underlying_->errorText() : strerror(errorCode_);
    }
    static const struct {
        unsigned bit;
        const char* text;
    } kTexts[] = {{kHeaderError, "corrupted or invalid header"},
                  {kZlibError, "zlib error"},
                  {kUsageError, "usage error"}};
    for (const auto& t : kTexts) {
        if (errorFlags_ & t.bit) {
            const char* text = bitText_[bitIndex(t.bit)];
            return text ? text : t.text;
        }
    }
    return underlying_ ? underlying_->errorText() : strerror(errorCode_);
}

std::unique_ptr<IOHandle> BGZFHandle::clone() {
    if (rw_mode() || !underlying_ || closed_) {
        setError(kUsageError);
        return nullptr;
    }
    auto inner = underlying_->clone();
    if (!inner) {
        ioError(underlying_.get());
        return nullptr;
    }
    auto copy = std::make_unique<BGZFHandle>(std::move(inner), level_, codec_);
    copy->clone_ = true;
    copy->statsTarget_ = &stats_;
    if (cache_) copy->setCache(true);
    return copy;
}

std::unique_ptr<IOHandle> BGZFHandle::openNew(const std::string& url, const char* mode) {
    if (!underlying_) {
        setError(kUsageError);
        return nullptr;
    }
    auto inner = underlying_->openNew(url, mode);
    if (!inner) return nullptr;
    // gzipLevelFromMode gives -1 when the mode names no level.
    int level = gzipLevelFromMode(mode);
    return std::make_unique<BGZFHandle>(std::move(inner), level < 0 ? level_ : level, codec_);
}

int BGZFHandle::setBufferSize(size_t size) {
    // Pool threads write to the underlying handle until every block has landed.
    if (rw_mode() && (flush() < 0 || sync() < 0)) return -1;
    return underlying_ ? underlying_->setBufferSize(size) : 0;
}

int64_t BGZFHandle::length() {
    if (async_ && sync() < 0) return -1;
    return underlying_ ? underlying_->length() : -1;
}

int64_t BGZFHandle::modifiedTime() { return underlying_ ? underlying_->modifiedTime() : -1; }

int64_t BGZFHandle::virtualOffset() {
    return rw_mode() ? blockIndex_ << 16 | blockOffset_ : blockAddress_ << 16 | blockOffset_;
}

// ---- reading ----

int BGZFHandle::readRawBlock(uint8_t* scratch) {
    int64_t n = underlying_->read(scratch, kBgzfHeaderSize);
    if (n == 0) return 0;
    if (n < 0) return ioError(underlying_.get());
    int size = n == kBgzfHeaderSize ? bgzfBlockSize(scratch) : -1;
    if (size < 0) return setError(kHeaderError);
    int64_t rest = size - kBgzfHeaderSize;
    if (underlying_->read(scratch + kBgzfHeaderSize, size_t(rest)) != rest) {
        return ioError(underlying_.get());
    }
    ++stats_.count[1];
    endCheck_ = storedLength(scratch, size) == 0 ? EndCheck::kEmptyBlock : EndCheck::kDataBlock;
    return size;
}

int BGZFHandle::atEnd() {
    if (endCheck_ == EndCheck::kUnknown && checkEOF() == 1) endCheck_ = EndCheck::kEmptyBlock;
    if (endCheck_ == EndCheck::kEmptyBlock) return 0;
    // Data that stops without the end-of-file block was cut at a block boundary.
    errorCode_ = 0;
    return setError(kIoError, "truncated file (no end-of-file block)");
}

void BGZFHandle::swapWithCache() {
    std::swap(block_, cache_->data);
    std::swap(blockLength_, cache_->length);
    std::swap(blockAddress_, cache_->address);
    std::swap(nextAddress_, cache_->next);
}

void BGZFHandle::maybeCacheCurrent() {
    if (blockLength_ == 0 || (cache_->length > 0 && cache_->address >= blockAddress_)) return;
    std::swap(block_, cache_->data);
    cache_->length = blockLength_;
    cache_->address = blockAddress_;
    cache_->next = nextAddress_;
    blockLength_ = 0;
    ++stats_.count[2];
}

int BGZFHandle::badOffset() {
    // Reading on must fail again at this block, not run on into the next one.
    blockLength_ = 0;
    nextAddress_ = blockAddress_;
    if (underlying_->seek(blockAddress_, SEEK_SET) < 0) return ioError(underlying_.get());
    return setError(kUsageError, kBadOffsetText);
}

int BGZFHandle::readBlock() {
    // After a seek the block is not loaded yet and the seek's in-block offset stands.
    if (blockLength_ > 0) blockOffset_ = 0;
    if (cache_ && cache_->address == nextAddress_ && cache_->length > 0) {
        swapWithCache();
        if (underlying_->seek(nextAddress_, SEEK_SET) < 0) return ioError(underlying_.get());
        ++stats_.count[3];
        endCheck_ = EndCheck::kDataBlock;
    } else {
        if (cache_) maybeCacheCurrent();
        blockAddress_ = nextAddress_;
        blockLength_ = 0;
        uint8_t* scratch = threadScratch();
        int size = readRawBlock(scratch);
        if (size < 0) return -1;
        if (size == 0) return blockOffset_ > 0 ? badOffset() : atEnd();
        nextAddress_ += size;
        int length = inflater_->inflate(scratch, size, block_.get());
        if (length == BgzfInflater::kBadCrc) {
            snprintf(detailText_, sizeof detailText_, "CRC-32 mismatch in the block at offset %lld",
                     (long long)blockAddress_);
            return setError(kZlibError, detailText_);
        }
        if (length < 0) return setError(kZlibError);
        blockLength_ = length;
    }
    return blockOffset_ > blockLength_ ? badOffset() : 1;
}

void BGZFHandle::advancePastBlock() {
    if (cache_) maybeCacheCurrent();
    blockAddress_ = nextAddress_;
    blockLength_ = 0;
    blockOffset_ = 0;
}

int64_t BGZFHandle::read(void* dst, size_t count) {
    const int rw_mode = this->rw_mode();
    assert(rw_mode == 0);
    errorFlags_ &= ~kUsageError;
    if (errorFlags_) return -1;
    if (closed_ || !underlying_) return setError(kUsageError);
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < count) {
        if (blockOffset_ >= blockLength_) {
            if (blockLength_ > 0 && blockOffset_ > blockLength_) {
                return setError(kUsageError, kBadOffsetText);
            }
            int r = readBlock();
            if (r < 0) return -1;
            if (r == 0) break;
            continue;
        }
        size_t n = std::min(size_t(blockLength_ - blockOffset_), count - done);
        memcpy(out + done, block_.get() + blockOffset_, n);
        blockOffset_ += int(n);
        done += n;
    }
    if (blockLength_ > 0 && blockOffset_ == blockLength_) advancePastBlock();
    return int64_t(done);
}

int64_t BGZFHandle::read_until(void* dst, size_t count, int delimiter) {
    const int rw_mode = this->rw_mode();
    assert(rw_mode == 0);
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
        if (const void* hit = memchr(from, delimiter, n)) {
            n = size_t(static_cast<const uint8_t*>(hit) - from) + 1;
            found = true;
        }
        memcpy(out + done, from, n);
        blockOffset_ += int(n);
        done += n;
    }
    if (blockLength_ > 0 && blockOffset_ == blockLength_) advancePastBlock();
    return int64_t(done);
}

int64_t BGZFHandle::seek(int64_t offset, int whence) {
    if (offset == 0 && whence == SEEK_CUR) {
        if (rw_mode() && sync() < 0) return -1;
        return blockAddress_ << 16 | blockOffset_;
    }
    if (whence != SEEK_SET || rw_mode() || offset < 0 || closed_ || !underlying_) {
        return setError(kUsageError);
    }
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
        blockAddress_ = nextAddress_ = address;
        blockLength_ = 0;
        endCheck_ = EndCheck::kUnknown;
    }
    blockOffset_ = inBlock;
    if (underlying_->seek(nextAddress_, SEEK_SET) < 0) return ioError(underlying_.get());
    return offset;
}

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
    if (underlying_->seek(here, SEEK_SET) != here) {
        ioError(underlying_.get());
        return 0;
    }
    return result;
}

void BGZFHandle::setCache(bool on) {
    if (rw_mode()) return;
    if (!on) {
        cache_.reset();
    } else if (!cache_) {
        cache_ = std::make_unique<Cache>();
        cache_->data.reset(new uint8_t[BGZF_MAX_BLOCK_SIZE]);
    }
}

// ---- writing ----

int64_t BGZFHandle::write(const void* src, size_t count) {
    errorFlags_ &= ~kUsageError;
    if (errorFlags_) return -1;
    if (!rw_mode() || closed_ || !underlying_) return setError(kUsageError);
    const auto* in = static_cast<const uint8_t*>(src);
    size_t done = 0;
    while (done < count) {
        size_t n = std::min(size_t(BGZF_BLOCK_SIZE - blockOffset_), count - done);
        memcpy(block_.get() + blockOffset_, in + done, n);
        blockOffset_ += int(n);
        done += n;
        if (blockOffset_ == BGZF_BLOCK_SIZE && flush() < 0) return -1;
    }
    return int64_t(count);
}

int BGZFHandle::flushTry(size_t count) {
    if (size_t(blockOffset_) + count > size_t(BGZF_BLOCK_SIZE)) return flush();
    return 0;
}

int BGZFHandle::flush() {
    errorFlags_ &= ~kUsageError;
    if (errorFlags_) return -1;
    if (!rw_mode() || closed_ || !underlying_) return setError(kUsageError);
    if (blockOffset_ == 0) return 0;
    return async_ ? flushAsync() : writeDirect();
}

int BGZFHandle::writeDirect() {
    uint8_t* out = threadScratch();
    int size = deflater_->compress(block_.get(), blockOffset_, out);
    if (size < 0) return setError(kZlibError);
    if (underlying_->write(out, size_t(size)) != size) return ioError(underlying_.get());
    blockAddress_ += size;
    ++blockIndex_;
    ++blockAsync_;
    blockOffset_ = 0;
    return 0;
}

int BGZFHandle::close() {
    if (closed_) return 0;
    if (!underlying_) {
        closed_ = true;
        return 0;
    }
    bool failed = false;
    if (rw_mode()) {
        if (flush() < 0) failed = true;
        // Always stop the pool: its tasks must not outlive this call.
        if (startAsync(nullptr, nullptr, nullptr, nullptr) != 1) failed = true;
        if (!failed && errorFlags_ == 0) {
            if (underlying_->write(kBgzfEofMarker, kBgzfEofSize) != kBgzfEofSize ||
                underlying_->flush() != 0) {
                ioError(underlying_.get());
            } else {
                blockAddress_ += kBgzfEofSize;
                ++blockIndex_;
                ++blockAsync_;
                blockOffset_ = 0;
            }
        }
        deflater_.reset();
    } else {
        errorFlags_ &= ~kUsageError;
        inflater_.reset();
    }
    closed_ = true;
    if (underlying_->close() != 0 && !failed && errorFlags_ == 0) ioError(underlying_.get());
    return failed || errorFlags_ ? -1 : 0;
}

int BGZFHandle::reset() {
    if (async_) {
        sync();
        stopAsync();
    }
    errorFlags_ = 0;
    for (auto& t : bitText_) t = nullptr;
    errorCode_ = 0;
    closed_ = false;
    endCheck_ = EndCheck::kUnknown;
    blockLength_ = blockOffset_ = 0;
    blockAddress_ = nextAddress_ = 0;
    blockIndex_ = blockAsync_ = 0;
    if (cache_) {
        cache_->length = 0;
        cache_->address = cache_->next = -1;
    }
    for (auto& c : stats_.count) c = 0;
    return startCodec() ? 0 : -1;
}

// ---- copying whole blocks ----

int BGZFHandle::copyRawBlocks(BGZFHandle* src, int64_t untilAddress) {
    uint8_t* scratch = threadScratch();
    while (src->blockAddress_ < untilAddress) {
        int size = src->readRawBlock(scratch);
        if (size < 0) return kCopyReadFailed;
        if (size == 0) {
            if (untilAddress != INT64_MAX) {
                // The range ends beyond the source's data.
                src->errorCode_ = 0;
                src->setError(kIoError);
                return kCopyReadFailed;
            }
            if (src->atEnd() < 0) return kCopyReadFailed;
            break;
        }
        if (underlying_->write(scratch, size_t(size)) != size) {
            ioError(underlying_.get());
            return kCopyWriteFailed;
        }
        src->blockAddress_ += size;
        src->nextAddress_ = src->blockAddress_;
        blockAddress_ += size;
        ++blockIndex_;
        ++blockAsync_;
    }
    if (async_) async_->setNextIndex(blockIndex_);
    return kCopyOk;
}

int BGZFHandle::copyRange(IOHandle* src, int64_t from, int64_t to) {
    return copyRange(src, from, to, nullptr);
}

int BGZFHandle::copyRange(IOHandle* srcHandle, int64_t from, int64_t to,
                          std::map<int64_t, int64_t>* map) {
    auto* src = dynamic_cast<BGZFHandle*>(srcHandle);
    if (!src) {
        errorCode_ = EINVAL;
        setError(kUsageError, "the source of a copy is not a BGZF file");
        return kCopyBadSeek;
    }
    if (!rw_mode() || src->rw_mode() || to < from) {
        setError(kUsageError);
        return kCopyBadSeek;
    }
    if (src->seek(from, SEEK_SET) < 0) return kCopyReadFailed;
    const int64_t endAddress = to >> 16;
    const int endOffset = int(to & 0xffff);
    if ((from & 0xffff) != 0) {
        // The copy starts inside a block: its bytes go through this handle's own blocks.
        if (src->blockLength_ == 0 && src->readBlock() <= 0) {
            if (src->errorFlags_ == 0) src->setError(kUsageError, kBadOffsetText);
            return kCopyReadFailed;
        }
        bool sameBlock = endAddress == (from >> 16);
        int pieceEnd = sameBlock ? endOffset : src->blockLength_;
        if (pieceEnd > src->blockLength_ || pieceEnd < src->blockOffset_) {
            src->setError(kUsageError, kBadOffsetText);
            return kCopyReadFailed;
        }
        int piece = pieceEnd - src->blockOffset_;
        if (blockOffset_ + piece > BGZF_BLOCK_SIZE && flush() < 0) return kCopyWriteFailed;
        if (sync() < 0) return kCopyWriteFailed;
        if (map) map->emplace(from, blockAddress_ << 16 | blockOffset_);
        if (write(src->block_.get() + src->blockOffset_, size_t(piece)) < 0) {
            return kCopyWriteFailed;
        }
        src->blockOffset_ += piece;
        if (sameBlock) return kCopyOk;
        from = src->nextAddress_ << 16;
        src->advancePastBlock();
    }
    if (flush() < 0 || sync() < 0) return kCopyWriteFailed;
    if (map) map->emplace(from, blockAddress_ << 16);
    // Whole blocks are copied as they are, from the start of src's current block.
    if (src->underlying_->seek(src->blockAddress_, SEEK_SET) < 0) {
        src->ioError(src->underlying_.get());
        return kCopyReadFailed;
    }
    src->nextAddress_ = src->blockAddress_;
    src->blockLength_ = 0;
    src->blockOffset_ = 0;
    int r = copyRawBlocks(src, endAddress);
    if (r != kCopyOk) return r;
    if (endOffset != 0) {
        if (src->readBlock() <= 0 || endOffset > src->blockLength_) {
            if (src->errorFlags_ == 0) src->setError(kUsageError, kBadOffsetText);
            return kCopyReadFailed;
        }
        if (write(src->block_.get(), size_t(endOffset)) < 0) return kCopyWriteFailed;
        src->blockOffset_ = endOffset;
    }
    return kCopyOk;
}

int BGZFHandle::appendRest(BGZFHandle* dst) {
    if (rw_mode() || !dst || !dst->rw_mode() || closed_ || !underlying_) {
        return setError(kUsageError);
    }
    errorFlags_ &= ~kUsageError;
    if (errorFlags_) return -1;
    // A seek inside a block leaves it unloaded.
    if (blockLength_ == 0 && blockOffset_ > 0 && readBlock() <= 0) {
        if (errorFlags_ == 0) setError(kUsageError, kBadOffsetText);
        return -1;
    }
    if (blockOffset_ < blockLength_ &&
        dst->write(block_.get() + blockOffset_, size_t(blockLength_ - blockOffset_)) < 0) {
        return -1;
    }
    if (dst->flush() < 0 || dst->sync() < 0) return -1;
    if (blockLength_ > 0) {
        blockOffset_ = blockLength_;
        advancePastBlock();
    }
    blockAddress_ = nextAddress_;
    if (underlying_->seek(blockAddress_, SEEK_SET) < 0) return ioError(underlying_.get());
    return dst->copyRawBlocks(this, INT64_MAX) == kCopyOk ? 0 : -1;
}
