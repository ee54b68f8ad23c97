// The reference span of a VCF data line, read from its text alone, as every index of VCF text
// takes it. POS and END follow the one rule of readdata/interval/VcfCoordinates.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The exclusive 0-based end of the record starting at `start` (POS - 1) on a data line of
// `length` bytes (a trailing CR or LF is ignored): the value of INFO's END key when the line
// has an INFO column holding "END=" at its start or after a ';', else start + the length of
// REF (start alone when the line has no REF column). -1 when END is there but not valid (not
// a whole decimal, too large, or before POS).
int64_t vcfLineEnd(const char* line, size_t length, int64_t start);

// POS - 1 and the exclusive end of a data line.
struct VcfLineSpan {
    int64_t start;
    int64_t end;
};

// The span of a data line (newline allowed at its end) with at least two columns; a POS or
// END that is not valid throws through throwBadVcfValue naming the file and `where` (a line
// number, or a byte offset when isOffset).
VcfLineSpan readVcfLineSpan(std::string_view line, const std::string& file, int64_t where,
                            bool isOffset = false);
