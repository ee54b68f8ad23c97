// A local file read through a memory mapping ("mmap://" URLs).
#pragma once

#include <string>

#include "readdata/io/MemoryIOHandle.h"

class MemmapIOHandle : public MemoryIOHandle {
public:
    // Maps the whole file read-only and advises sequential access; check errorCode()
    // afterwards. Only reading is offered: a write mode fails with EINVAL (IOHandle::open
    // gives writers to "mmap://" a buffered file instead). An empty file opens as empty data.
    MemmapIOHandle(const std::string& path, const char* mode);
    ~MemmapIOHandle() override;

    // A mapping never grows.
    int resize(size_t newLength) override { return fail(EBADF); }

private:
    bool mapped_ = false;
};
