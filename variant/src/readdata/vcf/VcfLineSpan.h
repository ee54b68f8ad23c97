// The reference span of a VCF data line, read from its text alone, as every index of VCF text
// takes it.
#pragma once

#include <cstddef>
#include <cstdint>

// The exclusive 0-based end of the record starting at `start` (POS - 1) on a data line of
// `length` bytes (a trailing CR or LF is ignored): the value of INFO's END key when the line
// has an INFO column holding "END=" at its start or after a ';', else start + the length of
// REF (start alone when the line has no REF column).
int64_t vcfLineEnd(const char* line, size_t length, int64_t start);
