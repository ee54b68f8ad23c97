// The byte-stream handle of every file the system opens. One factory, IOHandle::open, picks
// the class by URL scheme; everything above it never knows what kind of file it holds.
// No operation throws: failures return -1 (or null) and keep an errno value in errorCode.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class thread_coop;

class IOHandle {
public:
    // Called by asynchronous compressed outputs each time a block has reached the file, with
    // the block's end as handed out earlier and as a real virtual offset.
    using BlockWrittenCallback = void (*)(void* user, int64_t asyncEnd, int64_t realEnd);
    // Bytes of memory an asynchronous output may use; called with flag 0.
    using MemoryQuery = int64_t (*)(void* user, int flag);

    // Results of copyRange.
    enum CopyResult : int {
        kCopyOk = 0,
        kCopyBadSeek = -1,      // to < from, or the source could not be moved to `from`
        kCopyReadFailed = -2,   // reading the source failed
        kCopyWriteFailed = -3,  // writing this handle failed
        kCopyShortSource = -4,  // the source ended before `to`
    };

    virtual ~IOHandle() = default;
    IOHandle(const IOHandle&) = delete;
    IOHandle& operator=(const IOHandle&) = delete;

    // Opens a URL or path with the factory of its scheme (UrlScheme.h): "mmap://" maps a
    // local file, a remote scheme opens the factory its library registered (one without
    // fails with EPROTONOSUPPORT), anything else is a buffered local file. The mode is read by its
    // first character: 'w' write, 'q' query (read-only, non-blocking, for length and modification
    // time), anything else read. The handle's name is the URL. Null on failure, with the
    // cause in errno; openErrorText turns it into a message.
    static std::unique_ptr<IOHandle> open(const std::string& url, const char* mode);

    // IOHandle::open, wrapped in a BGZF handle (default level) when the path's last
    // component ends in the extension "gz"; for reading and writing alike. A codec that
    // cannot start fails with EINVAL and a reason for openErrorText; data that is not BGZF
    // fails at the first read, with the file and the block offset in the handle's text.
    static std::unique_ptr<IOHandle> openDecompressed(const std::string& path, const char* mode);

    // The length of the file behind a URL, or -1 when it cannot be opened.
    static int64_t fileSize(const std::string& url);

    // True for the URL schemes served by remote storage.
    static bool isRemoteUrl(const std::string& url);

    // The reason a failed open gives: a clear word for remote URLs, the reason the last
    // failed open of this URL on this thread recorded with this code, else strerror(err).
    static const char* openErrorText(const std::string& url, int err = errno);

    // A new reader over the same data that reads independently (null with EBADF for a
    // writer). It borrows what this handle owns and must not outlive it.
    virtual std::unique_ptr<IOHandle> clone() = 0;

    // Opens another URL with a handle of this kind (compression layers wrap it again).
    virtual std::unique_ptr<IOHandle> openNew(const std::string& url, const char* mode) = 0;

    // Flushes a writer and releases the file; 0, or -1 when an error is recorded.
    virtual int close() = 0;

    virtual int setBufferSize(size_t size) { return 0; }

    // Bytes copied (0 at the end of the data), or -1.
    virtual int64_t read(void* dst, size_t count) = 0;

    // The whole count, or -1.
    virtual int64_t write(const void* src, size_t count) = 0;

    // The new position, or -1 (EINVAL outside the data, EBADF where seeking is not possible).
    // Offset 0 with SEEK_CUR tells the position.
    virtual int64_t seek(int64_t offset, int whence) = 0;

    // Reads up to count bytes, stopping after the first delimiter byte. Bytes copied or -1.
    virtual int64_t read_until(void* dst, size_t count, int delimiter) = 0;

    virtual int flush() = 0;

    // Appends the bytes [from, to) of the source to this handle. Returns a CopyResult; on
    // any failure this handle's error code is set (the source's code for a failed seek or
    // read, EINVAL for a bad range, EIO when the source ends early).
    virtual int copyRange(IOHandle* src, int64_t from, int64_t to);

    // Length in bytes, or -1.
    virtual int64_t length();

    // Seconds since the epoch, or -1 when unknown.
    virtual int64_t modifiedTime() { return -1; }

    // Pooled block compression; only compressed outputs give it meaning.
    virtual int startAsync(thread_coop* pool, BlockWrittenCallback callback, void* user,
                           MemoryQuery memoryQuery) {
        return 0;
    }

    // The position as a compressed-file virtual offset, or -1 where it means nothing.
    virtual int64_t virtualOffset() { return -1; }

    virtual int errorCode() const { return errorCode_; }
    virtual const char* errorText() const;

    // printf-style output through write; short texts are formatted without allocating.
    int64_t vprintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    int64_t printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The URL the handle was opened from, for messages; empty for handles made directly
    // (memory), unless set.
    const std::string& name() const { return name_; }
    void setName(const std::string& name) { name_ = name; }

    bool rw_mode() const { return (flags_ & kWriteFlag) != 0; }
    bool shared() const { return (flags_ & kSharedFlag) != 0; }

protected:
    static constexpr uint8_t kWriteFlag = 1;
    // Set on a handle that borrows its descriptor or memory: it never closes or frees it and
    // reads by absolute position.
    static constexpr uint8_t kSharedFlag = 2;

    IOHandle() = default;
    explicit IOHandle(bool write) : flags_(write ? kWriteFlag : 0) {}

    // Keeps a reason for a failed open of url with errno value err, for openErrorText.
    static void noteOpenFailure(const std::string& url, int err, const char* text);

    // The position a seek by offset from SEEK_SET, SEEK_CUR (current) or SEEK_END (length)
    // asks for; false for any other whence. The caller checks the range.
    static bool seekTarget(int64_t offset, int whence, int64_t current, int64_t length,
                           int64_t& target);

    // Records an error code and returns -1, for `return fail(EBADF);`.
    int fail(int code) {
        errorCode_ = code;
        return -1;
    }

    uint8_t flags_ = 0;
    int32_t errorCode_ = 0;
    std::string name_;
};

// True when a mode string opens for writing.
inline bool isWriteMode(const char* mode) { return mode && mode[0] == 'w'; }
// True when a mode string opens for a query.
inline bool isQueryMode(const char* mode) { return mode && mode[0] == 'q'; }
