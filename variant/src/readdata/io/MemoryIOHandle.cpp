/*
 * Serves reads, writes and seeks over a byte span in data_ and length_, with position_ as the
 * cursor. Subclasses change the span only through resize, which MallocIOHandle backs with a
 * vector. A write or seek past the end calls resize, so a plain MemoryIOHandle, whose resize
 * returns -1, keeps a fixed size.
 */
#include "readdata/io/MemoryIOHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

MemoryIOHandle::MemoryIOHandle(const void* data, size_t length)
    : data_(static_cast<uint8_t*>(const_cast<void*>(data))), length_(int64_t(length)) {}

MemoryIOHandle::MemoryIOHandle(void* data, size_t length, bool write)
    : IOHandle(write), data_(static_cast<uint8_t*>(data)), length_(int64_t(length)) {}

std::unique_ptr<IOHandle> MemoryIOHandle::clone() {
    auto copy = std::make_unique<MemoryIOHandle>(static_cast<const void*>(data_), size_t(length_));
    copy->flags_ |= kSharedFlag;
    return copy;
}

std::unique_ptr<IOHandle> MemoryIOHandle::openNew(const std::string& url, const char* mode) {
    return IOHandle::open(url, mode);
}

int64_t MemoryIOHandle::read(void* dst, size_t count) {
    if (rw_mode()) return fail(EBADF);
    // The request is clipped to the bytes left after position_, so a read at the end returns 0.
    size_t n = std::min(count, size_t(length_ - position_));
    if (n > 0) memcpy(dst, data_ + position_, n);
    position_ += int64_t(n);
    return int64_t(n);
}

int64_t MemoryIOHandle::read_until(void* dst, size_t count, int delimiter) {
    if (rw_mode()) return fail(EBADF);
    size_t n = std::min(count, size_t(length_ - position_));
    if (n == 0) return 0;
    const uint8_t* from = data_ + position_;
    if (const void* hit = memchr(from, delimiter, n)) {
        // n becomes the byte count up to and including the first delimiter: "ab\ncd" with count 5
        // copies 3 bytes. With no delimiter in range, all n bytes are copied.
        n = size_t(static_cast<const uint8_t*>(hit) - from) + 1;
    }
    memcpy(dst, from, n);
    position_ += int64_t(n);
    return int64_t(n);
}

int64_t MemoryIOHandle::write(const void* src, size_t count) {
    if (!rw_mode()) return fail(EBADF);
    if (count == 0) return 0;
    if (position_ + int64_t(count) > length_) {
        // errorCode_ is cleared so that the resize's own failure code can be told apart, and the
        // earlier code is restored after a successful resize.
        int before = errorCode_;
        errorCode_ = 0;
        if (resize(size_t(position_) + count) < 0) return fail(errorCode_ ? errorCode_ : ENOMEM);
        errorCode_ = before;
    }
    memcpy(data_ + position_, src, count);
    position_ += int64_t(count);
    return int64_t(count);
}

int64_t MemoryIOHandle::seek(int64_t offset, int whence) {
    if (offset == 0 && whence == SEEK_CUR) return position_;
    int64_t target;
    if (!seekTarget(offset, whence, position_, length_, target) || target < 0) return fail(EINVAL);
    if (target > length_ && resize(size_t(target)) < 0) return fail(EINVAL);
    position_ = target;
    return target;
}

MallocIOHandle::MallocIOHandle() : MemoryIOHandle(true) {}

int MallocIOHandle::resize(size_t newLength) {
    if (!rw_mode()) return fail(EBADF);
    try {
        bytes_.resize(newLength);
    } catch (const std::exception&) {
        return fail(ENOMEM);
    }
    data_ = bytes_.data();
    length_ = int64_t(bytes_.size());
    // Cutting the data pulls the position back to the new end, so later reads never start past it.
    position_ = std::min(position_, length_);
    return 0;
}
