// Alternate consensus sequences of a realignment window and the gapless mismatch costs that
// score reads against them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "readdata/bam/BamRecord.h"

class Read;
class AlignedRead;

// A candidate sequence for the window: the reference before `start`, then sequence[start..)
// aligned to the reference from the same index by `cigar` (BAM-coded words).
struct Consensus {
    int32_t start = 0;
    int32_t total = 0;
    std::vector<uint32_t> cigar;
    std::string sequence;
};

// M, = and X: the operations that align a read base to a reference base.
inline bool isAlignMatchOp(uint32_t op) {
    return op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF;
}
// A BAM CIGAR word.
inline uint32_t cigarWord(uint32_t length, uint32_t op) { return length << 4 | op; }

// True for A, C, G and T: only these bases count as mismatches in the gapless cost.
inline bool isRegularBase(char c) {
    return c == 'A' || c == 'C' || c == 'G' || c == 'T';
}

// Quality sum of the regular-base mismatches of the read's unclipped bases placed without
// gaps at seq index (read position - windowStart + offset); bases past the sequence's end cost
// 99 each. Returns early, with some value above limit, once the running sum exceeds limit.
int32_t mismatchQualSum(const Read& read, std::string_view seq, int32_t windowStart,
                        int32_t leadingClip, int32_t trailingClip, int32_t offset,
                        int32_t limit);
// Quality sum of the byte mismatches of the read's match blocks along its own CIGAR.
int32_t alignedMismatchQualSum(const Read& read, std::string_view window, int32_t windowStart);

// The window with a known indel (REF of refLength bases at position) replaced by alt.
Consensus makeKnownIndelConsensus(std::string_view window, int32_t windowStart,
                                  int32_t position, int32_t refLength, std::string_view alt);
// The window with the single indel of the read's new CIGAR applied; false when the read
// cannot give one (not exactly one indel, a non-regular inserted base, out of the window).
bool makeReadConsensus(std::string_view window, int32_t windowStart, const AlignedRead& read,
                       Consensus& out);

// Moves the single indel of the CIGAR to its leftmost equivalent position, comparing ref
// from refIndex and seq (the read or consensus bases) from seqIndex. A CIGAR with no or
// several indels, or one not of the form match-indel-..., comes back unchanged (M after M
// merged).
std::vector<uint32_t> shiftIndelLeft(const std::vector<uint32_t>& cigar, std::string_view ref,
                                     std::string_view seq, int32_t refIndex, int32_t seqIndex);
