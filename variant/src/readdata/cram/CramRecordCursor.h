// Reading a CRAM file record by record: containers and slices in file order, each slice
// decoded once, records handed out within the descriptor's range, and each turned into a
// BamRecord with a generated name where the file stores none and its read group re-attached.
#pragma once

#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramSliceRecords.h"

// The next decoded record (owned by the current slice, valid until the next call), or null
// at the end of the data or of the range (eof set, no error bit) or on failure (error bits
// and message set).
cram_record* cram_next_record(cram_fd* fd);

// Fills b with the next record. The number of tag bytes written (0 or more), or -1 at the end
// of the data or on failure (told apart by fd->err).
int cram_read_bam_record(cram_fd* fd, BamRecord* b);

// The range the cursor honours: reference id (-1: no range), 0-based start, end.
int cram_set_decode_range(cram_fd* fd, int refId, int64_t start, int64_t end);
