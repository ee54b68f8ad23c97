// One block of rows of the linear-space diploid core, compiled once per instruction set: the
// including file names the exported wrapper. Everything here has internal linkage and calls
// no library template, so no copy built for a wider instruction set can stand in for the
// baseline one at link time.
//
// The core multiplies out prod_j (g0 + 2 g1 x + g2 x^2) in x, sample likelihoods scaled to
// their best: the coefficient M(k) of x^k is L(k) * C(2n, k). Rows k are computed in blocks
// of kBlockRows over every column j. A column of a block holds kBlockRows + 2 lanes: rows
// kb - 2 and kb - 1 from the block before, then rows kb .. kb + kBlockRows - 1 scaled by
// 2^exp[j] of this block; scaling by powers of two keeps every product exact.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kBlockRows = 8;
constexpr int kBlockLanes = kBlockRows + 2;

// 2^e for e in [-1022, 1023], from its bits.
inline double powerOfTwo(int e) {
    const uint64_t bits = uint64_t(e + 1023) << 52;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// A column is rescaled once its largest lane leaves [2^-100, 2^100]. Any lane that holds a
// possible count must stay within [2^-700, 2^300]: sample coefficients are at least 2^-300,
// so every product stays a normal double and no term of a sum is lost.
// Constants, not computed at start-up: that code would run whatever the processor.
constexpr double kRescaleLow = 0x1p-100;
constexpr double kRescaleHigh = 0x1p100;
constexpr double kLaneLow = 0x1p-700;
constexpr double kLaneHigh = 0x1p300;

// Half the rows of a block as one vector value; the compiler splits it to the unit's width.
constexpr int kHalfRows = kBlockRows / 2;
typedef double HalfRows __attribute__((vector_size(kHalfRows * sizeof(double))));

// The last one or two lanes of x followed by the first of y.
#if defined(__clang__)
#define shiftedByOne(x, y) __builtin_shufflevector(x, y, 3, 4, 5, 6)
#define shiftedByTwo(x, y) __builtin_shufflevector(x, y, 2, 3, 4, 5)
#else
typedef long long HalfIndex __attribute__((vector_size(kHalfRows * sizeof(double))));
#define shiftedByOne(x, y) __builtin_shuffle(x, y, HalfIndex{3, 4, 5, 6})
#define shiftedByTwo(x, y) __builtin_shuffle(x, y, HalfIndex{2, 3, 4, 5})
#endif

// Advances the block of rows kb .. kb + kBlockRows - 1 over columns (kb + 1) / 2 .. n.
// coef: per sample g0, 2 g1, g2 in linear space. col: n + 1 columns of kBlockLanes lanes,
// lanes 0 and 1 already holding the block before's last two rows scaled by prevExp; the
// block's rows are stored in lanes 2 on, scaled by exp.
// False when a lane leaves its range.
inline bool advanceBlock(const double* coef, int n, int kb, double* col, int* exp,
                         const int* prevExp) {
    const int jStart = (kb + 1) / 2;
    double* start = col + size_t(jStart - 1) * kBlockLanes;
    for (int l = 2; l < kBlockLanes; ++l) start[l] = 0;  // fewer than k/2 samples hold no k
    int e = prevExp[jStart - 1];
    exp[jStart - 1] = e;
    // From this column on every lane holds a possible count.
    const int jFull = kb >= 2 ? (kb + kBlockRows) / 2 : n + 1;
    HalfRows lowest = {};  // over columns from jFull on, every lane holding a count
    lowest += kLaneHigh;
    // The block's rows stay in registers from column to column: reading them back from the
    // stores of the column before would stall on store forwarding.
    HalfRows r0 = {}, r1 = {};
    for (int j = jStart; j <= n; ++j) {
        const double* c = col + size_t(j - 1) * kBlockLanes;
        double* o = col + size_t(j) * kBlockLanes;
        // Rows kb - 2 and kb - 1 of column j - 1 in this block's scale.
        const int shift = prevExp[j - 1] - exp[j - 1];
        if (shift > 1023) return false;
        const double f = shift < -1022 ? 0.0 : powerOfTwo(shift);
        const double p2 = c[0] * f, p1 = c[1] * f;
        if (kb >= 2 ? !(p2 >= kLaneLow && p2 <= kLaneHigh) : false) return false;
        if (!(p1 >= kLaneLow && p1 <= kLaneHigh)) return false;
        const HalfRows before = {0.0, 0.0, p2, p1};
        const double a = coef[3 * (j - 1)], b = coef[3 * (j - 1) + 1], d = coef[3 * (j - 1) + 2];
        HalfRows v[2];
        v[0] = a * r0 + b * shiftedByOne(before, r0) + d * shiftedByTwo(before, r0);
        v[1] = a * r1 + b * shiftedByOne(r0, r1) + d * shiftedByTwo(r0, r1);
        const HalfRows top = v[0] > v[1] ? v[0] : v[1];
        double m = top[0];
        for (int l = 1; l < kHalfRows; ++l) m = m > top[l] ? m : top[l];
        if (!(m >= kRescaleLow && m <= kRescaleHigh)) {
            if (!(m > 0 && m < HUGE_VAL)) return false;
            const int k = std::ilogb(m);
            const double g = powerOfTwo(-k);
            v[0] *= g;
            v[1] *= g;
            e += k;
        }
        r0 = v[0];
        r1 = v[1];
        std::memcpy(o + 2, v, sizeof v);
        exp[j] = e;
        if (j >= jFull) {
            const HalfRows low = v[0] < v[1] ? v[0] : v[1];
            lowest = low < lowest ? low : lowest;
            continue;
        }
        // Rows above 2j cannot be reached yet and stay 0.
        const int lastLane = 2 * j - kb + 2 < kBlockLanes - 1 ? 2 * j - kb + 2 : kBlockLanes - 1;
        for (int l = 2; l <= lastLane; ++l)
            if (!(o[l] >= kLaneLow && o[l] <= kLaneHigh)) return false;
    }
    for (int l = 0; l < kHalfRows; ++l)
        if (!(lowest[l] >= kLaneLow)) return false;
    return true;
}

}  // namespace
