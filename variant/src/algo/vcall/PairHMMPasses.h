// The vector passes of the pair-HMM, written once over a vector type S (PairHMMSimdSse.h,
// PairHMMSimdAvx.h, PairHMMSimdAvx512.h) and instantiated in each instruction set's own file.
// Internal linkage keeps each instantiation in its file. S::madd(a, b, c) is a b + c: fused
// where the instruction set has it, else a product and a sum, which gives the same bits as
// the sums written the other way round.
//
// Two of the three states of each pass depend only on the previous row or column and are
// computed lane-parallel; the third is a chain along the vector, x[k] = u[k] + a[k] x[k-1],
// solved by a scan: shifted copies of the block weighted by products of the a's, then the
// carry from the previous block. Where a state needs another one shifted by a lane, the pass
// computes that state one row or column ahead instead, which costs loads rather than lane
// shuffles. Where S::kAlignedRows is set (a lane shift is one instruction, and every
// misaligned access splits a cache line), the passes along the read load and store whole
// aligned blocks only and shift in registers: the previous block's vectors supply the lane
// that enters from below, and every store matches the next column's loads.
#pragma once

#include <cstdint>

#include "algo/vcall/PairHMMKernels.h"

namespace {

template <class S, int L = 0, class Coef>
inline typename S::V scanLevels(typename S::V x, const Coef& coef) {
    if constexpr (L < S::kLevels) {
        x = S::madd(coef(L), S::template level<L>(x), x);
        return scanLevels<S, L + 1>(x, coef);
    } else {
        return x;
    }
}

// The chain over one block, given the element before the block in every lane (the last
// lane of the previous block, broadcast).
template <class S, class Coef>
inline typename S::V chainScan(typename S::V u, typename S::V carry, const Coef& coef) {
    typename S::V x = scanLevels<S>(u, coef);
    return S::madd(coef(S::kLevels), carry, x);
}

// Forward pass along the read. Column j, rows i of a block:
//   M(i,j)   = prior mm M(i-1,j-1) + prior im (X(i-1,j-1) + Y(i-1,j-1))
//   Y(i,j)   = md M(i,j-1) + dd Y(i,j-1)
//   X(i+1,j) = mi M(i,j) + ii X(i,j)          (the chain, one row ahead)
template <class S, bool Uniform>
void forwardAlongReadWith(const ReadAxisPass<typename S::T>& a) {
    using T = typename S::T;
    using V = typename S::V;
    const int32_t rows = a.rows;
    const int64_t step = a.colStep;
    const T *miNext = a.miNext, *md = a.md, *dd = a.dd;
    const T* scan[S::kLevels + 1];
    V uniform[S::kLevels + 1];
    for (int l = 0; l <= S::kLevels; ++l) {
        scan[l] = a.scan[l];
        if (Uniform) uniform[l] = S::load(a.uniformScan + l * S::W);
    }
    for (int32_t j = a.from; j <= a.to; ++j) {
        const T* pmm = a.pmm + a.classStep * a.hapClass[j];
        const T* pim = a.pim + a.classStep * a.hapClass[j];
        const T* lm = a.m + (j - 1) * step;
        const T* lx = a.x + (j - 1) * step;
        const T* ly = a.y + (j - 1) * step;
        T* cm = a.m + j * step;
        T* cx = a.x + j * step;
        T* cy = a.y + j * step;
        cx[1] = a.mi[1] * cm[0] + a.ii[1] * cx[0];
        V prevX = S::set1(cx[1]);
        // Aligned form: the previous column's block before row 1 (row 0 in its last lane).
        V prevM = S::set1(lm[0]);
        V prevSum = S::set1(lx[0] + ly[0]);
        for (int32_t i = 1; i <= rows; i += S::W) {
            const V lmHere = S::load(lm + i);
            const V lyHere = S::load(ly + i);
            V lmBefore, sumBefore;  // rows i - 1 .. i + W - 2 of the previous column
            if constexpr (S::kAlignedRows) {
                const V sum = S::add(S::load(lx + i), lyHere);
                lmBefore = S::shiftIn(lmHere, prevM);
                sumBefore = S::shiftIn(sum, prevSum);
                prevM = lmHere;
                prevSum = sum;
            } else {
                lmBefore = S::loadu(lm + i - 1);
                sumBefore = S::add(S::loadu(lx + i - 1), S::loadu(ly + i - 1));
            }
            V m = S::madd(S::load(pmm + i), lmBefore, S::mul(S::load(pim + i), sumBefore));
            V y = S::madd(S::load(md + i), lmHere, S::mul(S::load(dd + i), lyHere));
            S::store(cm + i, m);
            S::store(cy + i, y);
            V u = S::mul(S::load(miNext + i), m);
            V x = chainScan<S>(u, S::broadcastLast(prevX),
                               [&](int l) { return Uniform ? uniform[l] : S::load(scan[l] + i); });
            if constexpr (S::kAlignedRows)
                S::store(cx + i, S::shiftIn(x, prevX));  // row i came with the previous block
            else
                S::storeu(cx + i + 1, x);
            prevX = x;
        }
    }
}

// Backward pass along the read, in backward coordinates (row k from the read's end,
// column c from the haplotype's end). With t(k) = prior bM(k-1,c-1):
//   bX(k,c)   = im t(k) + ii bX(k-1,c)          (the chain)
//   bY(k,c)   = im t(k) + dd bY(k,c-1)
//   bM(k+1,c) = mm t(k+1) + mi bX(k,c) + md bY(k+1,c-1)   (one row ahead)
template <class S, bool Uniform>
void backwardAlongReadWith(const ReadAxisPass<typename S::T>& a) {
    using T = typename S::T;
    using V = typename S::V;
    const int32_t rows = a.rows;
    const int64_t step = a.colStep;
    const T *miNext = a.miNext, *mdNext = a.mdNext, *dd = a.dd;
    const T* scan[S::kLevels + 1];
    V uniform[S::kLevels + 1];
    for (int l = 0; l <= S::kLevels; ++l) {
        scan[l] = a.scan[l];
        if (Uniform) uniform[l] = S::load(a.uniformScan + l * S::W);
    }
    for (int32_t c = a.from; c <= a.to; ++c) {
        const T* pmmNext = a.pmm + a.classStep * a.hapClass[c];
        const T* pim = a.pim + a.classStep * a.hapClass[c];
        const T* lm = a.m + (c - 1) * step;
        const T* ly = a.y + (c - 1) * step;
        T* cm = a.m + c * step;
        T* cx = a.x + c * step;
        T* cy = a.y + c * step;
        cm[1] = pmmNext[0] * lm[0] + miNext[0] * cx[0] + mdNext[0] * ly[1];
        V prevX = S::set1(cx[0]);
        // Aligned form: the previous column's m before row 1, the block of y at the current
        // rows, and this column's m one row ahead from the previous block (row 1 in its last
        // lane).
        V prevLm = S::set1(lm[0]);
        V lyHere = S::load(ly + 1);
        V prevM = S::set1(cm[1]);
        for (int32_t k = 1; k <= rows; k += S::W) {
            const V lmHere = S::load(lm + k);
            V lmBefore, lyAt, lyAfter;  // rows k - 1 .. k + W - 2, k .. k + W - 1, k + 1 .. k + W
            if constexpr (S::kAlignedRows) {
                const V lyNext = S::load(ly + k + S::W);
                lmBefore = S::shiftIn(lmHere, prevLm);
                lyAt = lyHere;
                lyAfter = S::shiftOut(lyHere, lyNext);
                prevLm = lmHere;
                lyHere = lyNext;
            } else {
                lmBefore = S::loadu(lm + k - 1);
                lyAt = S::load(ly + k);
                lyAfter = S::loadu(ly + k + 1);
            }
            V d = S::mul(S::load(pim + k), lmBefore);
            V y = S::madd(S::load(dd + k), lyAt, d);
            V x = chainScan<S>(d, S::broadcastLast(prevX),
                               [&](int l) { return Uniform ? uniform[l] : S::load(scan[l] + k); });
            V m = S::madd(S::load(mdNext + k), lyAfter,
                          S::madd(S::load(miNext + k), x, S::mul(S::load(pmmNext + k), lmHere)));
            S::store(cy + k, y);
            S::store(cx + k, x);
            if constexpr (S::kAlignedRows) {
                S::store(cm + k, S::shiftIn(m, prevM));  // row k came with the previous block
                prevM = m;
            } else {
                S::storeu(cm + k + 1, m);
            }
            prevX = x;
        }
    }
}

template <class S>
void forwardAlongRead(const ReadAxisPass<typename S::T>& a) {
    if (a.uniformScan)
        forwardAlongReadWith<S, true>(a);
    else
        forwardAlongReadWith<S, false>(a);
}

template <class S>
void backwardAlongRead(const ReadAxisPass<typename S::T>& a) {
    if (a.uniformScan)
        backwardAlongReadWith<S, true>(a);
    else
        backwardAlongReadWith<S, false>(a);
}

// Forward pass along the haplotype. Row i, columns j of a block:
//   M(i,j)   = prior (mm M(i-1,j-1) + im (X(i-1,j-1) + Y(i-1,j-1)))
//   X(i,j)   = mi M(i-1,j) + ii X(i-1,j)
//   Y(i,j+1) = md M(i,j) + dd Y(i,j)            (the chain, one column ahead)
template <class S>
void forwardAlongHap(const HapAxisPass<typename S::T>& a) {
    using T = typename S::T;
    using V = typename S::V;
    const int32_t from = a.from, to = a.to;
    const T* hap = a.hap;
    for (int32_t i = 1; i <= a.rows; ++i) {
        const V mm = S::set1(a.mm[i]), im = S::set1(a.im[i]), mi = S::set1(a.mi[i]);
        const V ii = S::set1(a.ii[i]), md = S::set1(a.md[i]);
        const V pm = S::set1(a.pm[i]), px = S::set1(a.px[i]), base = S::set1(a.read[i]);
        const T* coefRow = a.rowScan + i * a.rowScanStep;
        V coef[S::kLevels + 1];
        for (int l = 0; l <= S::kLevels; ++l) coef[l] = S::load(coefRow + l * S::W);
        const T* um = a.m + (i - 1) * a.rowStep;
        const T* ux = a.x + (i - 1) * a.rowStep;
        const T* uy = a.y + (i - 1) * a.rowStep;
        T* cm = a.m + i * a.rowStep;
        T* cx = a.x + i * a.rowStep;
        T* cy = a.y + i * a.rowStep;
        cy[from] = a.md[i] * cm[from - 1] + a.dd[i] * cy[from - 1];
        V prevY = S::set1(cy[from]);
        for (int32_t j = from; j <= to; j += S::W) {
            V prior = S::select(px, pm, S::match(S::loadu(hap + j), base));
            V m = S::mul(prior,
                         S::madd(mm, S::loadu(um + j - 1),
                                 S::mul(im, S::add(S::loadu(ux + j - 1), S::loadu(uy + j - 1)))));
            V x = S::madd(mi, S::loadu(um + j), S::mul(ii, S::loadu(ux + j)));
            S::storeu(cm + j, m);
            S::storeu(cx + j, x);
            V y = chainScan<S>(S::mul(md, m), S::broadcastLast(prevY),
                               [&](int l) { return coef[l]; });
            S::storeu(cy + j + 1, y);
            prevY = y;
        }
    }
}

// Backward pass along the haplotype, in backward coordinates. With t = prior bM(k-1,c-1):
//   bX(k,c) = im t + ii bX(k-1,c)
//   bY(k,c) = im t + dd bY(k,c-1)                (the chain)
//   bM(k,c) = mm t + mi bX(k-1,c) + md bY(k,c-1)
template <class S>
void backwardAlongHap(const HapAxisPass<typename S::T>& a) {
    using T = typename S::T;
    using V = typename S::V;
    const int32_t from = a.from, to = a.to;
    const T* hap = a.hap;
    for (int32_t k = 1; k <= a.rows; ++k) {
        const V mm = S::set1(a.mm[k]), im = S::set1(a.im[k]), mi = S::set1(a.mi[k]);
        const V ii = S::set1(a.ii[k]), md = S::set1(a.md[k]);
        const V pm = S::set1(a.pm[k]), px = S::set1(a.px[k]), base = S::set1(a.read[k]);
        const T* coefRow = a.rowScan + k * a.rowScanStep;
        V coef[S::kLevels + 1];
        for (int l = 0; l <= S::kLevels; ++l) coef[l] = S::load(coefRow + l * S::W);
        const T* dm = a.m + (k - 1) * a.rowStep;
        const T* dx = a.x + (k - 1) * a.rowStep;
        T* cm = a.m + k * a.rowStep;
        T* cx = a.x + k * a.rowStep;
        T* cy = a.y + k * a.rowStep;
        V prevY = S::set1(cy[from - 1]);
        for (int32_t c = from; c <= to; c += S::W) {
            V prior = S::select(px, pm, S::match(S::loadu(hap + c), base));
            V t = S::mul(prior, S::loadu(dm + c - 1));
            V d = S::mul(im, t);
            V down = S::loadu(dx + c);
            V x = S::madd(ii, down, d);
            V y = chainScan<S>(d, S::broadcastLast(prevY), [&](int l) { return coef[l]; });
            S::storeu(cy + c, y);
            V m = S::madd(md, S::shiftIn(y, prevY), S::madd(mi, down, S::mul(mm, t)));
            S::storeu(cm + c, m);
            S::storeu(cx + c, x);
            prevY = y;
        }
    }
}

}  // namespace
