// Pooled compression: the AsyncState and the BGZFHandle operations that drive it.
#include <cassert>

#include "base/ThreadCoop.h"
#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/bgzf/BgzfAsyncState.h"

namespace {
// The memory one slot needs: startAsync divides the memory query's answer by this to get a slot
// count.
constexpr int64_t kBlockBytes = BGZF_MAX_BLOCK_SIZE;
constexpr int64_t kMaxSlotsPerWorker = 1024;
}  // namespace

// Each slot owns both buffers and its own deflater, so concurrent tasks never share codec state.
BGZFHandle::AsyncState::Block::Block(BgzfCodec codec, int level)
    : data(new uint8_t[BGZF_MAX_BLOCK_SIZE]),
      compressed(new uint8_t[BGZF_MAX_BLOCK_SIZE]),
      deflater(codec, level) {}

// Every block starts free with its ring slot null. nextIndex is the index of the next block that
// must reach the output.
BGZFHandle::AsyncState::AsyncState(thread_coop* pool, IOHandle* output, int slots, int level,
                                   BgzfCodec codec, int64_t nextIndex, Stats* stats)
    : pool(pool),
      output(output),
      size(slots),
      ring(new std::atomic<Block*>[size_t(slots)]),
      nextIndex(nextIndex),
      stats(stats) {
    blocks.reserve(size_t(slots));
    free.reserve(size_t(slots));
    for (int i = 0; i < slots; ++i) {
        blocks.push_back(std::make_unique<Block>(codec, level));
        free.push_back(blocks.back().get());
        ring[i].store(nullptr);
    }
}

// Every submitted block must have been waited for before destruction, since a running task still
// uses this state.
BGZFHandle::AsyncState::~AsyncState() { assert(active.empty()); }

bool BGZFHandle::AsyncState::ready() const {
    for (const auto& b : blocks) {
        if (!b->deflater.ready()) return false;
    }
    return true;
}

BGZFHandle::AsyncState::Block* BGZFHandle::AsyncState::takeFree() {
    if (free.empty()) return nullptr;
    Block* b = free.back();
    free.pop_back();
    return b;
}

// size goes back to kPending before the task is queued, so waitOldest can tell an unfinished
// block. active keeps submission order, which is also block index order.
void BGZFHandle::AsyncState::submit(Block* b) {
    b->size.store(kPending);
    b->done = pool->async([this, b] { compress(b); });
    active.push_back(b);
}

// size is stored before the block enters the ring, so any thread that takes it from the ring reads
// its final size. After that, this task writes as long as the next block in order is waiting.
void BGZFHandle::AsyncState::compress(Block* b) {
    int n = b->deflater.compress(b->data.get(), b->length, b->compressed.get());
    if (n < 0) {
        b->size.store(kCompressFailed);
        return;
    }
    b->size.store(n);
    // Blocks in flight have consecutive indices and number at most size, so each has its own slot:
    // with size 4, block 9 uses slot 1.
    ring[b->bidx % size].store(b);
    while (write()) {
    }
}

// Exchanging the slot with null gives one thread sole ownership of the block it writes. Returns
// false when the due block is not there.
bool BGZFHandle::AsyncState::write() {
    for (;;) {
        int64_t bidx = nextIndex.load();
        int slot = int(bidx % size);
        Block* b = ring[slot].exchange(nullptr);
        if (!b) return false;
        // The slot holds a later index, so the due block is not ready; the later one is put back
        // untouched.
        if (b->bidx != bidx) {
            assert(b->bidx > bidx);
            assert(b->bidx % size == slot);
            int64_t held = b->bidx;
            ring[slot].store(b);
            // The thread that moved the next index on to this block may have found its slot
            // empty while this thread held it; then nobody else will write it.
            if (nextIndex.load() == held) continue;
            return false;
        }
        int n = b->size.load();
        if (output->write(b->compressed.get(), size_t(n)) != n) {
            // The next index stays here, so no later block is written.
            b->size.store(kWriteFailed);
            return false;
        }
        ++stats->count[0];
        // The index advances only after the bytes are out, so no thread can write a later block
        // ahead of this one.
        int64_t oidx = nextIndex.fetch_add(1);
        assert(oidx == bidx);
        (void)oidx;
        return true;
    }
}

// Callers account blocks oldest first, which is the order in which blockAddress_ must grow.
BGZFHandle::AsyncState::Block* BGZFHandle::AsyncState::waitOldest() {
    if (active.empty()) return nullptr;
    Block* b = active.front();
    active.pop_front();
    if (b->size.load() == kPending) ++stats->count[1];
    pool->help(0);
    b->done.wait();
    if (b->size.load() > 0 && nextIndex.load() == b->bidx) {
        // Compressed, and every earlier block is written: only this one's write is missing.
        ++stats->count[2];
        // Every earlier block is written, so write() can only target this block. It is retried
        // because another thread may briefly hold the slot. The loop ends when the index passes
        // this block or its size shows a failure.
        while (nextIndex.load() == b->bidx && b->size.load() > 0) {
            if (!write()) pool->help(0);
        }
    }
    return b;
}

