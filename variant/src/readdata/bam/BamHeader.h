// The in-memory BAM header: the contig table and the SAM header text. Readers make it,
// writers consume it. The record and everything it points to is malloc'ed, so that it can
// be handed between C-style and C++ code alike.
#pragma once

#include <cstdint>

struct BamHeader {
    int32_t n_targets;     // contig count
    char** target_name;    // n_targets NUL-terminated names
    uint32_t* target_len;  // n_targets lengths
    uint32_t l_text;       // bytes of text, without the terminator
    char* text;            // NUL-terminated
};

// A zeroed header (no contigs, no text); free it with bam_header_destroy.
BamHeader* bam_header_alloc();
// Frees the names, both arrays and the text, and zeroes the fields; the record itself stays.
void bam_header_free(BamHeader* h);
// bam_header_free, then frees the record. Null is ignored.
void bam_header_destroy(BamHeader* h);
// A deep copy; null gives null.
BamHeader* bam_header_dup(const BamHeader* h);
// Orders two headers: without a name array before with one; then by contig count, then per
// contig by length, then by name.
int bam_header_cmp(const BamHeader* a, const BamHeader* b);

// The largest contig length the BAI coordinate range can index.
constexpr uint32_t kBaiMaxContigLength = 0x1FFFFFFF;

// Logs "Contig %s length %u is out of range for bam index" as an error for every
// contig longer than kBaiMaxContigLength; true when there was none.
bool bam_header_check_index_range(const BamHeader* h);
