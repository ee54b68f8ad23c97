// Walks a read's alignment blocks (one per CIGAR operation) clipped to a reference window
// and filtered by block kind, with the kinds of the neighbouring blocks for callers that look
// for indel and clip boundaries.
#pragma once

#include <cstdint>

class Read;

// Block kinds, as bits of a mask.
enum : uint32_t {
    READ_BLOCK_MATCH = 1,            // M, = and X
    READ_BLOCK_INSERTION = 2,        // I
    READ_BLOCK_DELETION = 4,         // D
    READ_BLOCK_SOFT_CLIP = 16,       // S
    READ_BLOCK_OTHER = 0x80000000u,  // N, P, B and codes 10 to 15
    READ_BLOCK_ALL = 0xFFFFFFFFu,
};

struct ReadBlockIterator {
    // Reference start and end of the block last yielded.
    uint32_t refStart;
    uint32_t refPos;
    // The requested window intersected with the read.
    uint32_t winStart;
    uint32_t winEnd;
    // Query start and end of the block last yielded (soft-clipped bases count).
    int32_t queryStart;
    int32_t queryPos;
    // Letter of the operation last examined ("MIDNSHP=XB").
    uint32_t op;
    // Index of the next operation to examine.
    int32_t opIndex;
    uint32_t mask;
    // Kind of the block last examined; 0 for a hard clip.
    uint32_t kind;
    // Kind of the block before it, or its own kind when the window start cut it.
    uint32_t prevKind;
    // Kind of the operation after it (a hard clip counts as other), its own kind when the
    // window end cut it, or 0 after the last operation.
    uint32_t nextKind;

    // Starts a walk over [start, end) (pass 0 and 0xFFFFFFFF for the whole read).
    static void init(const Read& read, ReadBlockIterator& it, uint32_t start, uint32_t end,
                     uint32_t mask);
    // Moves to the next block of a wanted kind inside the window; false when there is none.
    static bool next(const Read& read, ReadBlockIterator& it);
};

// The block kind of an operation code (a hard clip is 0).
uint32_t readBlockKind(uint32_t op);
