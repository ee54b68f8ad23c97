// The numbers that place a VCF record: POS, the END key of INFO and the length of a
// ##contig line. Every reader of VCF text (the block cache, the sorter, the indexers, the
// GVCF writer, the VCF interval loader) reads them here, so one rule decides what a valid
// value is. The parsers return 0, EINVAL or ERANGE; throwBadVcfValue makes the message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Largest POS, END or contig length: SAM and BAM hold positions in 31 bits.
constexpr int64_t kMaxVcfCoordinate = (int64_t(1) << 31) - 1;

// A whole decimal in low .. kMaxVcfCoordinate: the rule of the three readers below, shared
// with the other interval formats (Picard lists, BED) that place intervals on the same contigs.
[[nodiscard]] int parseCoordinate(std::string_view text, int64_t low, int64_t& out);

// POS: a whole decimal in 1 .. kMaxVcfCoordinate.
[[nodiscard]] int parseVcfPos(std::string_view text, int64_t& pos);

// The value of the END key of an INFO column (the whole column, without its tab): found is
// false when the column has no "END=" at its start or after a ';'. A value that is not a
// whole decimal, is above kMaxVcfCoordinate or is below pos is EINVAL (ERANGE when too large).
[[nodiscard]] int findVcfInfoEnd(std::string_view info, int64_t pos, bool& found, int64_t& end);

// The length attribute of a ##contig line: a whole decimal in 1 .. kMaxVcfCoordinate.
[[nodiscard]] int parseVcfContigLength(std::string_view text, int64_t& length);

// Throws RuntimeError "Invalid VCF <field> '<value>' in <file> at line <n>" (at byte offset
// <n> when isOffset: readers that jump through an index know offsets, not line numbers).
[[noreturn]] void throwBadVcfValue(const char* field, std::string_view value,
                                   const std::string& file, int64_t where, bool isOffset = false);
