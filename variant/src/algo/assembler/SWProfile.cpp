/*
 * Helpers shared by the profile engines: the built-in base codes, settings read from the
 * environment, per-code score profiles, the end-cell choice for non-local strategies, and the
 * traceback. An engine fills a matrix of traceback bytes and picks an EndCell, either through
 * chooseEnd or its own local best. traceback then runs traceTail, walkCodes and traceHead in that
 * order. The CIGAR is appended from the alignment's end backwards and reversed once at the end.
 */
#include "algo/assembler/SWProfile.h"

#include <cstdio>

#include "base/EnvironmentNumber.h"

namespace SMITHWATERMAN {
namespace detail {

namespace {

constexpr uint8_t codeTableEntry(int b) {
    return (b == 'A' || b == 'a')   ? 0
           : (b == 'C' || b == 'c') ? 1
           : (b == 'G' || b == 'g') ? 2
           : (b == 'T' || b == 't') ? 3
                                    : 4;
}

int32_t distance(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

}  // namespace

// Built at compile time by applying codeTableEntry to all 256 byte values, eight per HX_ROW. For
// example, 'g' (103) maps to 2 and '-' to 4.
const uint8_t kBuiltinCodes[256] = {
#define HX_ROW(b)                                                                           \
    codeTableEntry(b), codeTableEntry(b + 1), codeTableEntry(b + 2), codeTableEntry(b + 3), \
        codeTableEntry(b + 4), codeTableEntry(b + 5), codeTableEntry(b + 6), codeTableEntry(b + 7)
    HX_ROW(0),   HX_ROW(8),   HX_ROW(16),  HX_ROW(24),  HX_ROW(32),  HX_ROW(40),  HX_ROW(48),
    HX_ROW(56),  HX_ROW(64),  HX_ROW(72),  HX_ROW(80),  HX_ROW(88),  HX_ROW(96),  HX_ROW(104),
    HX_ROW(112), HX_ROW(120), HX_ROW(128), HX_ROW(136), HX_ROW(144), HX_ROW(152), HX_ROW(160),
    HX_ROW(168), HX_ROW(176), HX_ROW(184), HX_ROW(192), HX_ROW(200), HX_ROW(208), HX_ROW(216),
    HX_ROW(224), HX_ROW(232), HX_ROW(240), HX_ROW(248),
#undef HX_ROW
};

// Read once, on first use; every thread sees the same value.
int debugLevel() {
    // A function-local static is initialised exactly once, even with concurrent first calls, so
    // every later change to the variable is ignored.
    static const int level = integerFromEnvironment("swdbg", 0);
    return level;
}
int stitchSetting() {
    static const int setting = integerFromEnvironment("stitch", 1);
    return setting;
}

// out must hold codeCount(p) * n_inner values, with row c at offset c * n_inner. With the default
// letters "ACGTN", code 4 is 'N', so an inner 'N' scores match against it, while a lowercase 'n'
// scores mismatch.
void buildProfile(const SWParameters& p, const char* inner, int32_t n_inner, int32_t* out) {
    const int codes = codeCount(p);
    const char* letters = p.alphabet ? p.alphabet : "ACGTN";
    const int letterCount = p.alphabet ? p.alphabet_size : 5;
    for (int c = 0; c < codes; ++c) {
        int32_t* row = out + static_cast<size_t>(c) * n_inner;
        if (p.w_matrix) {
            const int32_t* w = p.w_matrix + static_cast<size_t>(c) * p.alphabet_size;
            for (int32_t k = 0; k < n_inner; ++k)
                row[k] = w[codeOf(p, static_cast<uint8_t>(inner[k]))];
        } else {
            // Codes beyond the letter count have no letter and score mismatch against every inner
            // byte.
            const char letter = c < letterCount ? letters[c] : '\0';
            for (int32_t k = 0; k < n_inner; ++k)
                row[k] = (c < letterCount && inner[k] == letter) ? p.match : p.mismatch;
        }
    }
}

EndCell chooseEnd(int32_t strategy, int32_t R, int32_t A, const int32_t* colA,
                  const int32_t* rowR) {
    if (strategy == GlobalEnds) return EndCell{R, A, colA[R]};
    // Row 0 starts as the best, and the >= test makes later rows win ties, so equal scores end at
    // the largest row. For example, colA = {0,5,5,2} gives row 2.
    int32_t best = 0;
    for (int32_t i = 1; i <= R; ++i)
        if (colA[i] >= colA[best]) best = i;  // ties: the larger row
    EndCell e{best, A, colA[best]};
    // ClipEnds also scans the last reference row. A cell there replaces the choice only with a
    // higher score, or with an equal score closer to the diagonal.
    if (strategy == ClipEnds) {
        for (int32_t j = 0; j <= A; ++j) {
            const int32_t h = rowR[j];
            if (h > e.score || (h == e.score && distance(R, j) < distance(e.ref, e.alt)))
                e = EndCell{R, j, h};
        }
    }
    return e;
}

void walkCodes(Cigar& reversed, const uint8_t* codes, size_t stride, bool altOuter, bool local,
               WalkPoint& p) {
    // Debug output is printed only for the alt-outer order.
    const bool debug = altOuter && debugLevel() != 0;
    while (p.ref > 0 && p.alt > 0) {
        const uint8_t c = altOuter ? codes[(p.alt - 1) * stride + p.ref - 1]
                                   : codes[(p.ref - 1) * stride + p.alt - 1];
        if (debug)
            fprintf(stderr, "  %3d,%3d %d %c|%c|%c\n", p.alt - 1, p.ref - 1, p.state,
                    (c & kDeletionOpens) ? 'M' : 'D', (c & kInsertionOpens) ? 'M' : 'I',
                    "MID."[c & 3]);
        if (p.state == 0) {
            // The local stop is tested only in the cell-score state, so a floored cell met inside
            // a gap does not end the walk.
            if (local && (c & kFloored)) break;
            const int from = c & 3;
            if (from == 0) {
                reversed.append(CIGAR_M, 1);
                --p.ref;
                --p.alt;
                continue;
            }
            // A gap origin switches the state and falls through, so this same cell emits the gap's
            // last base.
            p.state = from == kFromInsertion ? 1 : 2;
        }
        if (p.state == 1) {
            reversed.append(CIGAR_I, 1);
            // The opens bit marks this base as the gap's first. After it the walk returns to the
            // cell-score state; otherwise it stays inside the gap at the next cell.
            p.state = (c & kInsertionOpens) ? 0 : 1;
            --p.alt;
        } else {
            reversed.append(CIGAR_D, 1);
            p.state = (c & kDeletionOpens) ? 0 : 2;
            --p.ref;
        }
    }
}

void traceTail(Cigar& reversed, int32_t strategy, int32_t A, const EndCell& end) {
    // Example: A = 10 and end.alt = 7 give a trailing 3S.
    if ((strategy == ClipEnds || strategy == Local) && end.alt < A)
        reversed.append(CIGAR_S, static_cast<uint32_t>(A - end.alt));
}

void traceHead(SWResult& result, int32_t strategy, const WalkPoint& p, const EndCell& end) {
    Cigar& c = *result.cigar;
    if (strategy == ClipEnds || strategy == Local) {
        // The alt prefix the walk did not consume becomes the leading clip, and the walk's
        // reference position is the alignment's offset.
        c.append(CIGAR_S, static_cast<uint32_t>(p.alt));
        result.offset = p.ref;
    } else {
        // The walk stops when either coordinate reaches 0, so at most one of these leftovers is
        // nonzero.
        if (p.ref > 0)
            c.append(CIGAR_D, static_cast<uint32_t>(p.ref));
        else if (p.alt > 0)
            c.append(CIGAR_I, static_cast<uint32_t>(p.alt));
        result.offset = 0;
    }
    // Reversing must come after every append, since all operations were added last-first.
    c.reverse();
    result.score = end.score;
    result.end_ref = end.ref;
    result.end_alt = end.alt;
}

void traceback(SWResult& result, const uint8_t* codes, size_t stride, bool altOuter, int32_t R,
               int32_t A, const EndCell& end, int32_t strategy) {
    (void)R;
    traceTail(*result.cigar, strategy, A, end);
    WalkPoint p{end.ref, end.alt, 0};
    walkCodes(*result.cigar, codes, stride, altOuter, strategy == Local, p);
    traceHead(result, strategy, p, end);
}

}  // namespace detail
}  // namespace SMITHWATERMAN
