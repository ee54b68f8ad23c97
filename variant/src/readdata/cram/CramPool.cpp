/*
 * Bump allocation of fixed-size, zero-filled objects from pages of about 1 MiB, plus a linked list
 * of byte chunks. Nothing is freed one by one: cram_pool_destroy releases every page, and
 * cram_record_chunk_free_all walks the chain of older chunks.
 */
#include "readdata/cram/CramPool.h"

#include <cstdlib>
#include <cstring>

cram_pool* cram_pool_create(size_t objectSize) {
    cram_pool* p = static_cast<cram_pool*>(calloc(1, sizeof(cram_pool)));
    if (!p) return nullptr;
    // Rounds up to a multiple of 8, so 13 becomes 16, and 0 becomes 0 and is then raised to 8.
    objectSize = (objectSize + 7) & ~size_t(7);
    p->object_size = objectSize < 8 ? 8 : objectSize;
    return p;
}

void* cram_pool_alloc(cram_pool* p) {
    if (p->npages > 0) {
        cram_pool_page& page = p->pages[p->npages - 1];
        // The test is strict and measured against the page size, so an object that would end
        // exactly at that size opens a new page.
        if (page.used + p->object_size < kCramPoolPageSize) {
            void* obj = page.start + page.used;
            page.used += p->object_size;
            return obj;
        }
    }
    if (p->npages == p->max_pages) {
        // The page array grows 4, 8, 16 and so on; on failure the old array and pool stay as they
        // were.
        size_t grown = p->max_pages ? 2 * p->max_pages : 4;
        void* pages = realloc(p->pages, grown * sizeof(cram_pool_page));
        if (!pages) return nullptr;
        p->pages = static_cast<cram_pool_page*>(pages);
        p->max_pages = grown;
    }
    size_t perPage = kCramPoolPageSize / p->object_size;
    // An object larger than a page gets a page of its own; the first object of a new page is the
    // one returned.
    uint8_t* start = static_cast<uint8_t*>(calloc(perPage ? perPage : 1, p->object_size));
    if (!start) return nullptr;
    p->pages[p->npages++] = {start, p->object_size};
    return start;
}

void cram_pool_destroy(cram_pool* p) {
    if (!p) return;
    for (size_t i = 0; i < p->npages; ++i) free(p->pages[i].start);
    free(p->pages);
    free(p);
}

cram_record_chunk* cram_record_chunk_create(size_t capacity, cram_record_chunk* next) {
    cram_record_chunk* c = static_cast<cram_record_chunk*>(malloc(sizeof(cram_record_chunk)));
    if (!c) return nullptr;
    // A zero capacity still allocates one byte, so data is never null, while capacity stays 0.
    c->data = static_cast<uint8_t*>(malloc(capacity ? capacity : 1));
    if (!c->data) {
        free(c);
        return nullptr;
    }
    c->capacity = capacity;
    c->used = 0;
    c->next = next;
    return c;
}

void cram_record_chunk_free_all(cram_record_chunk* c) {
    while (c) {
        cram_record_chunk* next = c->next;
        free(c->data);
        free(c);
        c = next;
    }
}
