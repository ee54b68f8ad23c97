// A slice as read from a container: its header block and decoded header, its blocks, and a
// table of blocks by content id for the codecs.
#pragma once

#include <cstdint>
#include <vector>

#include "readdata/cram/CramBlock.h"
#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramSliceRecords.h"

struct cram_slice_header {
    int32_t content_type = CRAM_MAPPED_SLICE;
    int32_t ref_seq_id = 0;  // mapped slices; 0 otherwise
    int32_t ref_seq_start = 0;
    int32_t ref_seq_span = 0;
    int32_t num_records = 0;
    int64_t record_counter = 0;  // 0 in major version 1
    int32_t num_blocks = 0;
    std::vector<int32_t> block_content_ids;
    int32_t ref_base_id = -1;  // embedded reference block (mapped slices)
    uint8_t md5[16] = {};      // all zero in major version 1
};

struct cram_slice {
    cram_slice_header* hdr = nullptr;  // owned
    cram_block* hdr_block = nullptr;   // owned
    std::vector<cram_block*> blocks;   // owned, in file order
    // Blocks by content id when every id lies in 0..1023; empty otherwise.
    std::vector<cram_block*> block_by_id;
    int64_t hdr_size = 0;   // on-disk size of the header block
    int64_t body_size = 0;  // on-disk size of the other blocks
    cram_slice_records recs;  // filled by cram_decode_slice

    cram_slice() = default;
    cram_slice(const cram_slice&) = delete;
    cram_slice& operator=(const cram_slice&) = delete;
    ~cram_slice();
};

// A slice header from its block (decompressed first when needed), or null with CRAM_ERR_IO:
// a block of another content type, or fields that run past the block.
cram_slice_header* cram_parse_slice_header(cram_fd* fd, cram_block* b);
void cram_free_slice_header(cram_slice_header* h);

// Reads the next slice at the file position: its header block, header and blocks, all
// within `limit` bytes (the rest of the container; negative for no bound). Null on failure
// with CRAM_ERR_IO.
cram_slice* cram_read_slice(cram_fd* fd, int64_t limit);
cram_slice* cram_new_slice();
void cram_free_slice(cram_slice* s);
// Decompresses every block of the slice; 0, or -1 at the first failure.
int cram_prepare_slice_blocks(cram_fd* fd, cram_slice* s);
