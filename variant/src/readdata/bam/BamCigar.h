// CIGAR lengths, the reference end with back operations, and the CIGAR structure test.
// Each takes the record (for pos, n_cigar and l_qseq) and the CIGAR words to use.
#pragma once

#include <cstdint>

#include "readdata/bam/BamRecord.h"

// Sums of the operation lengths that consume the read / the reference (B counts for neither).
int64_t bam_cigar_qlen(const BamRecord* b, const BamCigarWord* cigar);
int64_t bam_cigar_rlen(const BamRecord* b, const BamCigarWord* cigar);

// Reference end (0-based, exclusive); a back operation B steps back along the read and
// takes the reference covered by the bases it steps over off the end.
int64_t bam_ref_end(const BamRecord* b, const BamCigarWord* cigar);

// The cached end, or pos + 1 without CIGAR operations, else bam_ref_end.
int64_t bam_end_pos(const BamRecord* b);

// Bits of the CIGAR test.
enum : int {
    BAM_CIGAR_MALFORMED = 1,  // unknown operation, or read length differs from l_qseq
    BAM_CIGAR_BAD = 2,        // breaks a structure rule
    BAM_CIGAR_HAS_N = 4,
    BAM_CIGAR_NO_REF = 8,  // consumes no reference
};

int bam_cigar_check(const BamRecord* b, const BamCigarWord* cigar);
