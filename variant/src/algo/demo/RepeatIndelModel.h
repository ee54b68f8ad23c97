// The PCR indel model fitted from the short-read repeat statistics: per class of motifs
// (rotations and reverse complements pooled) and reference copy count up to 20, the
// insertion and deletion caps under which the pair-HMM reproduces the observed spread of
// copy changes. Written as "motif, copy count, insertion cap, deletion cap" lines.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/demo/RepeatStatTable.h"

class StutterSimulator;

// Copy changes -7..+7 (the ends hold 7 or more), index k + 7.
using CopyChangeSpread = std::array<double, 15>;

struct RepeatIndelEntry {
    int copies;
    int insCap;
    int delCap;
};

// Highest copy count the model holds, and the reads below which a row is pooled with every
// larger count.
constexpr int kMaxModelCopies = 20;
constexpr int64_t kPoolBelowReads = 10000;
// Fewest one-copy insertions and deletions a fit needs.
constexpr int64_t kMinOneCopyIndels = 10;

// Reads of counters 1..15.
int64_t countedReads(const RepeatCounts& row);
// The closed-form caps of a row of copy count `copies` and motif length unitLength.
void closedFormIndelCaps(const RepeatCounts& row, int copies, int unitLength, int& insCap,
                         int& delCap);
// The row's reads per copy change, as fractions of all counted reads.
CopyChangeSpread observedCopyChanges(const RepeatCounts& row);
// Simulator of copies - 7 .. copies + 7 copies (none below 0).
StutterSimulator makeCopyChangeSimulator(const std::string& motif, int copies);
// Predicted spread under the caps; false when a cap lies outside 10-254.
bool predictCopyChanges(const StutterSimulator& sim, int copies, int insCap, int delCap,
                        CopyChangeSpread& out);
// Squared error of the predicted against the observed spread, the reference count left out.
double copyChangeError(const CopyChangeSpread& predicted, const CopyChangeSpread& observed);
// Climbs from the given caps to a local minimum of copyChangeError.
void refineIndelCaps(const std::string& motif, int copies, const CopyChangeSpread& observed,
                     int& insCap, int& delCap);

// Fits every class of the table and writes its lines; returns the fitted entries.
size_t writeRepeatIndelModel(const RepeatStatTable& table, FILE* out);
