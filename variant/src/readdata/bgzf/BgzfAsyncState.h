// Pooled compression of a BGZF writer's blocks. The producer (the thread that writes to the
// handle) hands full blocks to the pool; each pool task compresses its block into a ring
// slot and then writes whatever block is next in order, so that blocks reach the output
// strictly in order whichever task finishes first, and only one thread writes at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <vector>

#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/bgzf/BgzfBlock.h"

class thread_coop;

struct BGZFHandle::AsyncState {
    // Compressed size values besides a block size.
    enum : int { kPending = 0, kCompressFailed = -1, kWriteFailed = -2 };

    struct Block {
        Block(BgzfCodec codec, int level);

        std::future<void> done;
        std::unique_ptr<uint8_t[]> data;
        std::unique_ptr<uint8_t[]> compressed;
        int length = 0;
        std::atomic<int> size{kPending};
        int64_t bidx = 0;
        BgzfDeflater deflater;
    };

    AsyncState(thread_coop* pool, IOHandle* output, int slots, int level, BgzfCodec codec,
               int64_t nextIndex, Stats* stats);
    ~AsyncState();
    AsyncState(const AsyncState&) = delete;
    AsyncState& operator=(const AsyncState&) = delete;

    // False when a slot's codec could not start.
    bool ready() const;

    // Producer side. A free block, or null when all are in flight.
    Block* takeFree();
    // Queues the block's compression on the pool.
    void submit(Block* b);
    // Removes the oldest block in flight and waits until it is compressed and written (or
    // has failed, or cannot be written because an earlier block failed); null when none.
    Block* waitOldest();
    // Returns a block that has been waited for to the free list.
    void release(Block* b);
    // Ordered writing continues at this block index (after blocks copied directly).
    void setNextIndex(int64_t index) { nextIndex.store(index); }

    // Pool side: compress, then write blocks while the next one in order is ready.
    void compress(Block* b);
    // Writes the next block in order when it is waiting in the ring: true when it did.
    bool write();

    thread_coop* pool;
    IOHandle* output;
    const int size;
    std::vector<std::unique_ptr<Block>> blocks;
    std::deque<Block*> active;
    std::vector<Block*> free;
    std::unique_ptr<std::atomic<Block*>[]> ring;
    std::atomic<int64_t> nextIndex;
    Stats* stats;
};
