#include "algo/assembler/SWFullMatrix.h"

#include <cassert>
#include <stdexcept>
#include <vector>

#include "algo/assembler/SWProfile.h"

namespace SMITHWATERMAN {
namespace detail {

namespace {

// A back pointer: the step kind in bits 0-1, a tie flag in bit 2, the gap length above.
// Lengths have their own bits, so gaps of any length decode exactly.
constexpr int32_t kDiagonal = 0, kInsertion = 1, kDeletion = 2, kTie = 4;
constexpr int32_t kLongGap = 1000;

int32_t distance(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

int32_t substitution(const SWParameters& p, char r, char a) {
    if (p.w_matrix)
        return p.w_matrix[codeOf(p, static_cast<uint8_t>(r)) * p.alphabet_size +
                          codeOf(p, static_cast<uint8_t>(a))];
    return r == a ? p.match : p.mismatch;
}

struct MatrixScratch {
    // Larger matrices are freed after use instead of being held by the thread for good.
    static constexpr size_t kKeptCells = size_t{1} << 21;
    std::vector<int32_t> H, bp, colBest, colLen;

    void releaseIfLarge() {
        if (H.size() <= kKeptCells) return;
        std::vector<int32_t>().swap(H);
        std::vector<int32_t>().swap(bp);
    }
};

MatrixScratch& threadScratch() {
    thread_local MatrixScratch scratch;
    return scratch;
}

}  // namespace

void fullMatrixAlign(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                     int32_t alt_len, const SWParameters& params, int32_t strategy, bool marks) {
    assert(ref_len > 0);
    assert(alt_len > 0);
    const int32_t R = ref_len, A = alt_len;
    const size_t W = static_cast<size_t>(A) + 1;
    const size_t cells = (static_cast<size_t>(R) + 1) * W;
    if (cells >= (size_t{1} << 31)) throw std::length_error("Smith-Waterman matrix too large");
    const int32_t open = params.gap_open, ext = params.gap_extend;
    const bool gapEdges = hasGapEdges(strategy), local = strategy == Local;

    // The matrices are kept per thread between calls: allocating them afresh made every call
    // fault its pages in again once the allocator had handed the memory back. Every cell that
    // is read is written first, so a reused buffer needs no clearing.
    MatrixScratch& scratch = threadScratch();
    if (scratch.H.size() < cells) {
        scratch.H.resize(cells);
        scratch.bp.resize(cells);
    }
    int32_t* const H = scratch.H.data();
    int32_t* const bp = scratch.bp.data();
    for (int32_t k = 0; k <= A; ++k) H[k] = edgeScore(gapEdges, open, ext, k);
    for (int32_t k = 0; k <= R; ++k) H[k * W] = edgeScore(gapEdges, open, ext, k);

    // Best deletion per column and best insertion per row, with their lengths; a new gap
    // replaces the tracked one only when strictly better.
    std::vector<int32_t>& colBest = scratch.colBest;
    std::vector<int32_t>& colLen = scratch.colLen;
    colBest.assign(W, kNegative);
    colLen.assign(W, 0);
    for (int32_t i = 1; i <= R; ++i) {
        int32_t rowBest = kNegative, rowLen = 0;
        const size_t up = (i - 1) * W, here = i * W;
        for (int32_t j = 1; j <= A; ++j) {
            const int32_t vOpen = H[up + j] + open, vExt = colBest[j] + ext;
            if (vOpen > vExt) {
                colBest[j] = vOpen;
                colLen[j] = 1;
            } else {
                colBest[j] = vExt;
                ++colLen[j];
            }
            const int32_t gOpen = H[here + j - 1] + open, gExt = rowBest + ext;
            if (gOpen > gExt) {
                rowBest = gOpen;
                rowLen = 1;
            } else {
                rowBest = gExt;
                ++rowLen;
            }
            const int32_t d = H[up + j - 1] + substitution(params, ref[i - 1], alt[j - 1]);
            const int32_t gap = rowBest > colBest[j] ? rowBest : colBest[j];
            int32_t h, pointer;
            if (d >= gap) {
                h = d;
                pointer = kDiagonal | (d == gap ? kTie : 0);
            } else if (rowBest >= colBest[j]) {
                h = rowBest;
                pointer = kInsertion | kTie | rowLen << 3;
            } else {
                h = colBest[j];
                pointer = kDeletion | colLen[j] << 3;
            }
            if (local && h < 0) h = 0;
            H[here + j] = h;
            bp[here + j] = pointer;
        }
    }

    EndCell end{R, A, H[R * W + A]};
    if (local) {
        end = EndCell{0, 0, H[0]};
        for (int32_t i = 0; i <= R; ++i)
            for (int32_t j = 0; j <= A; ++j) {
                const int32_t h = H[i * W + j];
                if (h > end.score ||
                    (h == end.score && distance(i, j) < distance(end.ref, end.alt)))
                    end = EndCell{i, j, h};
            }
    } else if (strategy != GlobalEnds) {
        end = EndCell{0, A, H[A]};
        for (int32_t i = 1; i <= R; ++i)
            if (H[i * W + A] >= end.score) end = EndCell{i, A, H[i * W + A]};
        if (strategy == ClipEnds)
            for (int32_t j = 0; j <= A; ++j) {
                const int32_t h = H[R * W + j];
                if (h > end.score ||
                    (h == end.score && distance(R, j) < distance(end.ref, end.alt)))
                    end = EndCell{R, j, h};
            }
    }

    Cigar& cigar = *result.cigar;
    traceTail(cigar, strategy, A, end);
    WalkPoint p{end.ref, end.alt, 0};
    while (p.ref > 0 && p.alt > 0) {
        if (local && H[p.ref * W + p.alt] == 0) break;
        const int32_t pointer = bp[p.ref * W + p.alt];
        const int32_t kind = pointer & 3, len = pointer >> 3;
        if (marks) {
            if (pointer & kTie) result.tie_mark = 1;
            if (kind != kDiagonal && len >= kLongGap) result.gap_mark = 1;
        }
        if (kind == kDiagonal) {
            cigar.append(CIGAR_M, 1);
            --p.ref;
            --p.alt;
        } else if (kind == kInsertion) {
            cigar.append(CIGAR_I, static_cast<uint32_t>(len));
            p.alt -= len;
        } else {
            cigar.append(CIGAR_D, static_cast<uint32_t>(len));
            p.ref -= len;
        }
    }
    traceHead(result, strategy, p, end);
    scratch.releaseIfLarge();
}

}  // namespace detail
}  // namespace SMITHWATERMAN
