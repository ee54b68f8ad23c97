// A walker's side of the merged read stream: its own clone of the read cache, moved shard by
// shard and window by window. Every request a walker makes of the read stream goes through
// this class, and nothing else in the walk touches the read cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class FAHandle;
class ReadCache;

class WalkerReads {
public:
    // A clone of the driver's read cache bound to the walker's reference copy; without read
    // inputs (driverCache null) every request does nothing.
    WalkerReads(ReadCache* driverCache, FAHandle* reference);
    ~WalkerReads();
    WalkerReads(const WalkerReads&) = delete;
    WalkerReads& operator=(const WalkerReads&) = delete;

    // The walker's clone, for the engines' context; null without read inputs.
    ReadCache* cache() const { return cache_.get(); }

    // Switches to the shard's contig.
    void setContig(const char* contig);
    // Drops the reads before start and reads ahead until the cache reaches wantedEnd.
    void advance(uint32_t start, uint32_t wantedEnd);
    // Loads the next batch of at most maxReads unplaced reads; 0 at the end.
    size_t fetchUnplaced(size_t maxReads);
    // Reads loaded from the inputs so far.
    int64_t loadedReads() const;

private:
    std::unique_ptr<ReadCache> cache_;
};
