// Positioning a CRAM reader: a raw seek that falls back to reading forward, the walk to the
// next container that can hold records of the descriptor's range (passing the others by
// their headers, or once seen by a cache of container extents without reading them), entering
// a container at a given slice, and rewinding the current slice. A walk that would not move
// forward or would leave the file fails instead of looping.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "readdata/cram/CramFd.h"

struct cram_container;

struct cram_container_extent {
    int32_t ref_id;
    int64_t start;  // 1-based
    int64_t end;    // start + span - 1
    int64_t total;  // header and blocks
    int32_t length;
};

struct cram_container_cache {
    std::unordered_map<int64_t, cram_container_extent> entries;
};

// Above this many entries, an insert first drops those before the midpoint of the positions.
constexpr size_t kCramContainerCacheMax = 262144;

// Enters or updates the extent of the container at `position`.
void cram_container_cache_add(cram_fd* fd, int64_t position, const cram_container_extent& e);

// Seeks the file; a failed forward relative seek reads forward instead. 0, or -1.
int cram_seek(cram_fd* fd, int64_t offset, int whence);

// The next container overlapping the descriptor's range (any container without a range),
// with its compression header read, positioned at its first slice. Null at the end of the
// data or past the range (*failed 0), or on failure (*failed 1, error recorded).
cram_container* cram_next_container_in_range(cram_fd* fd, int* failed);

// Makes the container at byte `position` current at slice `slice` (with flags bit 0: the
// slice given as its landmark offset) and decodes that slice. 0, or -1 with the failure
// recorded. Past the range or the file: 0 with eof set and no container.
int cram_seek_to_slice(cram_fd* fd, int64_t position, int slice, int flags);

// When the current slice covers (ref id, 1-based position), restarts its records; the range
// becomes (ref id, position, 2^31 - 1). 1 when rewound, else 0.
int cram_rewind_slice_at(cram_fd* fd, int refId, int64_t position);

// Enters slice n of the container (its compression header read): reads and decodes it and
// makes the container current. 0, or -1.
int cram_enter_slice(cram_fd* fd, cram_container* c, int n);
