// Edits of an active region's read clips before they are assembled or scored: cutting off
// mismatch-laden tails beyond long homopolymer runs (sequencing errors that look like
// variants) and splitting clips around long insertions so that the assemblers see the
// anchored parts. Both work in place and leave the vector ordered by compareReadClips, ties
// broken by query offsets, with mate links still pointing at the right clips.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "readdata/reads/ReadClip.h"

// Homopolymer runs are this many identical reference bytes or more ('N' included).
constexpr uint32_t kMinHomopolymerRun = 10;

// For each clip overlapping a run, the part beyond the run (after it for a forward read,
// before it for a reverse read) is searched for mismatches of quality above minQual; with at
// least minErrors of them the clip is cut there: a forward clip ends just before the first,
// a reverse clip starts at the last (nearest the run). A known position (sorted ascending)
// inside or next to that tail protects the clip. reference holds the bytes from refStart.
void clipStrErrors(std::vector<ReadClip>& clips, int minErrors, int minQual,
                   std::string_view reference, uint32_t refStart,
                   const std::vector<uint32_t>* known);

// Splits every clip around each insertion longer than 2 * half, each piece keeping half
// inserted bases next to its aligned part, and cuts soft clips longer than half down to half.
void trimLargeInserts(std::vector<ReadClip>& clips, int half);

// compareReadClips, then soff and eoff, so the order never depends on the sort.
bool clipOrderWithOffsets(const ReadClip& a, const ReadClip& b);
