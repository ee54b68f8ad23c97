/*
 * Reads the reader's settings from the environment once and hands out text blocks. Normal-size
 * blocks are recycled through a thread_local singly linked pool; other sizes come from and go back
 * to the heap. A releaser built on a thread's first pool use frees the pooled blocks when that
 * thread ends and closes the pool, after which put and putList free blocks directly.
 */
#include "readdata/vcf/VCFCacheBlock.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "readdata/vcf/VcfSizeSetting.h"

// take derives capacity as size minus kHeaderSize, so text must start exactly there.
static_assert(offsetof(CacheBlock, text) == CacheBlock::kHeaderSize, "block header size");

namespace {

// Blocks smaller than this would hold next to no text; capacities are 32-bit.
constexpr uint32_t kSmallestBlock = CacheBlock::kHeaderSize + 64;
// 1 GiB keeps every size and capacity within int32_t.
constexpr uint32_t kLargestBlock = 1u << 30;

std::atomic<uint64_t> heapBlockCount{0};

// Plain data, so that it can still be used (as closed) after the thread's destructors ran,
// by a cache destroyed late.
struct ThreadPool {
    CacheBlock* head;
    CacheBlock* tail;
    bool closed;
};

// Thread storage is zero-initialised, so each thread's pool starts empty and open.
thread_local ThreadPool pool;

// Frees the pool's blocks when the thread ends; later releases go to the heap.
struct PoolReleaser {
    ~PoolReleaser() {
        while (CacheBlock* block = pool.head) {
            pool.head = block->next;
            CacheBlock::free(block);
        }
        pool.tail = nullptr;
        pool.closed = true;
    }
};

ThreadPool& threadPool() {
    // A function-local thread_local is built on a thread's first call, so its destructor empties
    // the pool at that thread's exit.
    thread_local PoolReleaser releaser;
    (void)releaser;
    return pool;
}

VCFCacheSettings readSettings() {
    VCFCacheSettings s;
    s.maxRecordSize = VCFCacheSettings::parseSize(getenv("MAX_VCF_RECORD_SIZE"), s.maxRecordSize);
    s.blockSize = VCFCacheSettings::parseSize(getenv("VCFCACHE_BLOCKSIZE"), s.blockSize);
    s.minSkip = VCFCacheSettings::parseSize(getenv("VCFCACHE_MINSKIP"), s.minSkip);
    s.dumpStat = getenv("VCFCACHE_DUMPSTAT") != nullptr;
    // VCFCACHE_BLOCKSIZE=16, for example, is raised to 88 bytes: 24 of header and 64 of text.
    if (s.blockSize < kSmallestBlock) s.blockSize = kSmallestBlock;
    if (s.blockSize > kLargestBlock) s.blockSize = kLargestBlock;
    if (s.maxRecordSize > kLargestBlock) s.maxRecordSize = kLargestBlock;
    return s;
}

}  // namespace

const VCFCacheSettings& VCFCacheSettings::get() {
    static const VCFCacheSettings settings = readSettings();
    return settings;
}

uint32_t VCFCacheSettings::parseSize(const char* text, uint32_t fallback) {
    int64_t value = 0, scale = 1;
    if (!parseVcfSizeSetting(text, value, scale)) return fallback;
    // "4k" gives 4 * 1024 = 4096; the product is cut to its low 32 bits.
    return uint32_t(uint64_t(value) * uint64_t(scale));
}

CacheBlock* CacheBlock::take(uint32_t size) {
    const uint32_t normalSize = VCFCacheSettings::get().blockSize;
    CacheBlock* block = nullptr;
    // Only normal sizes use the pool; a normal block made anew is counted in heapBlockCount.
    if (size == normalSize) {
        ThreadPool& pool = threadPool();  // empty once closed
        if (pool.head) {
            block = pool.head;
            pool.head = block->next;
            if (!pool.head) pool.tail = nullptr;
        } else {
            heapBlockCount.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (!block) {
        block = static_cast<CacheBlock*>(malloc(size));
        if (!block) throw std::bad_alloc();
        // A pooled block keeps the capacity it was allocated with.
        block->capacity = int32_t(size - kHeaderSize);
    }
    block->reset();
    return block;
}

void CacheBlock::free(CacheBlock* block) { ::free(block); }

bool CacheBlock::normal() const {
    return uint32_t(capacity) + kHeaderSize == VCFCacheSettings::get().blockSize;
}

void BlockPool::putList(CacheBlock* head, CacheBlock* tail) {
    if (!head) return;
    ThreadPool& pool = threadPool();
    // The pool's list must end at tail.
    tail->next = nullptr;
    if (pool.closed) {
        while (head) {
            CacheBlock* next = head->next;
            CacheBlock::free(head);
            head = next;
        }
        return;
    }
    if (pool.tail) {
        pool.tail->next = head;
    } else {
        pool.head = head;
    }
    pool.tail = tail;
}

void BlockPool::put(CacheBlock* block) {
    ThreadPool& pool = threadPool();
    if (pool.closed) return CacheBlock::free(block);
    block->next = pool.head;
    pool.head = block;
    if (!pool.tail) pool.tail = block;
}

uint64_t BlockPool::heapBlocks() { return heapBlockCount.load(std::memory_order_relaxed); }
