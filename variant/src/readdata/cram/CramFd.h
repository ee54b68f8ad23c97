// The open CRAM file as the block layer sees it: the handle, the format version, the
// options that steer block reading and compression, and the error state. The container and
// file layers add their fields to the same descriptor.
#pragma once

#include <cstdint>
#include <string>

#include "readdata/io/ioh.h"

// Error bits of cram_fd::err.
enum : int {
    CRAM_ERR_LIB = 0x01,     // a compressor failed
    CRAM_ERR_HEADER = 0x02,  // not a CRAM file, or a version this reader lacks
    CRAM_ERR_IO = 0x04,      // short read or write, CRC failure, malformed data
    CRAM_ERR_USAGE = 0x08,
    CRAM_ERR_NOMEM = 0x10,
    CRAM_ERR_NOREF = 0x20,
    CRAM_ERR_CRAM = 0x40,
};

struct cram_fd {
    IOHandle* fp = nullptr;  // owned by whoever opened it
    int mode = 'r';
    int version = 0x300;  // major * 256 + minor
    int err = 0;          // CRAM_ERR_* bits
    int err_no = 0;       // system error number of the last failed write
    int level = 5;        // compression level
    int verbose = 0;
    int ignore_crc32 = 0;
    std::string path;
    // The last failure in words, naming the file and the offset where there is one.
    std::string err_msg;
};

inline int cram_major_version(const cram_fd* fd) { return fd->version >> 8; }

// Records a failure: sets the error bits, keeps the message in err_msg and logs it.
void cram_fail(cram_fd* fd, int errBits, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
