// Joining BGZF files: copying whole blocks as they are, and the partial blocks at the ends
// of a range through the writer's own blocks.
#include <cerrno>
#include <cstdint>

#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/bgzf/BgzfAsyncState.h"

// Copies compressed blocks byte for byte from src's underlying position to this handle's file
// until src->blockAddress_ reaches untilAddress. Pending pooled blocks must be flushed and synced
// first, because these bytes go straight to the file. Both handles' addresses and this handle's
// block counters grow with each block.
int BGZFHandle::copyRawBlocks(BGZFHandle* src, int64_t untilAddress) {
    uint8_t* scratch = bgzfThreadScratch();
    while (src->blockAddress_ < untilAddress) {
        int size = src->readRawBlock(scratch);
        if (size < 0) return kCopyReadFailed;
        if (size == 0) {
            if (untilAddress != INT64_MAX) {
                // The range ends beyond the source's data.
                src->errorCode_ = 0;
                src->setErrorAt(kIoError, src->blockAddress_);
                return kCopyReadFailed;
            }
            // INT64_MAX means "to the end of the file", which must close with an empty block or it
            // is reported as truncated.
            if (src->atEnd() < 0) return kCopyReadFailed;
            break;
        }
        if (underlying_->write(scratch, size_t(size)) != size) {
            ioError(underlying_.get());
            return kCopyWriteFailed;
        }
        src->blockAddress_ += size;
        // Leaves src with nothing loaded and its next read at the address after the copied block.
        src->nextAddress_ = src->blockAddress_;
        blockAddress_ += size;
        ++blockIndex_;
        ++blockAsync_;
    }
    // Pooled writing continues numbering after the blocks copied here.
    if (async_) async_->setNextIndex(blockIndex_);
    return kCopyOk;
}

int BGZFHandle::copyRange(IOHandle* src, int64_t from, int64_t to) {
    return copyRange(src, from, to, nullptr);
}

// Copies the virtual range [from, to) of another BGZF file. A partial first block goes through
// write, whole blocks are copied raw, and a partial last block goes through write. For example,
// (1000 << 16 | 42) to (5000 << 16 | 10) writes block 1000 from offset 42, copies blocks 1000 <
// address < 5000 raw, then writes the first 10 bytes of block 5000. map records the destination's
// virtual offset for each piece's source start.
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
        // Within one block the piece ends at to's offset; otherwise it runs to the end of the
        // source block.
        int pieceEnd = sameBlock ? endOffset : src->blockLength_;
        if (pieceEnd > src->blockLength_ || pieceEnd < src->blockOffset_) {
            src->setError(kUsageError, kBadOffsetText);
            return kCopyReadFailed;
        }
        int piece = pieceEnd - src->blockOffset_;
        // The piece starts in a fresh block when it would overrun the current one.
        if (blockOffset_ + piece > BGZF_BLOCK_SIZE && flush() < 0) return kCopyWriteFailed;
        // In pooled mode blockAddress_ counts only accounted blocks, so syncing makes the map
        // entry's destination address exact.
        if (sync() < 0) return kCopyWriteFailed;
        if (map) map->emplace(from, blockAddress_ << 16 | blockOffset_);
        if (write(src->block_.get() + src->blockOffset_, size_t(piece)) < 0) {
            return kCopyWriteFailed;
        }
        src->blockOffset_ += piece;
        if (sameBlock) return kCopyOk;
        // The raw part starts at the next source block; advancePastBlock moves src there.
        from = src->nextAddress_ << 16;
        src->advancePastBlock();
    }
    // Raw blocks must follow every byte already written, and the map needs the final address.
    if (flush() < 0 || sync() < 0) return kCopyWriteFailed;
    if (map) map->emplace(from, blockAddress_ << 16);
    // Whole blocks are copied as they are, from the start of src's current block.
    if (src->underlying_->seek(src->blockAddress_, SEEK_SET) < 0) {
        src->ioErrorAt(src->underlying_.get(), src->blockAddress_);
        return kCopyReadFailed;
    }
    // readRawBlock expects nothing loaded and starts at blockAddress_, which copyRawBlocks
    // advances as it goes.
    src->nextAddress_ = src->blockAddress_;
    src->blockLength_ = 0;
    src->blockOffset_ = 0;
    int r = copyRawBlocks(src, endAddress);
    if (r != kCopyOk) return r;
    // The last partial block is decoded and its first endOffset bytes go through write; endOffset
    // 0 means the range ends at a block boundary.
    if (endOffset != 0) {
        if (src->readBlock() <= 0 || endOffset > src->blockLength_) {
            if (src->errorFlags_ == 0) src->setError(kUsageError, kBadOffsetText);
            return kCopyReadFailed;
        }
        if (write(src->block_.get(), size_t(endOffset)) < 0) return kCopyWriteFailed;
        // src is left positioned just past the range.
        src->blockOffset_ = endOffset;
    }
    return kCopyOk;
}

// Appends everything from this reading handle's position to dst: the rest of the loaded block
// through dst's write, then every following block copied raw up to the end of the file.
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
    // The decoded remainder must be in dst's file before the raw blocks follow it.
    if (dst->flush() < 0 || dst->sync() < 0) return -1;
    // Marking the block used up lets advancePastBlock offer it to the cache and move on.
    if (blockLength_ > 0) {
        blockOffset_ = blockLength_;
        advancePastBlock();
    }
    // This also covers the case where no block is loaded.
    blockAddress_ = nextAddress_;
    // copyRawBlocks reads from the underlying position, so it has to match the address it counts
    // from.
    if (underlying_->seek(blockAddress_, SEEK_SET) < 0) {
        return ioErrorAt(underlying_.get(), blockAddress_);
    }
    return dst->copyRawBlocks(this, INT64_MAX) == kCopyOk ? 0 : -1;
}
