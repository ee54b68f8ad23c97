// The CRAI index beside a CRAM file: gzip text, one line per slice (or per reference run of a
// multi-reference slice) with six integers: reference id, 1-based start, span, container
// offset, slice offset within the container and slice size. Loaded into one root per
// reference (root 0 holds the reads without a reference); a line whose range lies inside an
// earlier slice's nests below it. Queries give chunks of CRAM virtual offsets, one slice each.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamIndex.h"

struct CraiNode {
    int refid = 0;
    int64_t start = 0;  // 1-based
    int64_t end = 0;    // inclusive
    int64_t offset = 0;  // container offset
    int slice = 0;       // slice offset within the container (its landmark)
    int len = 0;         // slice size
    int sliceIndex = 0;  // 0-based slice number within the container, derived from the lines
    std::vector<std::unique_ptr<CraiNode>> children;
};

// (container offset << 16) + slice index.
inline uint64_t crai_voffset(const CraiNode& n) {
    return (uint64_t(n.offset) << 16) + uint64_t(n.sliceIndex);
}

// Loads the CRAI text at craiPath into roots (index reference id + 1). nRefs is the number of
// references of the CRAM header and fileLength the CRAM file's length (-1: unknown). Throws
// InvalidArgument naming the CRAI and line for an unreadable file, a line that is not six
// integers (blank lines are passed over), a reference id below -1 or at or beyond nRefs, a
// reference whose lines are not contiguous, and a container offset past the CRAM's end.
void crai_load(std::vector<CraiNode>& roots, const std::string& craiPath, int nRefs,
               int64_t fileLength);

// The top-level slice of reference refid to start a query at 1-based position pos: the first
// one holding pos, else the one before the first that starts after pos (the first when none
// does), else the last. Null when the reference has no slice.
const CraiNode* crai_query(const std::vector<CraiNode>& roots, int refid, int64_t pos);

// The chunks of the slices, from `first` on, that overlap [beg, end) (0-based) on refid,
// nested slices included, sorted and merged. refid < 0: the reads without a reference, one
// chunk from the first such slice to the end of the file. Returns the chunk count.
int crai_collect_chunks(const std::vector<CraiNode>& roots, int refid, int64_t beg, int64_t end,
                        const CraiNode* first, BamChunkList& chunks);
