// CRAM containers: the header of each (coded per major version, with a CRC in 3.x), the
// end-of-file container, and the container object with its compression header and slices.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "readdata/cram/CramBlock.h"
#include "readdata/cram/CramFd.h"

struct cram_compression_header;
struct cram_slice;
struct cram_stats;
struct cram_encode_state;

// The end-of-file containers written at close: 3.x with CRCs, other versions without.
extern const uint8_t kCramEof3[38];
extern const uint8_t kCramEof2[30];
// Alignment start that marks the end-of-file container (the bytes of "EOF").
constexpr int32_t kCramEofStart = 4542278;

struct cram_container {
    int32_t length = 0;  // bytes of the blocks after the header
    int32_t ref_seq_id = 0;
    int32_t ref_seq_start = 0;
    int32_t ref_seq_span = 0;
    int32_t num_records = 0;
    int64_t record_counter = 0;
    int64_t num_bases = 0;
    int32_t num_blocks = 0;
    std::vector<int32_t> landmarks;
    uint32_t crc32 = 0;

    int64_t position = -1;  // file offset of the header
    int32_t offset = 0;     // bytes of the header
    cram_compression_header* comp_hdr = nullptr;  // owned
    cram_block* comp_hdr_block = nullptr;         // owned
    int64_t comp_hdr_size = 0;                    // on-disk size of the compression header
    std::vector<cram_slice*> slices;              // owned
    int curr_slice = 0;                           // slices entered, 1-based
    int max_slice = 0;
    int curr_rec = 0;
    int multi_seq = 0;

    // Writing: records per container and per slice, value statistics of the series with
    // external content ids 11..38, and the tags used.
    int max_rec = 0;
    int max_slice_records = 0;
    cram_stats* stats[28] = {};
    std::vector<uint32_t> tags_used;
    cram_metrics metrics[kCramMetricsIds];  // compression trials of this container's blocks
    std::shared_ptr<cram_encode_state> enc;  // queued records and encoding state

    cram_container() = default;
    cram_container(const cram_container&) = delete;
    cram_container& operator=(const cram_container&) = delete;
    ~cram_container();
};

// Reads the container header at the file position. Null at the end of the file (eof set to
// 1 after an end-of-file container or for 2.0, else 2, no error bit) or on failure
// (CRAM_ERR_IO naming file and offset: short read, CRC mismatch, counts or landmarks that
// do not fit its length).
cram_container* cram_read_container(cram_fd* fd);
// Writes the container header (and for 3.x its CRC) in one call; 0 or -1.
int cram_write_container(cram_fd* fd, cram_container* c);
// Bytes of the header as written by cram_write_container (without writing it).
int cram_container_header_size(const cram_fd* fd, const cram_container* c);
// Writes the end-of-file container of the descriptor's version; 0 or -1.
int cram_write_eof_container(cram_fd* fd);

// A container for writing: room for `slices` slices of `recordsPerSlice` records, a fresh
// compression header and statistics. Null when memory runs out.
cram_container* cram_new_container(int recordsPerSlice, int slices);
void cram_free_container(cram_container* c);

// Writes the container: its header, the compression header block, then for each slice its
// header block and its blocks; then flushes the file. 0 or -1.
int cram_flush_container(cram_fd* fd, cram_container* c);

// Reads the container's compression header block and decodes it; 0 or -1.
int cram_read_compression_header(cram_fd* fd, cram_container* c);
