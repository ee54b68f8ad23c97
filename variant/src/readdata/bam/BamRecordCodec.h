// Moving records between the BAM file layout and BamRecord, and the checks that keep a
// corrupt record from being walked past its data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "readdata/bam/BamRecord.h"

// Fills tid .. isize from the 32 core bytes of the file layout (little-endian).
void bam_decode_core(BamRecord* b, const uint8_t* core);

// Writes the block size (32 + dataLen) and the core in file layout: 36 bytes.
void bam_encode_core(const BamRecord* b, int32_t dataLen, uint8_t* out);

// Checks that the data block agrees with the core: a NUL-terminated name of at least one
// character, non-negative lengths, name, CIGAR, bases and qualities inside data_len,
// l_aux equal to what is left, every auxiliary field of a known type and wholly inside the
// record (strings terminated, array counts in range), and a reference end that fits in 32
// bits. Returns true when sound; otherwise writes a one-line description into why.
[[nodiscard]] bool bam_validate(const BamRecord* b, char* why, size_t whySize);

// The last step of reading a record whose core, data_len and data are in place: sets l_aux
// from the lengths, validates, checks the CIGAR (operation codes M to X only, and as many
// bases read as l_qseq unless either is empty) and sets end. False (with why) for a corrupt
// record.
[[nodiscard]] bool bam_finish_decode(BamRecord* b, char* why, size_t whySize);

// Decodes one record (block size word, core, data) from memory into b, reusing its buffer.
// Returns the bytes consumed, 0 when n is 0, or -1 with the problem written into why.
int64_t bam_decode(BamRecord* b, const uint8_t* bytes, size_t n, char* why, size_t whySize);
