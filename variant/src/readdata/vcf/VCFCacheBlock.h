// The text blocks the block-cached VCF reader reads lines into, the per-thread pool that
// recycles them, and the reader's process-wide settings.
#pragma once

#include <cstdint>

// Read from the environment once, at the first construction of a VCFCache.
struct VCFCacheSettings {
    // MAX_VCF_RECORD_SIZE: the largest block (and so the longest line) the reader allocates.
    uint32_t maxRecordSize = 16777216;
    // VCFCACHE_BLOCKSIZE: the size of a normal block.
    uint32_t blockSize = 16384;
    // VCFCACHE_MINSKIP: a fetch starting fewer bases than this after the loaded end reads on.
    uint32_t minSkip = 2000;
    // VCFCACHE_DUMPSTAT set: caches print their statistics when destroyed.
    bool dumpStat = false;

    static const VCFCacheSettings& get();

    // A size setting: a positive base-10 number, optionally followed by k, m or g (powers of
    // 1024), kept to its low 32 bits. Null, unparsable, non-positive or with another suffix
    // character: the fallback.
    static uint32_t parseSize(const char* text, uint32_t fallback);
};

// A heap block of lines; `text` runs to the end of the allocation.
struct CacheBlock {
    CacheBlock* next;
    // Bytes of kept lines, each with its terminating NUL.
    int32_t used;
    int32_t capacity;
    // Smallest pos and largest end of the events kept from this block.
    uint32_t minPos;
    uint32_t maxEnd;
    char text[];

    // Allocation size minus this header.
    static constexpr uint32_t kHeaderSize = 24;

    // A fresh block of `size` bytes from the heap (or the calling thread's pool for a normal
    // size), emptied. Throws std::bad_alloc.
    static CacheBlock* take(uint32_t size);
    // Frees one block to the heap.
    static void free(CacheBlock* block);
    // True for a block of the normal size, which may go back to a pool.
    bool normal() const;
    void reset() {
        next = nullptr;
        used = 0;
        minPos = UINT32_MAX;
        maxEnd = 0;
    }
};

// The calling thread's pool of free normal blocks; freed when the thread ends.
struct BlockPool {
    // Appends a chain of normal blocks (head to tail, linked by next).
    static void putList(CacheBlock* head, CacheBlock* tail);
    // Puts one normal block at the head.
    static void put(CacheBlock* block);
    // Normal blocks allocated from the heap by all threads ("cbz").
    static uint64_t heapBlocks();
};
