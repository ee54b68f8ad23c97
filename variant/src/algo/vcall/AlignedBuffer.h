// A zero-filled array aligned to a cache line, grown on demand and never shrunk.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

template <class T>
class AlignedBuffer {
public:
    AlignedBuffer() = default;
    ~AlignedBuffer() { std::free(data_); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    // Makes room for n elements. Growing discards the contents; the new array is all zero.
    void reserve(size_t n) {
        if (n <= capacity_) return;
        size_t bytes = (n * sizeof(T) + kAlign - 1) / kAlign * kAlign;
        void* p = std::aligned_alloc(kAlign, bytes);
        if (!p) throw std::bad_alloc();
        std::memset(p, 0, bytes);
        std::free(data_);
        data_ = static_cast<T*>(p);
        capacity_ = n;
    }

    T* data() const { return data_; }
    size_t capacity() const { return capacity_; }

private:
    static constexpr size_t kAlign = 64;
    T* data_ = nullptr;
    size_t capacity_ = 0;
};
