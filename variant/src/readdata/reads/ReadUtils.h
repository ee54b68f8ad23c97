// Small read operations on a read's fields: the query range inside a window, clip lengths,
// unclipped ends, high-quality clipped bases and the total order of reads.
#pragma once

#include <cstdint>

class Read;

// The query range [queryStart, queryEnd) of the bases aligned inside [start, end); an
// insertion or soft clip directly after the window end is included. False when the read
// does not reach into the window.
bool getAlignment(const Read& read, uint32_t start, uint32_t end, int32_t& queryStart,
                  int32_t& queryEnd);

// pos less the leading soft clips (hard clips skipped), never below 0; end plus the trailing
// soft clips.
int64_t getUnclippedStart(const Read& read);
int64_t getUnclippedEnd(const Read& read);

// Lengths of the soft clips at each end; hard clips are skipped and any other operation ends
// the run, so a read that is all soft clips counts them on both sides.
void getLeadingSoftClip(const Read& read, int32_t& leading, int32_t& trailing);

// Length of the first operation when it is a hard clip, and of the last when there are at
// least two operations and the last is a hard clip; else 0.
void getHardClipLengths(const Read& read, int32_t& first, int32_t& last);

// Bases of quality at least minQual inside the leading and inside the trailing soft clips.
void countClippedHighQualBases(const Read& read, int32_t& leading, int32_t& trailing, int minQual);

// A pair whose fragment is known: non-zero isize, both mates mapped on opposite strands,
// and the mate not past the far end of the read's fragment side.
bool isWellDefinedFragment(const Read& read);

// Forward strand before reverse, then name (byte order), flag, mapq, mtid, mpos and isize.
int compareReads(const Read& a, const Read& b);
