// A private writer thread: buffers filled by the owner are written to a stdio stream in the
// order they were queued, so that reading the next input overlaps with writing the output.
// Sixteen 256 KiB buffers bound the data in flight.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "base/BoundedQueue.h"
#include "base/ThreadCoop.h"

class AsyncWriteHelper {
public:
    static constexpr int kBuffers = 16;
    static constexpr int kBufferSize = 262144;

    struct Buffer {
        std::unique_ptr<char[]> data;
        int capacity = kBufferSize;
        int length = 0;   // bytes to write
        int written = 0;  // bytes the last write wrote
        int error = 0;    // errno of a short write
    };

    AsyncWriteHelper(FILE* out, const std::string& path);
    // Stops the thread (see finish) if the owner did not.
    ~AsyncWriteHelper();
    AsyncWriteHelper(const AsyncWriteHelper&) = delete;
    AsyncWriteHelper& operator=(const AsyncWriteHelper&) = delete;

    // A free buffer, waiting for one; throws RuntimeError when that buffer's last write
    // failed.
    Buffer* take();
    // Queues a filled buffer for writing.
    void queue(Buffer* b);
    // Writes what is queued, stops the thread and takes every buffer back; throws
    // RuntimeError when any write failed. A second call does nothing.
    void finish();

private:
    void run();
    [[noreturn]] void writeFailed(int error) const;

    FILE* out_;
    std::string path_;
    BoundedQueue free_;
    BoundedQueue toWrite_;
    Buffer buffers_[kBuffers];
    thread_coop thread_;
    bool finished_ = false;
};
