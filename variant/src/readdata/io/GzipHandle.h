// An ordinary gzip stream read or written through zlib on top of another handle, which it
// owns. No random access. Concatenated gzip members read as one stream, as zcat does; a
// stream that ends inside a member is an error, never a silent end of file.
#pragma once

#include <zlib.h>

#include <memory>

#include "readdata/io/BufferIOHandle.h"

// The compression level in a mode string: the number at its first digit, 0 when a 'u'
// occurs anywhere, -1 (zlib's default) when it has neither.
int gzipLevelFromMode(const char* mode);

class GzipHandle : public BufferIOHandle {
public:
    static constexpr size_t kBufferSize = 16384;
    static constexpr size_t kTransferSize = 65536;

    // Reads or writes in the underlying handle's direction. Check errorCode() afterwards:
    // ENOMEM (or EINVAL for a bad level) when zlib refuses to start.
    GzipHandle(std::unique_ptr<IOHandle> underlying, int level);
    ~GzipHandle() override;

    // No random access: EINVAL and null, the handle stays usable.
    std::unique_ptr<IOHandle> clone() override;
    // Opens the URL with the underlying handle's kind and wraps it at the mode's level.
    std::unique_ptr<IOHandle> openNew(const std::string& url, const char* mode) override;
    // Finishes the stream (writing) and closes the underlying handle.
    int close() override;
    int64_t read(void* dst, size_t count) override;
    int64_t write(const void* src, size_t count) override;
    // No random access: EINVAL, -1.
    int64_t seek(int64_t offset, int whence) override;
    int64_t read_until(void* dst, size_t count, int delimiter) override;
    // Compresses the buffered bytes into the underlying handle.
    int flush() override;
    int64_t length() override;
    int64_t modifiedTime() override;
    // Names a corrupt or truncated stream; else the system text of the code.
    const char* errorText() const override;
    int fill() override;

private:
    int failWith(int code, const char* detail);
    int writeOut(size_t count);
    // Runs deflate over the buffered bytes with the given flush mode until it is done.
    int deflateBuffered(int flushMode);

    std::unique_ptr<IOHandle> underlying_;
    z_stream zs_{};
    bool zsReady_ = false;
    std::unique_ptr<unsigned char[]> transfer_;
    // Reading: bytes of a member have been fed to inflate and its end is not yet seen.
    bool inMember_ = false;
    // Errors stick: once failed, reading and writing keep failing.
    bool failed_ = false;
    // Reading: the data ended inside a member; reported once the inflated bytes are read.
    bool truncated_ = false;
    const char* detail_ = nullptr;
    char detailText_[96] = {};
};
