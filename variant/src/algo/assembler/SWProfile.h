// Code shared by the profile engines (scalar and vector, both loop orders) and the
// stitched multiple alignment: codes, profiles, the row recurrence, end cell and traceback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "algo/assembler/SmithWaterman.h"

namespace SMITHWATERMAN {
namespace detail {

// Below every reachable score; a gap that starts here always loses to an opening.
constexpr int32_t kNegative = -1073741824;

// Traceback byte of a cell (i, j) (reference i, alt j, 1-based):
//   bits 0-1: how H(i, j) was obtained: 0 diagonal, 1 insertion, 2 deletion;
//   bit 2: the deletion gap at (i, j) opened from H(i - 1, j) (else it extends);
//   bit 3: the insertion gap at (i, j) opened from H(i, j - 1) (else it extends);
//   bit 4: Local only, the cell scored 0 or was floored to 0.
constexpr uint8_t kFromInsertion = 1;
constexpr uint8_t kFromDeletion = 2;
constexpr uint8_t kDeletionOpens = 4;
constexpr uint8_t kInsertionOpens = 8;
constexpr uint8_t kFloored = 16;

// The built-in code of a byte: A/a 0, C/c 1, G/g 2, T/t 3, anything else 4.
extern const uint8_t kBuiltinCodes[256];

inline int codeCount(const SWParameters& p) { return p.code_map ? p.alphabet_size : 5; }
inline uint8_t codeOf(const SWParameters& p, uint8_t byte) {
    return p.code_map ? p.code_map[byte] : kBuiltinCodes[byte];
}

// Score of the edge cell at distance k: free edges score 0, gap-cost edges a gap of k.
inline int32_t edgeScore(bool gapEdges, int32_t open, int32_t extend, int32_t k) {
    return (k == 0 || !gapEdges) ? 0 : open + (k - 1) * extend;
}
inline bool hasGapEdges(int32_t strategy) {
    return strategy == GlobalEnds || strategy == FreeRefEnd;
}

// Profile over an inner sequence: for every code c, n_inner scores of the c-th letter
// (or of w_matrix row c) against each inner byte.
void buildProfile(const SWParameters& p, const char* inner, int32_t n_inner, int32_t* out);

// The fixed quantities of one fill.
struct RowParams {
    int32_t open;
    int32_t extend;
    bool gapEdges;
    bool local;
};

// One outer step o (1-based) of the recurrences. prevH/prevV hold H and the vertical gap of
// step o - 1 for inner positions 0..n (entry 0 is the edge); curH/curV receive step o and
// may be the same arrays. codes gets the n traceback bytes of the step. With AltOuter the
// vertical gap is an insertion and the horizontal one a deletion, otherwise the reverse.
template <bool AltOuter>
inline void fillRow(int32_t o, int32_t n, const int32_t* prof, const int32_t* prevH,
                    const int32_t* prevV, int32_t* curH, int32_t* curV, uint8_t* codes,
                    const RowParams& rp) {
    int32_t diag = prevH[0];
    int32_t left = edgeScore(rp.gapEdges, rp.open, rp.extend, o);
    int32_t across = kNegative;
    curH[0] = left;
    curV[0] = kNegative;
    for (int32_t k = 1; k <= n; ++k) {
        const int32_t up = prevH[k];
        const int32_t vExtend = prevV[k] + rp.extend, vOpen = up + rp.open;
        const bool vOpens = vOpen > vExtend;
        const int32_t vertical = vOpens ? vOpen : vExtend;
        const int32_t hExtend = across + rp.extend, hOpen = left + rp.open;
        const bool hOpens = hOpen > hExtend;
        across = hOpens ? hOpen : hExtend;
        const int32_t d = diag + prof[k - 1];
        const int32_t ins = AltOuter ? vertical : across;
        const int32_t del = AltOuter ? across : vertical;
        int32_t h;
        uint8_t code;
        if (d >= ins && d >= del) {
            h = d;
            code = 0;
        } else if (ins >= del) {
            h = ins;
            code = kFromInsertion;
        } else {
            h = del;
            code = kFromDeletion;
        }
        if (AltOuter)
            code |= (hOpens ? kDeletionOpens : 0) | (vOpens ? kInsertionOpens : 0);
        else
            code |= (vOpens ? kDeletionOpens : 0) | (hOpens ? kInsertionOpens : 0);
        if (rp.local && h <= 0) {
            h = 0;
            code |= kFloored;
        }
        diag = up;
        curH[k] = h;
        curV[k] = vertical;
        left = h;
        codes[k - 1] = code;
    }
}

struct EndCell {
    int32_t ref = 0;  // 1-based, 0 on the edge
    int32_t alt = 0;
    int32_t score = 0;
};

// Local: whether cell (ref, alt) with score h replaces the best so far, for cells visited
// reference-major (Orig, RA) or alt-major (AR); both give the reference-major choice.
inline bool localReplaces(const EndCell& best, int32_t h, int32_t ref, int32_t alt, bool altMajor) {
    if (h != best.score) return h > best.score;
    const int32_t d = ref > alt ? ref - alt : alt - ref;
    const int32_t bd = best.ref > best.alt ? best.ref - best.alt : best.alt - best.ref;
    return d < bd || (altMajor && d == bd && ref < best.ref);
}

// End cell of the non-local strategies from the scores of the last alt column
// (colA[i], i = 0..R) and the last reference row (rowR[j], j = 0..A).
EndCell chooseEnd(int32_t strategy, int32_t R, int32_t A, const int32_t* colA, const int32_t* rowR);

// Where a traceback walk stands: cell (ref, alt), 1-based, in state 0 (cell score),
// 1 (inside an insertion) or 2 (inside a deletion).
struct WalkPoint {
    int32_t ref;
    int32_t alt;
    int state;
};

// Walks traceback bytes back from p, appending operations to `reversed` (last operation
// first), until the walk leaves the matrix interior or, with local, meets a zero cell in the
// cell-score state. code(i, j) is at codes[(i - 1) * stride + j - 1], or at
// codes[(j - 1) * stride + i - 1] when altOuter.
void walkCodes(Cigar& reversed, const uint8_t* codes, size_t stride, bool altOuter, bool local,
               WalkPoint& p);

// Puts the trailing clip of an alignment that ends at (end.ref, end.alt) of an R x A matrix.
void traceTail(Cigar& reversed, int32_t strategy, int32_t A, const EndCell& end);
// Puts the leading clip or gap where the walk ended, sets offset, score and end cell and turns
// the CIGAR into reading order.
void traceHead(SWResult& result, int32_t strategy, const WalkPoint& p, const EndCell& end);

// The whole traceback of a pairwise profile alignment.
void traceback(SWResult& result, const uint8_t* codes, size_t stride, bool altOuter, int32_t R,
               int32_t A, const EndCell& end, int32_t strategy);

// The debug level from `swdbg` (read once at start-up).
int debugLevel();
// The stitch mode from `stitch` (read once at start-up; unset means 1).
int stitchSetting();

}  // namespace detail
}  // namespace SMITHWATERMAN
