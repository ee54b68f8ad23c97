// Containers of a part file and their index entries. A part of a sharded output holds only
// the bodies of its containers (compression header block, slice blocks); the container and
// slice headers stay in memory until the part is spliced into the final file, where record
// counters are renumbered and only those headers are written anew: every other block is
// copied byte for byte.
#pragma once

#include <cstdint>
#include <vector>

#include "readdata/cram/CramIndexHelper.h"

struct cram_fd;
struct cram_container;
class IOHandle;

// The reference runs of each closed slice of a container not yet encoded, from its queued
// records: what the index needs of a slice of several references.
std::vector<std::vector<CraiEntry>> cram_slice_runs(const cram_container* c);

// The index entries of an encoded container written at `position`: one per slice of one
// reference (from its header), one per run of a slice of several references.
void cram_container_entries(const cram_fd* fd, const cram_container* c, int64_t position,
                            const std::vector<std::vector<CraiEntry>>& runs,
                            std::vector<CraiEntry>& out);

// Writes the container's compression header block and slice blocks to the part file and
// frees them, keeping the headers and the sizes written; 0 or -1 (failure recorded on fd).
int cram_write_container_body(cram_fd* fd, cram_container* c);

// Writes the container header, the compression header block and the slice header blocks
// to the output and copies the bodies from the part file at its position, in pieces of
// 16384 bytes; 0 or -1 (failure recorded on out: short part, write error).
int cram_copy_container(cram_fd* out, cram_container* c, IOHandle* part);

// Renumbers the container for the output, then copies it from the part file at
// `partOffset` (negative: where the part stands); 0 or -1.
int cram_append_part_container(cram_fd* out, cram_container* c, int64_t partOffset,
                               IOHandle* part);
