/*
 * Opens a local file read-only, maps all of it and lets the inherited MemoryIOHandle reads serve
 * the mapped bytes until the destructor unmaps them.
 */
#include "readdata/io/MemmapIOHandle.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

MemmapIOHandle::MemmapIOHandle(const std::string& path, const char* mode) {
    if (isWriteMode(mode)) {
        fail(EINVAL);
        return;
    }
    // The descriptor is needed only to map the file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (isQueryMode(mode) ? O_NONBLOCK : 0));
    if (fd < 0) {
        fail(errno);
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        fail(errno);
    } else if (st.st_size > 0) {
        // Mapping is skipped for an empty file because mmap refuses a zero length, so data_ stays
        // null and reads return 0. Closing fd afterwards leaves the mapping valid.
        void* p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            fail(errno);
        } else {
            data_ = static_cast<uint8_t*>(p);
            length_ = st.st_size;
            mapped_ = true;
            madvise(p, size_t(length_), MADV_SEQUENTIAL);
        }
    }
    ::close(fd);
}

MemmapIOHandle::~MemmapIOHandle() {
    if (mapped_) munmap(data_, size_t(length_));
}
