// The decoded records of one CRAM slice: one cram_record per record, holding offsets into
// the slice's CIGAR array and scratch buffers (names, bases, qualities, tag bytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct cram_block;

struct cram_record {
    int32_t ref_id;
    int32_t flags;       // BAM flag word
    int32_t cram_flags;  // CF: 0x1 quality array, 0x2 detached, 0x4 mate downstream, 0x8 no sequence
    int32_t len;
    int32_t apos;  // 1-based
    int32_t rg;    // -1 for none
    int32_t name;
    int32_t name_len;
    int32_t mate_line;  // -1 for none
    int32_t mate_ref_id;
    int32_t mate_pos;  // 1-based, 0 for none
    int32_t tlen;      // INT32_MIN: not known yet
    int32_t ntags;
    int32_t aux;
    int32_t aux_size;
    int32_t TL;
    int32_t seq;
    int32_t qual;
    int32_t cigar;
    int32_t ncigar;
    int32_t aend;  // 1-based, inclusive; apos when there is no alignment
    int32_t mqual;
    int32_t mate_flags;  // MF: 0x1 mate reverse, 0x2 mate unmapped
};

struct cram_slice_records {
    std::vector<cram_record> crecs;
    std::vector<uint32_t> cigar;
    cram_block* names = nullptr;  // owned
    cram_block* aux = nullptr;    // owned
    std::string seqs;
    std::string quals;
    int64_t last_apos = 0;
    bool decoded = false;

    cram_slice_records() = default;
    cram_slice_records(const cram_slice_records&) = delete;
    cram_slice_records& operator=(const cram_slice_records&) = delete;
    ~cram_slice_records();

    // Takes over the buffers of another slice's records (emptied, capacity kept), so a
    // reader's next slice decodes into memory that is already there.
    void adoptBuffers(cram_slice_records& from);
};
