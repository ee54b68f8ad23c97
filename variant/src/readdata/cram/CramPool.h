// Fixed-size object pools carved from 1 MiB pages (the SAM header model's lines and tags)
// and the chunks in which the writer keeps copies of queued records. Objects are never
// returned one by one: destroying the pool frees every page at once.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kCramPoolPageSize = 1048576;

struct cram_pool_page {
    uint8_t* start;
    size_t used;  // bytes handed out
};

struct cram_pool {
    size_t object_size;  // a multiple of 8, at least 8
    cram_pool_page* pages;
    size_t npages;
    size_t max_pages;
};

// Null when memory runs out.
cram_pool* cram_pool_create(size_t objectSize);
// A zero-filled object from the newest page, or a new page when it is full; null when
// memory runs out.
void* cram_pool_alloc(cram_pool* p);
// Frees every page and the pool; null is ignored.
void cram_pool_destroy(cram_pool* p);

struct cram_record_chunk {
    size_t capacity;
    size_t used;
    uint8_t* data;
    cram_record_chunk* next;  // the older chunk
};

// A chunk with an empty data area of `capacity` bytes in front of `next`; null when memory
// runs out.
cram_record_chunk* cram_record_chunk_create(size_t capacity, cram_record_chunk* next);
// Frees the chunk and every older one behind it.
void cram_record_chunk_free_all(cram_record_chunk* c);
