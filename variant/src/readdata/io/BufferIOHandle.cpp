/*
 * read and read_until drain the buffer and call the subclass's fill whenever it is empty; a fill
 * that leaves nothing counts as the end of the data. write packs bytes in and calls flush whenever
 * the buffer is full. tell, buffered and seekBuffered derive positions from the cursor, left_ and
 * fileOffset_, so a subclass moves its source only when a seek leaves the buffer.
 */
#include "readdata/io/BufferIOHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

BufferIOHandle::BufferIOHandle(bool write, size_t bufferSize)
    : IOHandle(write),
      buffer_(new char[bufferSize]),
      cursor_(buffer_.get()),
      bufferSize_(bufferSize),
      left_(write ? bufferSize : 0) {}

int64_t BufferIOHandle::tell() const {
    // Reader example: fileOffset_ 1000 with 200 bytes unread gives 800. Writer example:
    // fileOffset_ 1000, a 4096 buffer and 96 bytes free give 5000.
    return rw_mode() ? fileOffset_ + int64_t(bufferSize_ - left_) : fileOffset_ - int64_t(left_);
}

size_t BufferIOHandle::buffered() const {
    return rw_mode() ? bufferSize_ - left_ : size_t(cursor_ - buffer_.get()) + left_;
}

int BufferIOHandle::seekBuffered(int64_t target) {
    if (!rw_mode()) {
        int64_t start = fileOffset_ - int64_t(buffered());
        // A reader's buffer holds [start, fileOffset_). For example, 100 bytes ending at 1000 with
        // target 950 put the cursor at byte 50 and leave 50 unread, without calling the source.
        if (target >= start && target < fileOffset_) {
            cursor_ = buffer_.get() + (target - start);
            left_ = size_t(fileOffset_ - target);
            return 0;
        }
    }
    // Otherwise the buffer is emptied, which discards a writer's pending bytes, so they need
    // flushing before this call.
    cursor_ = buffer_.get();
    left_ = rw_mode() ? bufferSize_ : 0;
    bool moved = target != fileOffset_;
    fileOffset_ = target;
    return moved ? 1 : 0;
}

int BufferIOHandle::setBufferSize(size_t size) {
    if (rw_mode() && flush() < 0) return -1;
    if (size != 0) {
        buffer_.reset(new char[size]);
        bufferSize_ = size;
    }
    cursor_ = buffer_.get();
    left_ = rw_mode() ? bufferSize_ : 0;
    return 0;
}

int64_t BufferIOHandle::read(void* dst, size_t count) {
    if (rw_mode()) return fail(EBADF);
    char* out = static_cast<char*>(dst);
    size_t done = 0;
    while (done < count) {
        if (left_ == 0) {
            if (fill() < 0) return -1;
            if (left_ == 0) break;
        }
        size_t n = std::min(left_, count - done);
        memcpy(out + done, cursor_, n);
        cursor_ += n;
        left_ -= n;
        done += n;
    }
    return int64_t(done);
}

int64_t BufferIOHandle::read_until(void* dst, size_t count, int delimiter) {
    if (rw_mode()) return fail(EBADF);
    char* out = static_cast<char*>(dst);
    size_t done = 0;
    while (done < count) {
        if (left_ == 0) {
            if (fill() < 0) return -1;
            if (left_ == 0) break;
        }
        size_t n = std::min(left_, count - done);
        const void* hit = memchr(cursor_, delimiter, n);
        bool found = hit != nullptr;
        // n is cut to end just past the delimiter; the delimiter is copied and ends the read.
        if (found) n = size_t(static_cast<const char*>(hit) - cursor_) + 1;
        memcpy(out + done, cursor_, n);
        cursor_ += n;
        left_ -= n;
        done += n;
        if (found) break;
    }
    return int64_t(done);
}

int64_t BufferIOHandle::write(const void* src, size_t count) {
    if (!rw_mode()) return fail(EBADF);
    const char* in = static_cast<const char*>(src);
    size_t done = 0;
    while (done < count) {
        if (left_ == 0 && flush() < 0) return -1;
        size_t n = std::min(left_, count - done);
        memcpy(cursor_, in + done, n);
        cursor_ += n;
        left_ -= n;
        done += n;
    }
    return int64_t(done);
}
