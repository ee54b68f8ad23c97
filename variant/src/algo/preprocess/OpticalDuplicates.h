// Optical duplicates: duplicates that the instrument made from clusters lying close together
// on one tile. Read names of the form ...:tile:x:y give the tile and the pixel position; in
// one group of duplicates, the points of each (read group, tile) within the pixel distance
// of each other in both x and y form clusters, and every cluster but one read is counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PairRecord;
struct DedupWindow;
struct ReadGroupRecord;

// One read of a duplicate group as the count sees it.
struct OpticalRead {
    const ReadGroupRecord* readGroup;  // compared by identity
    const char* name;
};

// Tile, x and y of a name with at least four colons after its first character whose last
// three fields are numbers; false otherwise.
bool parseOpticalName(const char* name, int32_t& tile, int32_t& x, int32_t& y);

// Points minus clusters, summed over every (read group, tile) whose tile, taken as a signed
// 16-bit number, is not negative.
int countOpticalReads(const std::vector<OpticalRead>& reads, int32_t distance);

// The count of the group records[0, count): 0 unless the first record's first end is a read
// in the window's range, so that each group is counted by one window only.
int countOpticalDuplicates(const PairRecord* records, size_t count, const DedupWindow& window,
                           int32_t distance, std::vector<OpticalRead>& scratch);
