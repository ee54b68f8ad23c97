// Turning decoded CRAM fields into raw BAM records, and the SAM header model into the BAM
// header record that the alignment handle exposes.
#pragma once

#include <cstdint>

#include "readdata/bam/BamHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CramSamHeader.h"

// Fills the record from 1-based start, inclusive end and mate start; bases as letters,
// qualities raw (null: 0xFF for every base). extraLen bytes are reserved after the
// qualities for auxiliary fields the caller writes itself (counted in data_len and l_aux).
// 0, or -1 when a field cannot be stored (a name over 254 characters, over 65535 CIGAR
// operations, data beyond 2^31 - 1 bytes) or memory runs out; the record is then unchanged.
int cram_make_bam_record(BamRecord* b, int extraLen, const char* name, int nameLen,
                         uint32_t flag, int32_t tid, int64_t start, int64_t end, int mapq,
                         int nCigar, const uint32_t* cigar, int32_t mtid, int64_t mateStart,
                         int64_t tlen, int64_t seqLen, const char* bases, const uint8_t* quals);

// A new BAM header record: the model's text and its @SQ names and lengths in order. Null
// when memory runs out.
BamHeader* cram_bam_header_from_sam(const sam_hdr* sh);
