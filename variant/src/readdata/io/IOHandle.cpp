/*
 * Implements the scheme dispatch of IOHandle::open and shared helpers: a per-thread record of the
 * last detailed open failure, seek-target arithmetic, a seek-based default length, chunked range
 * copying and printf output through write. Both open and openErrorText look the URL up with
 * findUrlScheme, so an unsupported scheme gives EPROTONOSUPPORT from open and the scheme's own
 * text from openErrorText.
 */
#include "readdata/io/IOHandle.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "readdata/io/UrlScheme.h"

namespace {

// The cause of the last failed open on this thread that carries more than an errno value.
struct OpenFailure {
    std::string url;
    int err = 0;
    std::string text;
};

OpenFailure& lastOpenFailure() {
    thread_local OpenFailure failure;
    return failure;
}

}  // namespace

bool IOHandle::isRemoteUrl(const std::string& url) { return findUrlScheme(url).remote; }

void IOHandle::noteOpenFailure(const std::string& url, int err, const char* text) {
    OpenFailure& f = lastOpenFailure();
    f.url = url;
    f.err = err;
    f.text = text ? text : "";
}

const char* IOHandle::openErrorText(const std::string& url, int err) {
    const UrlScheme& scheme = findUrlScheme(url);
    if (!scheme.open) return scheme.unavailableText;
    const OpenFailure& f = lastOpenFailure();
    // The stored text is used only when both the URL and the code match, so a later failure with
    // another cause falls back to strerror.
    if (err != 0 && f.err == err && f.url == url && !f.text.empty()) return f.text.c_str();
    return strerror(err);
}

std::unique_ptr<IOHandle> IOHandle::open(const std::string& url, const char* mode) {
    const UrlScheme& scheme = findUrlScheme(url);
    if (!scheme.open) {
        errno = EPROTONOSUPPORT;
        return nullptr;
    }
    std::unique_ptr<IOHandle> handle = scheme.open(url, mode);
    if (!handle) return nullptr;
    // A factory may return a handle that holds an error instead of null; this is turned into null
    // with the code in errno, so callers only test for null.
    if (handle->errorCode() != 0) {
        errno = handle->errorCode();
        return nullptr;
    }
    handle->name_ = url;
    return handle;
}

int64_t IOHandle::fileSize(const std::string& url) {
    auto handle = open(url, "q");
    return handle ? handle->length() : -1;
}

bool IOHandle::seekTarget(int64_t offset, int whence, int64_t current, int64_t length,
                          int64_t& target) {
    switch (whence) {
        case SEEK_SET:
            target = offset;
            return true;
        case SEEK_CUR:
            target = current + offset;
            return true;
        case SEEK_END:
            target = length + offset;
            return true;
        default:
            return false;
    }
}

int64_t IOHandle::length() {
    // Seeks to the end and back to the start position; a handle that cannot report its position
    // gives -1.
    int64_t here = seek(0, SEEK_CUR);
    if (here < 0) return -1;
    int64_t end = seek(0, SEEK_END);
    seek(here, SEEK_SET);
    return end;
}

const char* IOHandle::errorText() const { return strerror(errorCode_); }

int IOHandle::copyRange(IOHandle* src, int64_t from, int64_t to) {
    if (to < from) {
        fail(EINVAL);
        return kCopyBadSeek;
    }
    if (src->seek(from, SEEK_SET) != from) {
        fail(src->errorCode() ? src->errorCode() : EINVAL);
        return kCopyBadSeek;
    }
    // Shard files are joined through here: a buffer far larger than a line keeps the number
    // of calls down.
    std::vector<char> chunk(65536);
    while (from < to) {
        // For example, copying 150000 bytes asks for 65536, 65536, then 18928; from advances only
        // by what each read actually returned.
        size_t want = size_t(std::min<int64_t>(to - from, int64_t(chunk.size())));
        int64_t got = src->read(chunk.data(), want);
        if (got < 0) {
            fail(src->errorCode() ? src->errorCode() : EIO);
            return kCopyReadFailed;
        }
        if (got == 0) {
            fail(EIO);
            return kCopyShortSource;
        }
        if (write(chunk.data(), size_t(got)) != got) {
            // A failing write normally records its own code; EIO is used only when it recorded
            // none.
            if (errorCode_ == 0) fail(EIO);
            return kCopyWriteFailed;
        }
        from += got;
    }
    return kCopyOk;
}

int64_t IOHandle::vprintf(const char* format, va_list args) {
    char local[1024];
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(local, sizeof local, format, args);
    if (n < 0) {
        va_end(again);
        return fail(EINVAL);
    }
    // vsnprintf returns the full length needed, so 1024 or more means the text was cut. It is then
    // formatted again into an exact-size heap buffer, using the copied va_list because the first
    // call consumed args.
    if (size_t(n) < sizeof local) {
        va_end(again);
        return write(local, size_t(n));
    }
    std::unique_ptr<char[]> big(new char[size_t(n) + 1]);
    vsnprintf(big.get(), size_t(n) + 1, format, again);
    va_end(again);
    return write(big.get(), size_t(n));
}

int64_t IOHandle::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int64_t r = vprintf(format, args);
    va_end(args);
    return r;
}
