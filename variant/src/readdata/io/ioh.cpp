/*
 * Implements the C-callable ioh_ functions as thin forwarders to IOHandle methods. It turns
 * unique_ptr results into raw pointers that the caller later passes to ioh_close, and element
 * counts into byte counts.
 */
#include "readdata/io/ioh.h"

#include <cerrno>
#include <cstdio>

#include "readdata/io/GzipHandle.h"
#include "readdata/io/IOHandle.h"

namespace {

bool byteCount(size_t size, size_t count, size_t* bytes) {
    // size times count is checked for overflow. On overflow the read or write returns -1 before
    // the handle is touched.
    return !__builtin_mul_overflow(size, count, bytes);
}

}  // namespace

IOHandle* ioh_open(const char* url, const char* mode) {
    return IOHandle::open(url, mode).release();
}

IOHandle* ioh_open_gzip(const char* url, const char* mode) {
    auto inner = IOHandle::open(url, mode);
    if (!inner) return nullptr;
    auto gz = std::make_unique<GzipHandle>(std::move(inner), gzipLevelFromMode(mode));
    // A gzip stream that failed to set up is dropped, and its error is copied to errno.
    if (gz->errorCode() != 0) {
        errno = gz->errorCode();
        return nullptr;
    }
    return gz.release();
}

int ioh_close(IOHandle* h) {
    int r = h->close();
    delete h;
    return r;
}

IOHandle* ioh_dup(IOHandle* h) { return h->clone().release(); }

int64_t ioh_read(void* dst, size_t size, size_t count, IOHandle* h) {
    size_t bytes;
    return byteCount(size, count, &bytes) ? h->read(dst, bytes) : -1;
}

int64_t ioh_write(const void* src, size_t size, size_t count, IOHandle* h) {
    size_t bytes;
    return byteCount(size, count, &bytes) ? h->write(src, bytes) : -1;
}

int ioh_getc(IOHandle* h) {
    unsigned char c;
    return h->read(&c, 1) == 1 ? int(c) : -1;
}

int ioh_putc(int c, IOHandle* h) {
    unsigned char byte = static_cast<unsigned char>(c);
    return h->write(&byte, 1) == 1 ? c : -1;
}

int64_t ioh_tell(IOHandle* h) { return h->seek(0, SEEK_CUR); }

int ioh_seek(IOHandle* h, int64_t offset, int whence) {
    return h->seek(offset, whence) >= 0 ? 0 : -1;
}

int ioh_flush(IOHandle* h) { return h->flush(); }

char* ioh_gets(char* buf, int n, IOHandle* h) {
    if (n < 2) return nullptr;
    // One byte is kept for the terminator, so n = 10 reads at most 9 bytes and buf[got] stays in
    // range.
    int64_t got = h->read_until(buf, size_t(n - 1), '\n');
    if (got < 1) return nullptr;
    buf[got] = '\0';
    return buf;
}
