// CRAM: rANS streams through the decoder, and a run of blocks read, checked and decompressed
// as a container's blocks are.
#include <cstdlib>
#include <memory>

#include "FuzzTargets.h"
#include "readdata/cram/CramBlock.h"
#include "readdata/cram/CramRans.h"
#include "readdata/io/MemoryIOHandle.h"

void fuzzRansUncompress(const uint8_t* data, size_t size) {
    // A stream of one symbol at the full frequency decodes to any size without reading a
    // byte; blocks bound it by their own size, the fuzzer by this.
    if (size >= kRansHeaderSize &&
        (uint32_t(data[5]) | uint32_t(data[6]) << 8 | uint32_t(data[7]) << 16 |
         uint32_t(data[8]) << 24) > (16u << 20))
        return;
    unsigned int n = 0;
    free(rans_uncompress(data, unsigned(size), &n));
}

// The first byte chooses the file version (bit 1: 2.1, else 3.0) and whether CRCs are
// checked (bit 0 clear), so that the fuzzer also reaches the decompressors.
void fuzzCramBlock(const uint8_t* data, size_t size) {
    if (size < 1) return;
    MemoryIOHandle file(data + 1, size - 1);
    cram_fd fd;
    fd.fp = &file;
    fd.path = "fuzz";
    fd.version = data[0] & 2 ? 0x201 : 0x300;
    fd.ignore_crc32 = data[0] & 1;
    for (int i = 0; i < 64; ++i) {
        int64_t left = int64_t(size - 1) - ioh_tell(fd.fp);
        if (left <= 0) break;
        cram_block* b = cram_read_block(&fd, left);
        if (!b) break;
        (void)cram_uncompress_block(b, &fd);
        cram_free_block(b);
    }
    fd.fp = nullptr;
}
