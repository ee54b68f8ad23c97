// The covariates that collection and recalibration must compute identically: event
// types, sequence context and sequencing cycle of every base, and the constant tables
// behind them. Pure functions over caller buffers; nothing is allocated per read.
#pragma once

#include <cstdint>
#include <vector>

enum EventType : int { kEventMismatch = 0, kEventInsertion = 1, kEventDeletion = 2 };
constexpr int kEventTypes = 3;
constexpr char kEventLetters[] = "MID";
constexpr char kContextLetters[] = "ACGT";

constexpr int kQualityCount = 94;
constexpr int kMaxReportedQuality = kQualityCount - 1;
// Bases whose quality is at most this at either end of a read have no context.
constexpr int kLowQualityTail = 2;
// Stored positions at each end of a read without an insertion or deletion cycle.
constexpr int kIndelCycleCushion = 4;
// Insertion and deletion qualities are kept as the Phred+33 characters of their tags; a
// read without the tag has 45 for every base.
constexpr int kIndelQualityOffset = 33;
constexpr int kDefaultIndelQualitySlot = 45 + kIndelQualityOffset;

namespace qcal_detail {
struct BaseTables {
    uint8_t index[256];
    char complement[256];
    constexpr BaseTables() : index(), complement() {
        for (int c = 0; c < 256; ++c) {
            index[c] = 4;
            complement[c] = static_cast<char>(c);
        }
        const char upper[] = "ACGT";
        const char lower[] = "acgt";
        for (int b = 0; b < 4; ++b) {
            index[static_cast<unsigned char>(upper[b])] = static_cast<uint8_t>(b);
            index[static_cast<unsigned char>(lower[b])] = static_cast<uint8_t>(b);
            complement[static_cast<unsigned char>(upper[b])] = upper[3 - b];
            complement[static_cast<unsigned char>(lower[b])] = upper[3 - b];
        }
    }
};
inline constexpr BaseTables kBaseTables{};
}  // namespace qcal_detail

// Byte to base code: A/a 0, C/c 1, G/g 2, T/t 3, anything else 4.
inline constexpr const uint8_t (&baseIndexTable)[256] = qcal_detail::kBaseTables.index;
// A/a to T, C/c to G, G/g to C, T/t to A; other bytes unchanged.
inline constexpr const char (&complementTable)[256] = qcal_detail::kBaseTables.complement;

// The row of the precomputed discrete cycle slots for a read's strand and mate.
inline int cycleVariant(bool reverse, bool secondOfPair) { return (reverse ? 1 : 0) + (secondOfPair ? 2 : 0); }

// Four rows of maxValue slots: forward first (cycle i + 1), reverse first (maxValue - i),
// forward second (-(i + 1)), reverse second (i - maxValue). Cycles outside
// [minCycle, maxCycle] get the overflow slot maxCycle - minCycle + 1.
std::vector<int32_t> buildCycleSlotTable(int maxValue, int minCycle, int maxCycle);

struct CycleKeys {
    const int32_t* mismatch;  // event M
    const int32_t* indel;     // events I and D
};

// The cycle keys of a read of length bases, by stored position. variantRow is the read's
// row of the cycle slot table; indelBuffer holds at least length entries. Throws
// InvalidArgument for a read longer than cycleValueMax or an unsupported platform id.
CycleKeys computeCycleCovariate(const char* bases, int length, int platformId, bool secondOfPair,
                                bool reverse, int minCycle, int maxCycle, int32_t noneKey,
                                int cycleValueMax, const int32_t* variantRow, int32_t* indelBuffer);

// The stored positions [start, start + count) from the first to the last base of quality
// above kLowQualityTail; count 0 when there is none.
void computeGoodSpan(const uint8_t* qualities, int length, int* start, int* count);

// Context keys of size k (none = 4^k) by stored position: the k bases ending at each base
// in sequencing order, the earliest in the lowest two bits. A reverse read is read
// backwards and complemented. Only bases of the good span form contexts.
void computeContextCovariate(const char* bases, int length, int k, int32_t noneKey, int spanStart,
                             int spanCount, bool reverse, int32_t* keys);

// The k letters of a context key in sequencing order, earliest first.
void contextText(int32_t key, int k, char* out);
