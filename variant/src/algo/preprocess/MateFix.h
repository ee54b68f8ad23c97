// Mate fixing for duplicate marking: the mate-unmapped and mate-reverse bits of each paired
// read must agree with its mate's own bits, and the template length with the two ends. The
// corrections of a window are collected in a table and applied when the reads are written.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "algo/preprocess/DedupParams.h"

class MateInfoBase;
class Read;
struct MateScoreRecord;

// The processing range of a window: a read belongs to it when lowerBound <= start < end and
// it reaches past start. Reads outside are context only.
struct DedupWindow {
    int32_t lowerBound;
    int32_t start;
    int32_t end;

    bool contains(const Read& read) const;
};

struct MateFix {
    int32_t flag;
    int32_t isize;
};

using MateFixTable = std::unordered_map<const Read*, MateFix>;

// Both mates in the window: each read in range whose flags or template length disagree
// gets an entry.
void fixMatePair(MateFixTable& table, const Read& a, const Read& b, const DedupWindow& window);
// A read in range whose mate is known from its score-info line.
void fixMateFromInfo(MateFixTable& table, const Read& read, const MateScoreRecord& mate,
                     const DedupWindow& window);
// The window pass of the fixmate-only function: pairs found in the window, then far mates
// looked up in the score-info table. Reads with a SAM flag bit in flagMask take no part.
void collectMateFixes(const DedupParams& params, const MateInfoBase& mates,
                      const DedupWindow& window, const std::vector<Read*>& reads,
                      uint32_t flagMask, std::vector<Read*>& scratch,
                      std::vector<Read*>& pairs, MateFixTable& table);
