/*
 * Wraps a POSIX descriptor in a BufferIOHandle: fill loads the read buffer from the descriptor,
 * and flush drains the write buffer to it. A clone shares the descriptor without owning it and
 * reads with pread at its own fileOffset_, so the descriptor's offset stays with the owner. Only
 * readers with a known file length can seek, and only within that length.
 */
#include "readdata/io/POSIXIOHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>

#include "base/TemporaryFiles.h"

namespace {

// Opens a file for writing, truncating one that exists. A run ending at once removes its
// temporaries: no walker may create a file after that, and one it created as the run ended
// (it knows, having created it exclusively) is removed again. Files that existed before,
// devices and pipes among them, are never removed.
int openForWriting(const std::string& path) {
    FileCreationScope creation;
    if (!creation.allowed()) {
        errno = ECANCELED;
        return -1;
    }
    // O_EXCL shows whether this call created the file, since only such a file may be unlinked on
    // cancellation. An existing file is reopened with O_TRUNC and is never removed.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const bool created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    // A run may end between the allowed() check and the open. A file created in that gap is
    // removed again.
    if (created && !FileCreationScope::stillAllowed()) {
        ::close(fd);
        unlink(path.c_str());
        errno = ECANCELED;
        return -1;
    }
    return fd;
}

}  // namespace

POSIXIOHandle::POSIXIOHandle(const std::string& path, const char* mode)
    : BufferIOHandle(isWriteMode(mode), kBufferSize) {
    if (rw_mode())
        fd_ = openForWriting(path);
    else
        fd_ = ::open(path.c_str(), (isQueryMode(mode) ? O_NONBLOCK : 0) | O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        fail(errno);
        return;
    }
    // Seeking to the end and back measures the length. On a pipe, lseek fails and fileLength_
    // stays -1, which seek later refuses.
    fileLength_ = lseek(fd_, 0, SEEK_END);
    if (fileLength_ >= 0) lseek(fd_, 0, SEEK_SET);
}

POSIXIOHandle::POSIXIOHandle(int fd, bool write) : BufferIOHandle(write, kBufferSize), fd_(fd) {
    // A descriptor handed over mid-file keeps its offset: fileOffset_ starts there, and the
    // position is restored after measuring.
    int64_t here = lseek(fd_, 0, SEEK_CUR);
    if (here >= 0) {
        fileLength_ = lseek(fd_, 0, SEEK_END);
        lseek(fd_, here, SEEK_SET);
        fileOffset_ = here;
    }
}

POSIXIOHandle::POSIXIOHandle(SharedTag, int fd, int64_t fileLength)
    : BufferIOHandle(false, kBufferSize), fd_(fd), fileLength_(fileLength) {
    flags_ |= kSharedFlag;
}

POSIXIOHandle::~POSIXIOHandle() { close(); }

std::unique_ptr<IOHandle> POSIXIOHandle::clone() {
    if (fd_ < 0 || rw_mode()) {
        fail(EBADF);
        return nullptr;
    }
    return std::unique_ptr<IOHandle>(new POSIXIOHandle(SharedTag{}, fd_, fileLength_));
}

std::unique_ptr<IOHandle> POSIXIOHandle::openNew(const std::string& url, const char* mode) {
    return IOHandle::open(url, mode);
}

int POSIXIOHandle::close() {
    if (fd_ >= 0) {
        if (rw_mode()) flush();
        // A clone never closes the shared descriptor. The result reports any error recorded on the
        // handle, not only one from this close.
        if (!shared() && ::close(fd_) != 0) fail(errno);
        fd_ = -1;
    }
    return errorCode_ != 0 ? -1 : 0;
}

int64_t POSIXIOHandle::read(void* dst, size_t count) {
    if (fd_ < 0) return fail(EBADF);
    return BufferIOHandle::read(dst, count);
}

int64_t POSIXIOHandle::read_until(void* dst, size_t count, int delimiter) {
    if (fd_ < 0) return fail(EBADF);
    return BufferIOHandle::read_until(dst, count, delimiter);
}

int64_t POSIXIOHandle::write(const void* src, size_t count) {
    if (fd_ < 0) return fail(EBADF);
    return BufferIOHandle::write(src, count);
}

int POSIXIOHandle::fill() {
    assert(!rw_mode());
    ssize_t n;
    do {
        n = shared() ? pread(fd_, buffer_.get(), bufferSize_, fileOffset_)
                     : ::read(fd_, buffer_.get(), bufferSize_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(errno);
    cursor_ = buffer_.get();
    left_ = size_t(n);
    fileOffset_ += n;
    return 0;
}

int POSIXIOHandle::flush() {
    if (!rw_mode() || fd_ < 0) return fail(EBADF);
    // The pending bytes are the used part of the buffer. Short writes loop on, and a zero-byte
    // write is reported as EIO so the loop cannot spin forever.
    size_t pending = bufferSize_ - left_;
    const char* p = buffer_.get();
    while (pending > 0) {
        ssize_t n = shared() ? pwrite(fd_, p, pending, fileOffset_) : ::write(fd_, p, pending);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) return fail(EIO);
        p += n;
        pending -= size_t(n);
        fileOffset_ += n;
    }
    cursor_ = buffer_.get();
    left_ = bufferSize_;
    return 0;
}

int64_t POSIXIOHandle::seek(int64_t offset, int whence) {
    if (fd_ < 0) return fail(EBADF);
    if (offset == 0 && whence == SEEK_CUR) return tell();
    // Writers and descriptors of unknown length cannot seek. The target must lie in [0,
    // fileLength_], so a 100-byte file accepts 0 to 100.
    if (rw_mode() || fileLength_ < 0) return fail(EBADF);
    int64_t target;
    if (!seekTarget(offset, whence, tell(), fileLength_, target) || target < 0 ||
        target > fileLength_)
        return fail(EINVAL);
    // When seekBuffered returns 1, an owning handle also moves the descriptor's offset. A shared
    // handle skips lseek because its reads use pread.
    if (seekBuffered(target) == 1 && !shared() && lseek(fd_, target, SEEK_SET) < 0) {
        return fail(errno);
    }
    return target;
}

int64_t POSIXIOHandle::length() {
    // A writer only appends, so its file ends at its position once that passes the old end.
    if (rw_mode() && fd_ >= 0) return std::max(fileLength_, tell());
    return fileLength_;
}

int64_t POSIXIOHandle::modifiedTime() {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
    return int64_t(st.st_mtime);
}
