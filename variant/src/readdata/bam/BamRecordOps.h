// Operations on one record or a pair: binning, filling a record from its fields, template
// length and mate flags of a pair, and removing back (B) operations.
#pragma once

#include <cstdint>

#include "readdata/bam/BamRecord.h"

// The BAI bin of [beg, end): the smallest level whose window holds beg and end - 1.
int bam_reg2bin(int64_t beg, int64_t end);

// Fills the record from its fields (bases as letters; null quals store 0xFF throughout;
// end is used for the bin only). Returns 0, or -1 when a length is out of range (a name
// longer than 254, more than 65535 CIGAR operations, a negative count) or the buffer cannot
// grow; the record is then left as it was.
int bam_set_fields(BamRecord* b, const char* name, int nameLen, uint32_t flag, int32_t tid,
                   int32_t pos, int32_t end, uint8_t mapq, int nCigar, const BamCigarWord* cigar,
                   int32_t mtid, int32_t mpos, int32_t isize, int32_t lQseq, const char* bases,
                   const uint8_t* quals, int32_t lAux, const uint8_t* aux);

// Signed template length of a pair from each read's contig, flag, position and end: 0 when
// the contigs differ or either is unmapped; else measured between the 5' ends.
int32_t bam_template_length(int32_t tid1, uint32_t flag1, int32_t pos1, int32_t end1, int32_t tid2,
                            uint32_t flag2, int32_t pos2, int32_t end2);
int32_t bam_pair_template_length(const BamRecord* r1, const BamRecord* r2);

// Makes the mate bits of each flag word (0x8, 0x20) agree with the other's own bits.
void bam_sync_mate_flags(uint32_t* readFlag, uint32_t* mateFlag);

// Rewrites a record with back operations into one without: the overlapping bases are
// merged by quality. 0 on success or when there is nothing to do; -1 (record flagged
// unmapped, data unchanged) when a back operation cannot be removed.
int bam_remove_back_ops(BamRecord* b);
