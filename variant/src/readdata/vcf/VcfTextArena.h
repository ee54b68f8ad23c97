// Copies of text lines held for a sort or a read window, packed into large chunks: one
// allocation per chunk rather than per line, all freed together.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

class VcfTextArena {
public:
    // Chunks are chunkSize bytes, or the size of a longer text.
    explicit VcfTextArena(size_t chunkSize) : chunkSize_(chunkSize) {}

    // A copy of size bytes, in a new chunk when the current one lacks room.
    char* copy(const char* text, size_t size);
    // True when size bytes fit in the current chunk without opening another.
    bool fits(size_t size) const { return !chunks_.empty() && used_ + size <= capacity_; }
    // Forgets every copy; the first chunk stays for reuse.
    void clear();
    // Forgets every copy and frees every chunk.
    void release();

private:
    size_t chunkSize_;
    std::vector<std::unique_ptr<char[]>> chunks_;
    // Bytes used of, and the size of, the last chunk.
    size_t used_ = 0;
    size_t capacity_ = 0;
    size_t firstCapacity_ = 0;
};
