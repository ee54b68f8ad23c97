/*
 * Allocates, grows, clones and copies BAM records. Each record's data block is a separate
 * malloc'ed buffer, and these functions keep it at least data_len bytes long.
 */
#include "readdata/bam/BamRecord.h"

#include <climits>
#include <cstdlib>
#include <cstring>

BamRecord* bam_alloc() { return static_cast<BamRecord*>(calloc(1, sizeof(BamRecord))); }

void bam_free(BamRecord* b) {
    if (!b) return;
    free(b->data);
    free(b);
}

bool bam_reserve(BamRecord* b, int64_t size) {
    if (size <= b->m_data) return true;
    if (size > INT32_MAX) return false;
    // Powers of two, so that a stream of records reallocates rarely.
    int64_t capacity = 1;
    while (capacity < size) capacity <<= 1;
    // Size 100 gives capacity 128. Sizes above 2^30 clamp to INT32_MAX, which still covers them
    // because size is at most INT32_MAX.
    if (capacity > INT32_MAX) capacity = INT32_MAX;
    void* grown = realloc(b->data, size_t(capacity));
    if (!grown) return false;
    b->data = static_cast<uint8_t*>(grown);
    b->m_data = int32_t(capacity);
    return true;
}

BamRecord* bam_clone(const BamRecord* b) {
    BamRecord* c = bam_alloc();
    if (!c) return nullptr;
    *c = *b;
    // The clone's buffer is exactly data_len bytes, or one byte when the data is empty. end is
    // cleared so it can be recomputed.
    c->m_data = b->data_len;
    c->end = 0;
    c->data = static_cast<uint8_t*>(malloc(size_t(b->data_len > 0 ? b->data_len : 1)));
    if (!c->data) {
        free(c);
        return nullptr;
    }
    if (b->data_len > 0) memcpy(c->data, b->data, size_t(b->data_len));
    return c;
}

BamRecord* bam_copy_into(BamRecord* dst, const BamRecord* src) {
    if (dst == src) return dst;
    if (!bam_reserve(dst, src->data_len)) return nullptr;
    uint8_t* data = dst->data;
    int32_t capacity = dst->m_data;
    *dst = *src;
    dst->data = data;
    dst->m_data = capacity;
    if (src->data_len > 0) memcpy(dst->data, src->data, size_t(src->data_len));
    return dst;
}
