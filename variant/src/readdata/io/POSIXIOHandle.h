// A buffered local file on a POSIX descriptor.
#pragma once

#include <string>

#include "readdata/io/BufferIOHandle.h"

class POSIXIOHandle : public BufferIOHandle {
public:
    static constexpr size_t kBufferSize = 16384;

    // Opens a path; check errorCode() afterwards (the errno of the failing call).
    POSIXIOHandle(const std::string& path, const char* mode);
    // Takes over an open descriptor, which is closed with the handle.
    POSIXIOHandle(int fd, bool write);
    ~POSIXIOHandle() override;

    // A reader on the same descriptor that reads by absolute position and never closes it.
    std::unique_ptr<IOHandle> clone() override;
    std::unique_ptr<IOHandle> openNew(const std::string& url, const char* mode) override;
    int close() override;
    int64_t read(void* dst, size_t count) override;
    int64_t write(const void* src, size_t count) override;
    int64_t seek(int64_t offset, int whence) override;
    int64_t read_until(void* dst, size_t count, int delimiter) override;
    int flush() override;
    int64_t length() override;
    int64_t modifiedTime() override;
    int fill() override;

    int fd() const { return fd_; }

private:
    struct SharedTag {};
    POSIXIOHandle(SharedTag, int fd, int64_t fileLength);

    int fd_ = -1;
    // Found at open; -1 when the descriptor cannot seek (a pipe or terminal).
    int64_t fileLength_ = -1;
};
