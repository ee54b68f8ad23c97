// An output that can be given up: after abandon(), writes and flushes fail, so that the
// compression layer above it adds no end-of-file block and an unfinished file is never
// mistaken for a complete one. Closing still releases the file.
#pragma once

#include <atomic>
#include <memory>

#include "readdata/io/IOHandle.h"

class AbandonableOutput : public IOHandle {
public:
    explicit AbandonableOutput(std::unique_ptr<IOHandle> inner);
    ~AbandonableOutput() override;

    void abandon() { abandoned_.store(true, std::memory_order_release); }
    bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }

    std::unique_ptr<IOHandle> clone() override;
    std::unique_ptr<IOHandle> openNew(const std::string& url, const char* mode) override;
    int close() override;
    int setBufferSize(size_t size) override;
    int64_t read(void* dst, size_t count) override;
    int64_t write(const void* src, size_t count) override;
    int64_t seek(int64_t offset, int whence) override;
    int64_t read_until(void* dst, size_t count, int delimiter) override;
    int flush() override;
    int64_t length() override;
    int errorCode() const override;
    const char* errorText() const override;

private:
    std::unique_ptr<IOHandle> inner_;
    std::atomic<bool> abandoned_{false};
};
