// Orders of BAM records: the merge order of the read stream and the full comparison used
// to sort reads deterministically.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/bam/BamRecord.h"

// Comparison mask: the low 16 bits are SAM flag bits to ignore; these switch parts off.
enum : uint32_t {
    BAM_CMP_NO_ISIZE = 0x10000000,      // do not compare isize
    BAM_CMP_NO_BIN = 0x20000000,        // no fall-back to bin when all else is equal
    BAM_CMP_NORMAL_CIGAR = 0x40000000,  // M, = and X runs compare as one M
};

// Contig (unsigned, so that -1 sorts last; skipped with skipContig), position, strand
// (forward first), name, masked flag, mapq, mate contig, mate position, isize, then bin.
int bam_core_cmp(const BamRecord* a, const BamRecord* b, bool skipContig, uint32_t mask);

// bam_core_cmp, then by level: 1 adds CIGAR, bases and qualities; 2 and 3 the listed tags'
// values in order (without a list, the raw auxiliary bytes); 4 the auxiliary fields as sets
// sorted by tag, listed tags left out; 5 and above the raw auxiliary bytes. The core result
// goes to *coreResult when given. Throws RuntimeError when a listed "BI" or "BD" field is
// shorter than the read.
int bam_record_diff(const BamRecord* a, const BamRecord* b, int level,
                    const std::vector<std::string>* tags, int* coreResult, bool skipContig,
                    uint32_t mask);

// Order of two auxiliary values (field pointers, either may be null; null sorts first):
// by value class, then strings, characters and integers by value; floats and arrays tie.
int bam_aux_value_cmp(const uint8_t* a, const uint8_t* b);
