#include "readdata/io/IOHandle.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "readdata/io/MemmapIOHandle.h"
#include "readdata/io/POSIXIOHandle.h"

namespace {

constexpr const char* kRemoteSchemes[] = {"s3://", "oss://", "http://", "https://"};
constexpr const char kMemmapScheme[] = "mmap://";

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

}  // namespace

bool IOHandle::isRemoteUrl(const std::string& url) {
    for (const char* scheme : kRemoteSchemes) {
        if (startsWith(url, scheme)) return true;
    }
    return false;
}

const char* IOHandle::openErrorText(const std::string& url, int err) {
    if (isRemoteUrl(url)) return "remote URLs (http, https, s3, oss) are not supported yet";
    return strerror(err);
}

std::unique_ptr<IOHandle> IOHandle::open(const std::string& url, const char* mode) {
    std::unique_ptr<IOHandle> handle;
    if (isRemoteUrl(url)) {
        errno = EPROTONOSUPPORT;
        return nullptr;
    }
    if (startsWith(url, kMemmapScheme)) {
        std::string path = url.substr(sizeof kMemmapScheme - 1);
        // Writing through a mapping gains nothing over a buffered file.
        if (isWriteMode(mode))
            handle = std::make_unique<POSIXIOHandle>(path, mode);
        else
            handle = std::make_unique<MemmapIOHandle>(path, mode);
    } else {
        handle = std::make_unique<POSIXIOHandle>(url, mode);
    }
    if (handle->errorCode() != 0) {
        errno = handle->errorCode();
        return nullptr;
    }
    return handle;
}

int64_t IOHandle::fileSize(const std::string& url) {
    auto handle = open(url, "q");
    return handle ? handle->length() : -1;
}

int64_t IOHandle::length() {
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
