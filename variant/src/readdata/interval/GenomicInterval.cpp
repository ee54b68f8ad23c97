/*
 * Converts between region text and 0-based half-open intervals and gathers them per contig.
 * parseIntervalString cuts the caller's buffer in place; forEachIntervalString feeds it one
 * comma-separated piece at a time in a reused buffer, and parseIntervalStrings copies each result
 * into the map, repointing its contig at the map key so it outlives that buffer. mergeIntervalMap
 * then sorts, cleans and joins each contig's list.
 */
#include "readdata/interval/GenomicInterval.h"

#include <algorithm>
#include <cstring>

#include "base/Exception.h"

namespace {

// A whole unsigned 32-bit decimal at p (digits only, at least one); p moves past it.
bool scanPosition(const char*& p, uint32_t& value) {
    // A sign, a space or empty text is refused.
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + uint64_t(*p - '0');
        // Checked after every digit, so the 64-bit value never wraps; "4294967296" fails.
        if (v > 0xFFFFFFFFu) return false;
    }
    value = uint32_t(v);
    return true;
}

bool byStartThenEnd(const GenomicInterval& a, const GenomicInterval& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
}

}  // namespace

// Worked: "chr1:100-200" gives start 99, end 200; "chr1:100" gives 99 to 100; "chr1:100+10" gives
// 99 to 109; "chr1:100-" runs to kIntervalOpenEnd. Text with no ':' is all contig and covers it
// whole.
bool parseIntervalString(GenomicInterval& interval, char* text) {
    interval.contig = text;
    interval.start = 0;
    interval.end = kIntervalOpenEnd;
    // The last ':' splits, so "HLA:A:5" has contig "HLA:A".
    char* colon = strrchr(text, ':');
    if (!colon) return true;
    constexpr size_t kNoCoorLength = sizeof kNoCoorContig - 1;
    // For "NO_COOR:" the text after the ':' is dropped unchecked and the full range kept.
    if (size_t(colon - text) == kNoCoorLength && memcmp(text, kNoCoorContig, kNoCoorLength) == 0) {
        *colon = '\0';
        return true;
    }
    const char* p = colon + 1;
    uint32_t first;
    // A 1-based position p becomes 0-based p - 1, and a single position covers just that base.
    if (!scanPosition(p, first) || first == 0) return false;
    uint32_t start = first - 1;
    uint32_t end = first;
    if (*p != '\0') {
        char separator = *p++;
        if (separator != '-' && separator != '+') return false;
        if (*p == '\0') {
            end = kIntervalOpenEnd;
        } else {
            uint32_t second;
            if (!scanPosition(p, second) || *p != '\0') return false;
            if (separator == '-') {
                end = second;
            } else {
                // A sum equal to kIntervalOpenEnd is allowed and means the open end.
                uint64_t sum = uint64_t(start) + second;
                if (sum > kIntervalOpenEnd) return false;
                end = uint32_t(sum);
            }
        }
    }
    // The buffer is cut only on success; e.g. "chr1:5-3" fails since end 3 is not past start 4,
    // leaving the text whole.
    if (end <= start) return false;
    *colon = '\0';
    interval.start = start;
    interval.end = end;
    return true;
}

std::string formatIntervalString(const GenomicInterval& interval) {
    // "NO_COOR" formats without a range whatever its bounds.
    if (interval.contig && strcmp(interval.contig, kNoCoorContig) == 0) return kNoCoorContig;
    return std::string(interval.contig ? interval.contig : "") + ":" +
           std::to_string(uint64_t(interval.start) + 1) + "-" + std::to_string(interval.end);
}

void forEachIntervalString(const std::string& text,
                           const std::function<void(const GenomicInterval&)>& add) {
    std::string piece;
    size_t at = 0;
    for (;;) {
        size_t comma = text.find(',', at);
        piece.assign(text, at, comma == std::string::npos ? std::string::npos : comma - at);
        GenomicInterval interval;
        if (!parseIntervalString(interval, piece.data())) {
            throw InvalidArgument(
                formatMessage("Failed to parse interval string %s\n", piece.c_str()));
        }
        // A piece with no contig text, as from "a,,b" or an empty string, is dropped without
        // error.
        if (*interval.contig != '\0') add(interval);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
}

void parseIntervalStrings(const std::string& text, GenomicIntervalMap& map) {
    forEachIntervalString(text, [&](const GenomicInterval& parsed) {
        GenomicInterval interval = parsed;
        // try_emplace reuses the key of a contig already present, so every interval of a contig
        // points at the same string.
        auto it = map.try_emplace(interval.contig).first;
        interval.contig = it->first.c_str();
        it->second.push_back(interval);
    });
}

// Example: [10,20), [20,30), [25,40) and [5,5) on one contig end as a single [10,40): the empty
// one is dropped, and touching or overlapping neighbours join.
size_t mergeIntervalMap(GenomicIntervalMap& map) {
    size_t total = 0;
    for (auto it = map.begin(); it != map.end();) {
        std::vector<GenomicInterval>& v = it->second;
        std::sort(v.begin(), v.end(), byStartThenEnd);
        // Survivors are compacted to the front of the same vector, since kept never passes the
        // read position.
        size_t kept = 0;
        for (const GenomicInterval& next : v) {
            if (next.start >= next.end) continue;
            if (kept > 0 && next.start <= v[kept - 1].end) {
                v[kept - 1].end = std::max(v[kept - 1].end, next.end);
            } else {
                v[kept++] = next;
            }
        }
        v.resize(kept);
        total += kept;
        // erase returns the following iterator, so no contig is skipped.
        it = kept == 0 ? map.erase(it) : std::next(it);
    }
    return total;
}
