// A handle that reads and writes through its own buffer; subclasses supply `fill` (refill
// for readers) and `flush` (drain for writers) and reposition their source on seeks.
#pragma once

#include <memory>

#include "readdata/io/IOHandle.h"

class BufferIOHandle : public IOHandle {
public:
    int setBufferSize(size_t size) override;
    int64_t read(void* dst, size_t count) override;
    int64_t write(const void* src, size_t count) override;
    int64_t read_until(void* dst, size_t count, int delimiter) override;

    // Refills an empty read buffer: 0 (no bytes left afterwards means the end of the data)
    // or -1.
    virtual int fill() = 0;

protected:
    BufferIOHandle(bool write, size_t bufferSize);

    // The logical position: what has been read, or what has been written.
    int64_t tell() const;

    // Moves to a target position. 0 when the target lies inside the buffered read data (which
    // becomes current) or equals the file offset; otherwise the buffer is emptied, the file
    // offset becomes the target and 1 tells the subclass to reposition its source.
    int seekBuffered(int64_t target);

    // Bytes held in the buffer: read data from its start, or pending written bytes.
    size_t buffered() const;

    std::unique_ptr<char[]> buffer_;
    char* cursor_ = nullptr;
    size_t bufferSize_ = 0;
    // Reader: unread bytes from the cursor. Writer: free space from the cursor.
    size_t left_ = 0;
    // Reader: the file position just after the buffered data. Writer: the file position of
    // the buffer's first byte.
    int64_t fileOffset_ = 0;
};
