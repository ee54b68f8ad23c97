/*
 * Computes per-base covariate keys into caller buffers. Cycle keys for platform ids 0 to 3 come
 * from a four-row slot table made by buildCycleSlotTable, and for ids 5 to 9 are counted by flow
 * rounds. Context keys pack the k bases ending at each position, limited to the span
 * computeGoodSpan finds, and contextText turns a key back into letters.
 */
#include "algo/qcal/QCalCovariates.h"

#include <algorithm>

#include "base/Exception.h"

namespace {

inline int baseCode(char c) { return baseIndexTable[static_cast<unsigned char>(c)]; }

// A cycle inside [minCycle, maxCycle] becomes a slot counted from 0 at minCycle; with minCycle -3,
// cycle 2 gives slot 5.
inline int32_t cycleKey(int cycle, int minCycle, int maxCycle, int32_t noneKey) {
    return cycle >= minCycle && cycle <= maxCycle ? cycle - minCycle : noneKey;
}

// Rank of a base in the flow order T, A, C, G; 4 for anything that is not a base.
struct FlowRanks {
    uint8_t rank[256];
    constexpr FlowRanks() : rank() {
        // Indexed by base code, so T ranks 0 and begins each round.
        constexpr int kRankOfCode[5] = {1, 2, 3, 0, 4};  // A C G T other
        for (int c = 0; c < 256; ++c) rank[c] = static_cast<uint8_t>(kRankOfCode[baseIndexTable[c]]);
    }
};
constexpr FlowRanks kFlowRanks;


// Flow platforms advance the cycle once per round of the T, A, C, G flows. In sequencing
// order a base starts a new round when its flow comes before the previous base's; a
// non-base takes a new round by itself, and the base after it joins that round. Written
// without branches on the bases, which are unpredictable.
void flowCycleKeys(const char* bases, int length, bool secondOfPair, bool reverse, int minCycle,
                   int maxCycle, int32_t noneKey, int32_t* keys) {
    const int step = secondOfPair ? -1 : 1;
    const int direction = reverse ? -1 : 1;
    int pos = reverse ? length - 1 : 0;
    int cycle = step;
    int flow = 0;
    for (int t = 0; t < length; ++t, pos += direction) {
        const int rank = kFlowRanks.rank[static_cast<unsigned char>(bases[pos])];
        const int nonBase = rank == 4;
        // -(0 or 1) is 0 or all ones, so step is added only for a non-base or for a base ranked
        // below the previous flow; forward first-of-pair T A C G T gives cycles 1 1 1 1 2.
        cycle += step & -(nonBase | (rank < flow));
        // nonBase - 1 is all ones for a base and 0 for a non-base, so flow becomes the rank or 0.
        flow = rank & (nonBase - 1);
        keys[pos] = cycleKey(cycle, minCycle, maxCycle, noneKey);
    }
}

}  // namespace


std::vector<int32_t> buildCycleSlotTable(int maxValue, int minCycle, int maxCycle) {
    const int32_t overflow = maxCycle - minCycle + 1;
    auto slot = [&](int cycle) { return cycleKey(cycle, minCycle, maxCycle, overflow); };
    // Row r starts at r * maxValue; with maxValue 500, row 1 runs from cycle 500 at index 0 down
    // to cycle 1 at index 499.
    std::vector<int32_t> table(4 * static_cast<size_t>(maxValue));
    int32_t* rows[4];
    for (int r = 0; r < 4; ++r) rows[r] = table.data() + static_cast<size_t>(r) * maxValue;
    for (int i = 0; i < maxValue; ++i) {
        rows[0][i] = slot(i + 1);
        rows[1][i] = slot(maxValue - i);
        rows[2][i] = slot(-(i + 1));
        rows[3][i] = slot(i - maxValue);
    }
    return table;
}

CycleKeys computeCycleCovariate(const char* bases, int length, int platformId, bool secondOfPair,
                                bool reverse, int minCycle, int maxCycle, int32_t noneKey,
                                int cycleValueMax, const int32_t* variantRow, int32_t* indelBuffer) {
    if (length > cycleValueMax) {
        throw InvalidArgument(formatMessage(
            "cycle %d exceeding the maximum allowed: %d, please use the --cycle_val_max argument "
            "to increase the maximum allowed value, which will increase the memory consumption",
            length, cycleValueMax));
    }
    if (platformId >= 0 && platformId <= 3) {
        // When the row holds cycleValueMax slots, this offset gives a reverse read cycle length at
        // its first stored base and 1 (or -1 for a second mate) at its last; the mismatch keys
        // point into the row itself, not a copy.
        const int32_t* keys = variantRow + (reverse ? cycleValueMax - length : 0);
        std::copy(keys, keys + length, indelBuffer);
        // Only indel keys lose the cushion at each end, and a read of 8 or fewer bases gets
        // noneKey for every indel key.
        const int cushion = std::min(kIndelCycleCushion, length);
        std::fill(indelBuffer, indelBuffer + cushion, noneKey);
        std::fill(indelBuffer + length - cushion, indelBuffer + length, noneKey);
        return {keys, indelBuffer};
    }
    if (platformId >= 5 && platformId <= 9) {
        flowCycleKeys(bases, length, secondOfPair, reverse, minCycle, maxCycle, noneKey, indelBuffer);
        return {indelBuffer, indelBuffer};
    }
    throw InvalidArgument(formatMessage("the specified platform index %d is not supported", platformId));
}

void computeGoodSpan(const uint8_t* qualities, int length, int* start, int* count) {
    int first = 0;
    while (first < length && qualities[first] <= kLowQualityTail) ++first;
    int last = length - 1;
    while (last >= first && qualities[last] <= kLowQualityTail) --last;
    *start = first;
    *count = last - first + 1;
    // Qualities 2 2 30 2 30 1 give start 2 and count 3; when every quality is low, last ends at
    // first - 1 and count is 0.
    if (*count <= 0) {
        *start = 0;
        *count = 0;
    }
}

void computeContextCovariate(const char* bases, int length, int k, int32_t noneKey, int spanStart,
                             int spanCount, bool reverse, int32_t* keys) {
    std::fill(keys, keys + length, noneKey);
    const int topShift = 2 * (k - 1);
    int32_t key = 0;
    int valid = 0;  // bases since the last non-base, within the span
    auto enter = [&](int pos, int code) {
        if (code == 4) {
            valid = 0;
            key = 0;
            return;
        }
        // The newest base enters the top two bits and the oldest drops off the bottom; forward k 2
        // over A C G gives key 4 at C and 9 at G, which contextText prints as CG.
        key = (key >> 2) | (code << topShift);
        if (++valid >= k) keys[pos] = key;
    };
    const int end = spanStart + spanCount;
    if (!reverse) {
        for (int i = spanStart; i < end; ++i) enter(i, baseCode(bases[i]));
    } else {
        for (int i = end - 1; i >= spanStart; --i) {
            const int code = baseCode(bases[i]);
            // 3 - code complements a base, so a reverse read yields reverse-complement contexts in
            // its sequencing order.
            enter(i, code == 4 ? 4 : 3 - code);
        }
    }
}

void contextText(int32_t key, int k, char* out) {
    // Writes exactly k letters and no terminator.
    for (int t = 0; t < k; ++t) out[t] = kContextLetters[(key >> (2 * t)) & 3];
}
