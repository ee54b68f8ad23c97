// One-line text forms of a record for diagnostics.
#pragma once

#include <cstddef>

#include "readdata/bam/BamRecord.h"

// "*" for a negative index, the contig's name below count, "INVALID_TID" otherwise.
const char* bam_tid_name(const char* const* names, int count, int tid);

// Writes the record as one line (no newline) into buf, never more than size bytes with the
// NUL; returns the length written. Mode 0: contig, position, end, flag, name, mapq, mate
// contig, mate position, isize. Mode 1: SAM-like columns (reads longer than 2048 bases
// print "..." for CIGAR, bases and qualities). Mode 2 and above add the auxiliary fields
// and a "bin=N(!)" note when the stored bin is not the one computed.
int bam_format_line(const BamRecord* b, char* buf, size_t size, int mode, const char* const* names,
                    int count);

// The column header matching bam_format_line's mode; returns its length.
int bam_format_header_line(char* buf, size_t size, int mode);
