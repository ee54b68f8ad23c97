// The compression header of a CRAM container: preservation values, substitution matrix, tag
// dictionary and one codec per data series and per auxiliary tag; decoded from its block,
// or built for a container being written.
#pragma once

#include <cstdint>
#include <vector>

#include "readdata/cram/CramBlock.h"
#include "readdata/cram/CramCodec.h"
#include "readdata/cram/CramFd.h"

// Data series slots; slot + 11 is the external content id the writer gives a series.
enum cram_data_series : int {
    DS_RN, DS_QS, DS_IN, DS_SC, DS_BF, DS_CF, DS_AP, DS_RG, DS_MQ, DS_NS, DS_MF, DS_TS,
    DS_NP, DS_NF, DS_RL, DS_FN, DS_FC, DS_FP, DS_DL, DS_BA, DS_BS, DS_TL, DS_RI, DS_RS,
    DS_PD, DS_HC, DS_BB, DS_QQ, DS_TN, DS_RN_len, DS_SC_len, DS_BB_len, DS_QQ_len, DS_TC,
    DS_TM, DS_TV, DS_END
};

// One entry of the data-series or tag map as read: where its codec parameters lie in the
// block. Tag keys are (first character << 16 | second << 8 | type).
struct cram_map_entry {
    uint32_t key;
    int32_t encoding;
    int32_t size;
    int32_t offset;
    cram_series_codec* codec;  // tag map only; owned
};

struct cram_compression_header {
    // Major version 1 repeats these container fields here.
    int32_t ref_seq_id = 0, ref_seq_start = 0, ref_seq_span = 0, num_records = 0;
    std::vector<int32_t> landmarks;

    int mapped_qs_included = 0;    // MI
    int unmapped_qs_included = 0;  // UI
    int unmapped_placed = 0;       // PI
    int read_names_included = 0;   // RN
    int AP_delta = 1;              // AP
    // RR 0: the container's slices decode without a reference. Per container, so one
    // container's choice does not leak into the next.
    int no_ref = 0;
    // Read base for (reference base A C G T N, substitution code 0-3).
    char substitution_matrix[5][4] = {{'C', 'G', 'T', 'N'}, {'A', 'G', 'T', 'N'},
                                      {'A', 'C', 'T', 'N'}, {'A', 'C', 'G', 'N'},
                                      {'A', 'C', 'G', 'T'}};
    std::vector<std::pair<uint16_t, int32_t>> preservation;  // key, value or byte position

    // Tag dictionary: NUL-separated lines of three-byte tag keys.
    std::vector<uint8_t> TD;
    std::vector<int32_t> TL;  // start of each line in TD

    cram_series_codec* codecs[DS_END] = {};  // owned
    std::vector<cram_map_entry> rec_map;
    std::vector<cram_map_entry> tag_map;

    cram_compression_header() = default;
    cram_compression_header(const cram_compression_header&) = delete;
    cram_compression_header& operator=(const cram_compression_header&) = delete;
    ~cram_compression_header();
};

// Decodes the header block (decompressing it first). Null on failure: CRAM_ERR_IO for a
// corrupt header or a block that cannot be decompressed, naming the file and block offset.
cram_compression_header* cram_parse_compression_header(cram_fd* fd, cram_block* b);
void cram_free_compression_header(cram_compression_header* h);
// The tag map's decoder for a tag key, or null.
cram_series_codec* cram_tag_codec(const cram_compression_header* h, uint32_t key);

// Writes the header of a container being encoded: the preservation map (TD, RR when
// decoding needs no reference, SM, RN, AP), the encoders of the data series and one entry
// per used tag. A new COMPRESSION_HEADER block (CRC computed for 3.x), or null with the
// failure recorded (a tag type without codec bytes is CRAM_ERR_LIB naming the tag).
cram_block* cram_build_compression_header(cram_fd* fd, const cram_compression_header* h,
                                          bool posSorted, const std::vector<uint32_t>& tagsUsed);

// External content id that holds the values of a Z or H tag: the writer's record encoder
// and the tag map it declares share this one table.
int cram_string_tag_block(char c1, char c2);

// The two key characters of a data-series slot, or null for slots without one.
const char* cram_data_series_key(int slot);
