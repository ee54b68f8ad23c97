// One stretch of one contig, its text form ("chr1:100-200"), and maps of such stretches by
// contig name. In memory intervals are 0-based and half-open; in text they are 1-based and
// closed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// An end that means "to the end of the contig".
constexpr uint32_t kIntervalOpenEnd = 0xFFFFFFFFu;

// The pseudo-contig of reads without coordinates.
inline constexpr char kNoCoorContig[] = "NO_COOR";

struct GenomicInterval {
    // Borrowed; whoever made the interval keeps the text alive.
    const char* contig = nullptr;
    uint32_t start = 0;
    uint32_t end = kIntervalOpenEnd;
};

// Intervals by contig name; each interval's contig points at its key.
using GenomicIntervalMap = std::map<std::string, std::vector<GenomicInterval>>;

// Parses "contig", "contig:pos", "contig:start-end" (1-based, inclusive), "contig:start+length"
// and "contig:start-" (to the contig's end). The contig is the text before the last ':', so
// names that hold ':' work. "NO_COOR", with or without a range, is the pseudo-contig with
// the open end. On success the text is cut at that ':' so that `interval.contig` (which
// points at `text`) names the contig alone. Positions are whole unsigned 32-bit decimals;
// anything else after the ':', a position of 0 or an empty range fails. Never throws.
[[nodiscard]] bool parseIntervalString(GenomicInterval& interval, char* text);

// "contig:start-end" (start 1-based) or "NO_COOR" for the pseudo-contig.
std::string formatIntervalString(const GenomicInterval& interval);

// Calls add for each interval of a comma-separated list of interval strings, skipping empty
// pieces; the interval's contig points into a buffer valid only during the call. Throws
// InvalidArgument naming the first piece that does not parse.
void forEachIntervalString(const std::string& text,
                           const std::function<void(const GenomicInterval&)>& add);

// Appends the comma-separated interval strings of the text to the map; pieces with an empty
// contig (as in "a,,b") are skipped. Throws InvalidArgument "Failed to parse interval string"
// for the first piece that does not parse; the pieces before it stay in the map.
void parseIntervalStrings(const std::string& text, GenomicIntervalMap& map);

// Sorts each contig's intervals by start, then end, drops empty and inverted ones and merges
// those that overlap or touch. Contigs left without intervals are removed. Returns the number
// of intervals left.
size_t mergeIntervalMap(GenomicIntervalMap& map);
