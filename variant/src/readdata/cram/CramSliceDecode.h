// Decoding one slice into cram_records: sequence, CIGAR, qualities, names and tags, MD and
// NM regenerated from the reference where the file does not store them, the reference
// checked against the slice's MD5, and mates inside the slice resolved. Nothing from the
// file is trusted: every failure sets an error bit on the descriptor and a message naming
// the file, the container offset and the record, and fails the whole slice.
#pragma once

#include <cstdint>

#include "readdata/cram/CramFd.h"

struct cram_container;
struct cram_slice;
struct sam_hdr;

// Caps on what one slice may hold; larger claims fail before memory is taken for them.
constexpr int32_t kCramMaxSliceRecords = 1 << 24;
constexpr int64_t kCramMaxSliceBases = (int64_t(1) << 31) - 1;

// Decodes every record of the slice (read by cram_read_slice from the container, whose
// compression header is parsed) into s->recs. 0, or -1 with the failure recorded.
int cram_decode_slice(cram_fd* fd, cram_container* c, cram_slice* s, sam_hdr* h);

// Writes the value as decimal digits without terminator; the position after the last one.
char* append_decimal(char* out, uint64_t value);
