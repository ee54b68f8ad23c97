// The vector passes of the pair-HMM, written once over a vector type S (PairHMMSimdSse.h,
// PairHMMSimdAvx.h) and instantiated in each instruction set's own file. Internal linkage
// keeps each instantiation in its file.
//
// Two of the three states of each pass depend only on the previous row or column and are
// computed lane-parallel; the third is a chain along the vector, x[k] = u[k] + a[k] x[k-1],
// solved by a scan: shifted copies of the block weighted by products of the a's, then the
// carry from the previous block.
#pragma once

#include <cstdint>

#include "algo/vcall/PairHMMKernels.h"

namespace {

template <class S, int L = 0, class Coef>
inline typename S::V scanLevels(typename S::V x, const Coef& coef) {
    if constexpr (L < S::kLevels) {
        x = S::add(x, S::mul(coef(L), S::template level<L>(x)));
        return scanLevels<S, L + 1>(x, coef);
    } else {
        return x;
    }
}

// The chain over one block, given the previous block (only its last lane is read).
template <class S, class Coef>
inline typename S::V chainScan(typename S::V u, typename S::V prev, const Coef& coef) {
    typename S::V x = scanLevels<S>(u, coef);
    return S::add(x, S::mul(coef(S::kLevels), S::broadcastLast(prev)));
}

// Forward pass along the read. Column j, rows i of a block:
//   M(i,j) = prior mm M(i-1,j-1) + prior im (X(i-1,j-1) + Y(i-1,j-1))
//   Y(i,j) = md M(i,j-1) + dd Y(i,j-1)
//   X(i,j) = mi M(i-1,j) + ii X(i-1,j)        (the chain)
template <class S>
void forwardAlongRead(const ReadAxisPass<typename S::T>& a) {
    using T = typename S::T;
    using V = typename S::V;
    for (int32_t j = a.from; j <= a.to; ++j) {
        const T* pmm = a.pmm + a.classStep * a.hapClass[j];
        const T* pim = a.pim + a.classStep * a.hapClass[j];
        const T* lm = a.m + (j - 1) * a.colStep;
        const T* lx = a.x + (j - 1) * a.colStep;
        const T* ly = a.y + (j - 1) * a.colStep;
        T* cm = a.m + j * a.colStep;
        T* cx = a.x + j * a.colStep;
        T* cy = a.y + j * a.colStep;
        V prevM = S::set1(cm[0]);
        V prevX = S::set1(cx[0]);
        for (int32_t i = 1; i <= a.rows; i += S::W) {
            V m = S::add(
                S::mul(S::load(pmm + i), S::loadu(lm + i - 1)),
                S::mul(S::load(pim + i), S::add(S::loadu(lx + i - 1), S::loadu(ly + i - 1))));
            V y = S::add(S::mul(S::load(a.md + i), S::load(lm + i)),
                         S::mul(S::load(a.dd + i), S::load(ly + i)));
            S::store(cm + i, m);
            S::store(cy + i, y);
            V u = S::mul(S::load(a.mi + i), S::shiftIn(m, prevM));
            V x = chainScan<S>(u, prevX, [&](int l) { return S::load(a.scan[l] + i); });
            S::store(cx + i, x);
            prevM = m;
            prevX = x;
        }
    }
}

// Backward pass along the read, in backward coordinates (row k from the read's end,
// column c from the haplotype's end). With t = prior bM(k-1,c-1):
//   bX(k,c) = im t + ii bX(k-1,c)              (the chain)
//   bY(k,c) = im t + dd bY(k,c-1)
//   bM(k,c) = mm t + mi bX(k-1,c) + md bY(k,c-1)
template <class S>
void backwardAlongRead(const ReadAxisPass<typename S::T>& a) {
    using T = typename S::T;
    using V = typename S::V;
    for (int32_t c = a.from; c <= a.to; ++c) {
        const T* pmm = a.pmm + a.classStep * a.hapClass[c];
        const T* pim = a.pim + a.classStep * a.hapClass[c];
        const T* lm = a.m + (c - 1) * a.colStep;
        const T* ly = a.y + (c - 1) * a.colStep;
        T* cm = a.m + c * a.colStep;
        T* cx = a.x + c * a.colStep;
        T* cy = a.y + c * a.colStep;
        V prevX = S::set1(cx[0]);
        for (int32_t k = 1; k <= a.rows; k += S::W) {
            V diag = S::loadu(lm + k - 1);
            V d = S::mul(S::load(pim + k), diag);
            V right = S::load(ly + k);
            V y = S::add(d, S::mul(S::load(a.dd + k), right));
            V x = chainScan<S>(d, prevX, [&](int l) { return S::load(a.scan[l] + k); });
            V m = S::add(S::add(S::mul(S::load(pmm + k), diag),
                                S::mul(S::load(a.mi + k), S::shiftIn(x, prevX))),
                         S::mul(S::load(a.md + k), right));
            S::store(cm + k, m);
            S::store(cx + k, x);
            S::store(cy + k, y);
            prevX = x;
        }
    }
}

// Forward pass along the haplotype. Row i, columns j of a block:
//   M(i,j) = prior (mm M(i-1,j-1) + im (X(i-1,j-1) + Y(i-1,j-1)))
//   X(i,j) = mi M(i-1,j) + ii X(i-1,j)
//   Y(i,j) = md M(i,j-1) + dd Y(i,j-1)          (the chain)
template <class S>
void forwardAlongHap(const HapAxisPass<typename S::T>& a) {
    using T = typename S::T;
    using V = typename S::V;
    for (int32_t i = 1; i <= a.rows; ++i) {
        const V mm = S::set1(a.mm[i]), im = S::set1(a.im[i]), mi = S::set1(a.mi[i]);
        const V ii = S::set1(a.ii[i]), md = S::set1(a.md[i]);
        const V pm = S::set1(a.pm[i]), px = S::set1(a.px[i]), base = S::set1(a.read[i]);
        const T* coef = a.rowScan + i * a.rowScanStep;
        const T* um = a.m + (i - 1) * a.rowStep;
        const T* ux = a.x + (i - 1) * a.rowStep;
        const T* uy = a.y + (i - 1) * a.rowStep;
        T* cm = a.m + i * a.rowStep;
        T* cx = a.x + i * a.rowStep;
        T* cy = a.y + i * a.rowStep;
        V prevM = S::set1(cm[a.from - 1]);
        V prevY = S::set1(cy[a.from - 1]);
        for (int32_t j = a.from; j <= a.to; j += S::W) {
            V prior = S::select(px, pm, S::match(S::loadu(a.hap + j), base));
            V m = S::mul(prior,
                         S::add(S::mul(mm, S::loadu(um + j - 1)),
                                S::mul(im, S::add(S::loadu(ux + j - 1), S::loadu(uy + j - 1)))));
            V x = S::add(S::mul(mi, S::loadu(um + j)), S::mul(ii, S::loadu(ux + j)));
            S::storeu(cm + j, m);
            S::storeu(cx + j, x);
            V u = S::mul(md, S::shiftIn(m, prevM));
            V y = chainScan<S>(u, prevY, [&](int l) { return S::load(coef + l * S::W); });
            S::storeu(cy + j, y);
            prevM = m;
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
    for (int32_t k = 1; k <= a.rows; ++k) {
        const V mm = S::set1(a.mm[k]), im = S::set1(a.im[k]), mi = S::set1(a.mi[k]);
        const V ii = S::set1(a.ii[k]), md = S::set1(a.md[k]);
        const V pm = S::set1(a.pm[k]), px = S::set1(a.px[k]), base = S::set1(a.read[k]);
        const T* coef = a.rowScan + k * a.rowScanStep;
        const T* dm = a.m + (k - 1) * a.rowStep;
        const T* dx = a.x + (k - 1) * a.rowStep;
        T* cm = a.m + k * a.rowStep;
        T* cx = a.x + k * a.rowStep;
        T* cy = a.y + k * a.rowStep;
        V prevY = S::set1(cy[a.from - 1]);
        for (int32_t c = a.from; c <= a.to; c += S::W) {
            V prior = S::select(px, pm, S::match(S::loadu(a.hap + c), base));
            V t = S::mul(prior, S::loadu(dm + c - 1));
            V d = S::mul(im, t);
            V down = S::loadu(dx + c);
            V x = S::add(d, S::mul(ii, down));
            V y = chainScan<S>(d, prevY, [&](int l) { return S::load(coef + l * S::W); });
            V m = S::add(S::add(S::mul(mm, t), S::mul(mi, down)), S::mul(md, S::shiftIn(y, prevY)));
            S::storeu(cm + c, m);
            S::storeu(cx + c, x);
            S::storeu(cy + c, y);
            prevY = y;
        }
    }
}

}  // namespace
