/*
 * The constructor puts all sixteen buffers on free_. One worker thread (run) pops toWrite_ in
 * queue order, fwrites each buffer and returns it to free_ marked with its written count and any
 * errno. A failed write therefore surfaces only later: when take() hands that buffer out again, or
 * in finish().
 */
#include "readdata/io/AsyncWriteHelper.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "base/Exception.h"

AsyncWriteHelper::AsyncWriteHelper(FILE* out, const std::string& path)
    : out_(out), path_(path), free_(INT_MAX), toWrite_(INT_MAX) {
    for (Buffer& b : buffers_) {
        b.data.reset(new char[kBufferSize]);
        free_.push(&b);
    }
    thread_.addWorker([this](int) { run(); });
}

AsyncWriteHelper::~AsyncWriteHelper() {
    if (finished_) return;
    try {
        finish();
    } catch (const Exception&) {
        // The owner is giving up on the output; the failure was or will be reported there.
    }
}

void AsyncWriteHelper::run() {
    while (auto* b = static_cast<Buffer*>(toWrite_.pop())) {
        size_t n = fwrite(b->data.get(), 1, size_t(b->length), out_);
        b->written = int(n);
        // A short fwrite may leave errno at 0; EIO is recorded then, so error stays nonzero.
        b->error = n < size_t(b->length) ? (errno ? errno : EIO) : 0;
        free_.push(b);
    }
}

void AsyncWriteHelper::writeFailed(int error) const {
    throw RuntimeError(
        formatMessage("Failed to write to file %s, %s\n", path_.c_str(), strerror(error)));
}

AsyncWriteHelper::Buffer* AsyncWriteHelper::take() {
    auto* b = static_cast<Buffer*>(free_.pop());
    if (b->error) {
        int error = b->error;
        free_.push(b);
        writeFailed(error);
    }
    b->length = b->written = 0;
    return b;
}

void AsyncWriteHelper::queue(Buffer* b) { toWrite_.push(b); }

void AsyncWriteHelper::finish() {
    if (finished_) return;
    finished_ = true;
    // Nulls end both loops. The null on toWrite_ ends run once every queued buffer is written. The
    // null on free_, pushed after the join, ends the drain below once it has popped each buffer
    // then in free_.
    toWrite_.push(nullptr);
    thread_.join();
    free_.push(nullptr);
    int error = 0;
    while (auto* b = static_cast<Buffer*>(free_.pop())) {
        if (b->error && !error) error = b->error;
    }
    if (error) writeFailed(error);
}
