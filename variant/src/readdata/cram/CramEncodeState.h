// What a container being written keeps beyond its header fields: the queued record copies,
// where its slices end, and after encoding the failure text. Only the encoder uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CramCompress.h"

struct cram_encode_state {
    // Record copies: the fixed fields followed by the data, packed into chunks.
    std::vector<std::unique_ptr<uint8_t[]>> chunks;
    size_t chunk_used = 0;
    size_t chunk_size = 0;
    std::vector<BamRecord*> bams;
    std::vector<int> slice_records;  // records of each closed slice

    int curr_rec = 0;     // records in the open slice
    int slice_rec = 0;    // curr_rec where the current reference run began
    int curr_ref = -2;    // reference id of the current run; -2 before the first record
    bool slice_open = false;
    int64_t num_bases = 0;

    std::string error;  // why encoding failed

    // The compressor trial state per content id that a writer carries from container to
    // container, so that trials run once per cycle rather than on every container; empty:
    // each container starts afresh.
    std::vector<cram_metrics> metrics;

    // Copies the record into the newest chunk; null when memory runs out.
    BamRecord* copy(const BamRecord* b);
    // Frees the copies.
    void dropRecords();
};
