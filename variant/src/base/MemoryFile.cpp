/*
 * Backs a glibc cookie stream with a MemoryBlock that records the borrowed data, its size and a
 * read position. The stream calls readBlock and seekBlock, which both work on that position, and
 * calls closeBlock when it is closed. No write function is given.
 */
#include "base/MemoryFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

struct MemoryBlock {
    const char* data;
    size_t size;
    size_t position;
};

ssize_t readBlock(void* cookie, char* out, size_t request) {
    auto* block = static_cast<MemoryBlock*>(cookie);
    // Copies at most what remains. When position equals size this returns 0, which the stream
    // treats as end of file.
    size_t n = block->size - block->position;
    if (request < n) n = request;
    memcpy(out, block->data + block->position, n);
    block->position += n;
    return static_cast<ssize_t>(n);
}

int seekBlock(void* cookie, off64_t* offset, int whence) {
    auto* block = static_cast<MemoryBlock*>(cookie);
    off64_t target;
    switch (whence) {
        case SEEK_SET:
            target = *offset;
            break;
        case SEEK_CUR:
            target = static_cast<off64_t>(block->position) + *offset;
            break;
        case SEEK_END:
            target = static_cast<off64_t>(block->size) + *offset;
            break;
        default:
            target = static_cast<off64_t>(block->position);
            break;
    }
    // The end of the block is itself a valid position. A target before 0 or past size fails with
    // EINVAL and leaves the position unchanged, and an unknown whence seeks to the current
    // position.
    if (target < 0 || static_cast<uint64_t>(target) > block->size) {
        errno = EINVAL;
        return -1;
    }
    block->position = static_cast<size_t>(target);
    *offset = target;
    return 0;
}

int closeBlock(void* cookie) {
    delete static_cast<MemoryBlock*>(cookie);
    return 0;
}

}  // namespace

FILE* openMemoryFile(const void* data, size_t size, const char* mode) {
    if (!mode || strcmp(mode, "r") != 0) {
        errno = EPERM;
        return nullptr;
    }
    auto* block = new MemoryBlock{static_cast<const char*>(data), size, 0};
    cookie_io_functions_t io{readBlock, nullptr, seekBlock, closeBlock};
    FILE* f = fopencookie(block, "r", io);
    // When no stream is made, closeBlock will never run, so the descriptor is freed here.
    if (!f) delete block;
    return f;
}
