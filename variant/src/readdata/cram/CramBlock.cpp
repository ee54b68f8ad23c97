/*
 * Allocates and frees blocks, names method codes and content types, and grows a block's payload
 * buffer for appending. Blocks come from calloc, so every field not set in cram_new_block starts
 * at zero.
 */
#include "readdata/cram/CramBlock.h"

#include <cstdlib>
#include <cstring>

cram_block* cram_new_block(int32_t contentType, int32_t contentId) {
    cram_block* b = static_cast<cram_block*>(calloc(1, sizeof(cram_block)));
    if (!b) return nullptr;
    b->method = b->orig_method = CRAM_RAW;
    b->content_type = contentType;
    b->content_id = contentId;
    b->bit = 7;
    b->offset = -1;
    return b;
}

void cram_free_block(cram_block* b) {
    if (!b) return;
    free(b->data);
    free(b);
}

const char* cram_block_method_name(int32_t method) {
    static const char* const kNames[] = {"RAW", "GZIP", "BZIP2", "LZMA", "RANS0", "?",
                                         "?",   "?",    "?",     "?",    "RANS1", "GZIP_RLE"};
    // Codes 5 to 9 have no name in the table and give "?".
    return method >= 0 && method < 12 ? kNames[method] : "?";
}

const char* cram_content_type_name(int32_t type) {
    static const char* const kNames[] = {"FILE_HEADER",    "COMPRESSION_HEADER", "MAPPED_SLICE",
                                         "UNMAPPED_SLICE", "EXTERNAL",           "CORE"};
    return type >= 0 && type < 6 ? kNames[type] : "?";
}

bool cram_block_grow(cram_block* b, size_t extra) {
    size_t needed = b->byte + extra;
    // The buffer is kept only when needed is strictly below alloc.
    if (needed < b->alloc) return true;
    constexpr size_t kFirst = 128 * 1024;
    size_t size;
    // A first small allocation gets 128 KiB; otherwise the next power of two at least needed, so
    // 200000 bytes give 262144.
    if (!b->data && needed <= kFirst) {
        size = kFirst;
    } else {
        size = 1;
        while (size < needed) size <<= 1;
    }
    void* grown = realloc(b->data, size);
    // On failure data and alloc stay as they were.
    if (!grown) return false;
    b->data = static_cast<uint8_t*>(grown);
    b->alloc = size;
    return true;
}

int cram_block_append(cram_block* b, const void* data, size_t size) {
    if (!cram_block_grow(b, size)) return -1;
    // Skipped for size 0, when data may still be null.
    if (size) memcpy(b->data + b->byte, data, size);
    b->byte += size;
    return 0;
}
