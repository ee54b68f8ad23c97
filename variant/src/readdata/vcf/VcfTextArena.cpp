/*
 * Bump allocation of line copies: copy appends to the last chunk, opening one of chunkSize or the
 * text's size when it lacks room.
 */
#include "readdata/vcf/VcfTextArena.h"

#include <algorithm>
#include <cstring>

char* VcfTextArena::copy(const char* text, size_t size) {
    if (!fits(size)) {
        capacity_ = std::max(size, chunkSize_);
        chunks_.emplace_back(new char[capacity_]);
        // Kept because clear() reuses the first chunk, which can exceed chunkSize.
        if (chunks_.size() == 1) firstCapacity_ = capacity_;
        used_ = 0;
    }
    char* out = chunks_.back().get() + used_;
    memcpy(out, text, size);
    used_ += size;
    return out;
}

void VcfTextArena::clear() {
    if (chunks_.size() > 1) chunks_.resize(1);
    used_ = 0;
    capacity_ = chunks_.empty() ? 0 : firstCapacity_;
}

void VcfTextArena::release() {
    chunks_.clear();
    used_ = 0;
    capacity_ = 0;
}
