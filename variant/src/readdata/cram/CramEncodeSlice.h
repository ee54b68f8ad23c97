// The working state of one container while it is encoded: the reference window, the
// records converted into read features, and the blocks each slice fills directly. Shared
// by the record converter and the container encoder only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CramBlock.h"
#include "readdata/cram/CramFd.h"

struct cram_container;

// Content ids of the blocks a slice may hold, 0 (core) to 46.
constexpr int kCramEncodeBlockIds = 47;

struct cram_enc_feature {
    int32_t pos;  // 1-based position in the read
    char code;
    int32_t v1;  // base, substitution code, length or quality by code
    int32_t v2;  // quality, block offset or length by code
};

struct cram_enc_record {
    int32_t ref_id;
    int32_t flags;  // BAM flags as stored
    int32_t cram_flags;
    int32_t len;
    int32_t apos;      // 1-based
    int32_t aend;      // 1-based inclusive, cut to the reference window
    int32_t full_end;  // the end a decoder rebuilds from the features
    int32_t rg;
    int32_t mqual;
    int32_t TL;
    int32_t mate_flags, mate_ref_id, mate_pos, tlen, mate_line;
    int32_t feature, nfeature;
    int32_t seq;  // offset of the bases in the slice's base string
};

struct cram_enc_slice {
    std::vector<cram_enc_record> recs;
    std::vector<const BamRecord*> bams;
    std::vector<cram_enc_feature> features;
    std::string seqs;
    cram_block* blocks[kCramEncodeBlockIds] = {};  // owned until handed to the slice
    // name -> record, without and with 0x100; names point into the queued records
    std::unordered_map<std::string_view, int> pairs[2];
    int32_t prev_apos = 0;  // AP delta base
    int32_t ref_id = -1;
    int32_t start = 0, span = 0;

    cram_enc_slice() = default;
    cram_enc_slice(const cram_enc_slice&) = delete;
    cram_enc_slice& operator=(const cram_enc_slice&) = delete;
    ~cram_enc_slice();
    // The block of that content id, made on first use; null when memory runs out.
    cram_block* block(int id);
};

// Reference bases of the records being converted: 1-based positions start..end of ref_id.
struct cram_enc_window {
    int32_t ref_id = -3;
    int64_t start = 1, end = 0;
    const char* bases = nullptr;  // base at `start`; null for an empty window
    const char* held = nullptr;   // what to hand back to the reference source
};

struct cram_enc_context {
    cram_enc_context(cram_fd* f, cram_container* ctr, int majorVersion)
        : fd(f), c(ctr), major(majorVersion) {}
    cram_fd* fd;
    cram_container* c;
    int major;
    cram_enc_window win;
    bool pos_sorted = true;
    int32_t max_apos = 0;
    int64_t num_bases = 0;
    std::map<std::string, int> tag_lines;
    std::set<uint32_t> tag_set;
    std::string error;
    std::string md, line;  // per-record scratch, kept for its capacity

    int fail(const BamRecord* b, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

// Converts one record into the slice: features from its CIGAR and the window, tags into the
// tag blocks, name, bases and qualities into their blocks, statistics counted. 0 or -1.
int cram_enc_convert(cram_enc_context& x, cram_enc_slice& s, const BamRecord* b);
// Counts the mate series of the slice's records once mates are linked.
void cram_enc_count_mates(cram_enc_context& x, cram_enc_slice& s);
// Writes the slice's records through the container's encoders; 0 or -1.
int cram_enc_write_records(cram_enc_context& x, cram_enc_slice& s, cram_block* core);
