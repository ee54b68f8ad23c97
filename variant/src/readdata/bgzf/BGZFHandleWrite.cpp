// BGZFHandle writing without the pool: filling blocks and compressing them in place.
#include <algorithm>
#include <cstring>

#include "readdata/bgzf/BGZFHandle.h"

// Fills block_ up to BGZF_BLOCK_SIZE bytes and flushes each full block. For example, with 65000
// bytes buffered, 1000 bytes go in as 280, a flush, then 720 in the next block. It returns count,
// or -1 as soon as a flush fails.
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
    // With 65000 bytes buffered, 300 more gives 65300 > 65280, so the block is flushed first and
    // the next 300 bytes start a new block.
    if (size_t(blockOffset_) + count > size_t(BGZF_BLOCK_SIZE)) return flush();
    return 0;
}

int BGZFHandle::flush() {
    errorFlags_ &= ~kUsageError;
    if (errorFlags_) return -1;
    if (!rw_mode() || closed_ || !underlying_) return setError(kUsageError);
    // An empty buffer is never written as a block.
    if (blockOffset_ == 0) return 0;
    return async_ ? flushAsync() : writeDirect();
}

// Compresses the buffer in the calling thread and writes it. blockIndex_ and blockAsync_ both
// advance, keeping them equal as sync asserts.
int BGZFHandle::writeDirect() {
    uint8_t* out = bgzfThreadScratch();
    int size = deflater_->compress(block_.get(), blockOffset_, out);
    if (size < 0) return setErrorAt(kZlibError, blockAddress_);
    if (underlying_->write(out, size_t(size)) != size) return ioError(underlying_.get());
    blockAddress_ += size;
    ++blockIndex_;
    ++blockAsync_;
    blockOffset_ = 0;
    return 0;
}