void BGZFHandle::AsyncState::release(Block* b) {
    // A block left unwritten behind a failed one must not stay in its slot.
    Block* expected = b;
    // The slot is cleared only if it still holds this block, so another block placed there is not
    // disturbed.
    ring[b->bidx % size].compare_exchange_strong(expected, nullptr);
    free.push_back(b);
}

// ---- the handle's side ----

int BGZFHandle::asyncSlots() const { return async_ ? async_->size : 0; }

// Accounts one waited-for block and returns true when its bytes reached the output. blockAddress_
// then grows by the compressed size. The callback gets the block's end keyed by block index and
// the same end keyed by file address. For example, bidx 7, length 65280 and blockAddress_ 400000
// give 524032 and 26214465280.
bool BGZFHandle::accountBlock(int size, int length, int64_t bidx) {
    ++blockAsync_;
    // A positive size means compression succeeded; nextIndex past bidx means its write completed.
    if (size > 0 && async_->nextIndex.load() > bidx) {
        int64_t asyncEnd = bidx << 16 | length;
        int64_t realEnd = blockAddress_ << 16 | length;
        blockAddress_ += size;
        if (callback_) callback_(user_, asyncEnd, realEnd);
        return true;
    }
    if (size == AsyncState::kWriteFailed) {
        ioError(async_->output);
    } else if (size <= 0) {
        // Failed to compress, or the task was dropped by a pool shut down under it.
        setErrorAt(kZlibError, blockAddress_);
    } else if (errorFlags_ == 0) {
        // Compressed but stuck behind an earlier block that failed.
        setError(kIoError);
    }
    return false;
}

// When all slots are busy, the oldest block is reclaimed: the call waits for it and accounts for
// it before its slot is reused.
int BGZFHandle::flushAsync() {
    AsyncState::Block* b = async_->takeFree();
    if (!b) {
        b = async_->waitOldest();
        assert(b);
        // A failure here is reported and the current buffer is not submitted.
        if (!accountBlock(b->size.load(), b->length, b->bidx)) {
            async_->release(b);
            return -1;
        }
    }
    // The slot takes the filled buffer and the handle keeps filling the slot's previous one, so
    // nothing is copied.
    std::swap(block_, b->data);
    b->length = blockOffset_;
    b->bidx = blockIndex_;
    async_->submit(b);
    ++blockIndex_;
    blockOffset_ = 0;
    return 0;
}

// Waits for every block in flight and accounts for them in order. After the first failure the rest
// are only counted, so blockAsync_ still reaches blockIndex_.
int BGZFHandle::sync() {
    errorFlags_ &= ~kUsageError;
    int result = errorFlags_ ? -1 : 0;
    if (!async_) return result;
    while (AsyncState::Block* b = async_->waitOldest()) {
        if (result == 0) {
            if (!accountBlock(b->size.load(), b->length, b->bidx)) result = -1;
        } else {
            ++blockAsync_;
        }
        async_->release(b);
    }
    assert(blockAsync_ == blockIndex_);
    if (result == 0 && callback_) {
        // Reports the current unflushed position in both forms, so a caller can map positions past
        // the last block too.
        callback_(user_, blockIndex_ << 16 | blockOffset_, blockAddress_ << 16 | blockOffset_);
    }
    return result;
}

// Callers sync before this, as startAsync does, because the state's destructor expects nothing in
// flight.
void BGZFHandle::stopAsync() {
    async_.reset();
    callback_ = nullptr;
    memoryQuery_ = nullptr;
    user_ = nullptr;
}

// Returns 0 in read mode and 1 when writing proceeds, pooled or not. A running pool is synced and
// stopped first, and any failure from that sync is returned.
int BGZFHandle::startAsync(thread_coop* pool, BlockWrittenCallback callback, void* user,
                           MemoryQuery memoryQuery) {
    if (!rw_mode()) return 0;
    if (async_) {
        int r = sync();
        stopAsync();
        if (r < 0) return r;
    }
    // Without a worker nobody would run the tasks: compress directly.
    int64_t workers = pool ? int64_t(pool->workerCount()) : 0;
    // async_ stays null, so flush compresses through writeDirect.
    if (workers < 1) return 1;
    int64_t slots = workers;
    if (memoryQuery) {
        int64_t m = memoryQuery(user, 0) / kBlockBytes;
        // Memory sets the slot count only within [workers, 1024 * workers]. With 4 workers, 64 MiB
        // gives 1024 slots; 1 GiB gives 16384, which is over 4096, so it stays at 4.
        if (m >= workers && m <= kMaxSlotsPerWorker * workers) slots = m;
    }
    auto state = std::make_unique<AsyncState>(pool, underlying_.get(), int(slots), level_, codec_,
                                              blockIndex_, &stats_);
    // The new state is discarded and async_ stays null.
    if (!state->ready()) return setError(kZlibError);
    async_ = std::move(state);
    callback_ = callback;
    memoryQuery_ = memoryQuery;
    user_ = user;
    return 1;
}
