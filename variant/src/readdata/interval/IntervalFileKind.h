// Which of the four interval formats a file holds. The name decides first: ".bed" and
// ".bed.gz" are BED, ".interval_list" a Picard list, ".vcf" and ".vcf.gz" VCF, and ".list" or
// ".intervals" a Picard list when it has "@" header lines. Then the header lines: "@HD"
// makes a Picard list, "##fileformat=VCF" a VCF file, "browser" or "track" a BED file. A file
// of data lines alone is BED when any of them has three fields or more, and interval strings
// otherwise, so that a short first line cannot turn BED lines into whole contigs.
#pragma once

#include <cstdint>
#include <string_view>

class IntervalFileReader;

// True when the path ends with one of the interval-file extensions above.
bool hasIntervalFileExtension(std::string_view path);

// The kind (an IntervalList::Kind), or 0 for a file with neither a deciding header line nor a
// data line. Reads from where the reader stands; the caller rewinds.
uint32_t decideIntervalFileKind(IntervalFileReader& in);
