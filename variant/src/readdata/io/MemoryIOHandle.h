// Handles over bytes in memory: a borrowed span, a growable owned vector, a mapped file.
#pragma once

#include <cstdint>
#include <vector>

#include "readdata/io/IOHandle.h"

// Reads (or overwrites in place) memory it does not own.
class MemoryIOHandle : public IOHandle {
public:
    MemoryIOHandle(const void* data, size_t length);
    // A writer may overwrite the span; it cannot grow it.
    MemoryIOHandle(void* data, size_t length, bool write);

    // A reader over the same memory from position 0; it must not outlive this handle.
    std::unique_ptr<IOHandle> clone() override;
    std::unique_ptr<IOHandle> openNew(const std::string& url, const char* mode) override;
    int close() override { return 0; }
    int64_t read(void* dst, size_t count) override;
    int64_t write(const void* src, size_t count) override;
    // A target beyond the end grows the data where the kind allows it, else fails (EINVAL).
    int64_t seek(int64_t offset, int whence) override;
    int64_t read_until(void* dst, size_t count, int delimiter) override;
    int flush() override { return 0; }
    int64_t length() override { return length_; }

    // Sets the data length: 0 or -1. Borrowed memory never changes size.
    virtual int resize(size_t newLength) { return -1; }

    const uint8_t* data() const { return data_; }
    int64_t position() const { return position_; }

protected:
    MemoryIOHandle() = default;
    explicit MemoryIOHandle(bool write) : IOHandle(write) {}

    uint8_t* data_ = nullptr;
    int64_t length_ = 0;
    int64_t position_ = 0;
};

// An empty, writable file in memory that grows as it is written; its owner reads the bytes
// through data() and length().
class MallocIOHandle : public MemoryIOHandle {
public:
    MallocIOHandle();

    // Grows with zero bytes or cuts the data; EBADF for a reader.
    int resize(size_t newLength) override;

    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};
