// GVCF reference blocks: runs of reference positions whose genotype quality falls in one band.
// Sharding and partial outputs cut blocks at their borders, so a block is also carried
// unwritten (in shard results, as "#FGQB" lines) and joined again by the GVCF writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class IOHandle;

struct GQBlock {
    // The GQ band [minGQ, maxGQ); -1 when the block has none.
    int32_t minGQ = -1;
    int32_t maxGQ = -1;
    // 0-based [start, end), compared as unsigned. start == end: empty, the place where the next
    // block would begin. start > end: inverted, the state right after a variant (start is the
    // variant's end, end its start, `bases` the reference base at start); never written as a
    // record.
    int32_t start = 0;
    int32_t end = 0;
    // Per genotype: the smallest PL seen over the block.
    std::vector<int32_t> minPL;
    // Per position.
    std::vector<int32_t> GQs;
    std::vector<int32_t> DPs;
    // Per position; '.' where the reference base is unknown.
    std::string bases;

    bool isNormal() const { return uint32_t(start) < uint32_t(end); }
    bool isInverted() const { return uint32_t(start) > uint32_t(end); }

    // After a block is written or consumed: no band, empty at its end, lists emptied.
    void reset() { resetAt(end); }
    // No band, empty at pos.
    void resetAt(int32_t pos);
    // Keeps the first n positions: end = start + n.
    void cutTo(uint32_t n);
    // Drops the first n positions: start += n.
    void dropFront(uint32_t n);
};

// Writes the block as one "#FGQB" line; true when the handle has no error afterwards.
bool writeGQBlock(const GQBlock& block, IOHandle& out, const char* contig);

// Reads one "#FGQB" line at the handle's position into the block and the contig name into
// `contig` (NUL-terminated, at most size - 1 characters). When no such line starts there the
// handle is put back, the block reset, the name made empty and the result is true. False for a
// malformed line; the block may then be partly filled and the handle stays where reading
// stopped.
bool readGQBlock(GQBlock& block, IOHandle& in, char* contig, size_t size);

// Fills the lists of a block whose start and end are set, from one GVCF record's FORMAT keys
// and sample values: DP and GQ repeated over the block, PL as the minimum PLs, bases unknown,
// the band exactly the record's GQ. False when the columns disagree in count, DP or GQ is
// missing, or a DP, GQ or PL value is not a whole number.
[[nodiscard]] bool parseGQBlock(GQBlock& block, std::string_view format, std::string_view sample);

// b1 precedes b2 in the genome: joins them when they touch and share a band, trims the one
// that overlaps the other, and moves the block that can still grow into b2 (b1 is then empty
// at b2's former end).
void mergeGQBlock(GQBlock& b1, GQBlock& b2);
