/*
 * Computes a read's likelihood given a haplotype in precision T with a forward and a backward
 * dynamic program over six matrices (M, X and Y for each direction), laid out with read rows or
 * haplotype rows contiguous. setup sizes and carves every buffer once per work unit, and
 * setPosition fills each read row's transition and emission parameters for both directions. For
 * each haplotype, beginCompute finds the leading and trailing columns shared with the previous
 * one, so forward runs only up to a split column and backward only from the other end; endCompute
 * joins the two at that split. Values carry a 2^120 / maxHapLen scale against underflow, which the
 * log10 result removes again.
 */
#include "algo/vcall/PairHMMEngineCore.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <limits>

#include "algo/vcall/PairHMMQualities.h"

namespace {

// For example, roundUp(10, 8) is 16; n must be non-negative for the result to round up.
int64_t roundUp(int64_t n, int64_t m) { return (n + m - 1) / m * m; }

// N on either side matches any base; the comparison is case-sensitive.
bool basesMatch(char readBase, char hapBase) {
    return readBase == hapBase || readBase == 'N' || hapBase == 'N';
}

}  // namespace

// log10Scale_ is log10(2^120), about 36.12, the offset endCompute subtracts.
template <class T>
PairHMMEngineCore<T>::PairHMMEngineCore(Orientation orientation)
    : orientation_(orientation),
      log10Scale_(static_cast<T>(std::log10(static_cast<T>(std::ldexp(1.0, 120))))) {}

template <class T>
PairHMMEngineCore<T>::~PairHMMEngineCore() = default;

template <class T>
void PairHMMEngineCore<T>::setup(int32_t maxRead, int32_t maxHap, int32_t scratchBytes) {
    Engine::setup(maxRead, maxHap, scratchBytes);
    const int64_t lanes = kMaxLanes;
    const int64_t rmax = std::max(maxRead, 1);
    const int64_t hmax = std::max(maxHap, 1);
    const int64_t rpad = roundUp(rmax, lanes);

    int64_t perMatrix, origin;
    // With haplotype rows, a column holds the read rows contiguously: for 8 lanes and a 10-base
    // read, rpad is 16 and each column spans 32 elements, starting lanes - 1 before row 0.
    if (orientation_ == Orientation::HapRows) {
        rowStep_ = 1;
        colStep_ = lanes + rpad + lanes;  // lanes - 1 spare, rows 0..rpad, one block of room
        origin = lanes - 1;
        perMatrix = (hmax + 1) * colStep_;
    } else {
        // With read rows, a row spans haplotype columns plus at least one block: for hmax 20 and 8
        // lanes, roundUp(29, 8) = 32.
        rowStep_ = roundUp(hmax + 1 + lanes, lanes);  // room for blocks that run past the end
        colStep_ = 1;
        origin = 0;
        perMatrix = (rmax + 1) * rowStep_;
    }
    matrices_.reserve(static_cast<size_t>(6 * perMatrix));
    // Offsetting by origin makes indices down to -(lanes - 1) fall inside the buffer, for vector
    // blocks that start before row 0.
    T* base = matrices_.data() + origin;
    fm_ = base;
    fx_ = base + perMatrix;
    fy_ = base + 2 * perMatrix;
    bm_ = base + 3 * perMatrix;
    bx_ = base + 4 * perMatrix;
    by_ = base + 5 * perMatrix;

    // Row-indexed arrays: lanes - 1 spare elements, then rows 0..rpad, then a block of zeros.
    rowArrayLen_ = lanes + rpad + lanes;
    // Per direction, there are 8 parameter arrays and kScanLevels scan arrays; the remaining 2 + 3
    // are the two read-value arrays and the three mi/md-next arrays carved below.
    const int64_t rowArrays = 2 * (8 + kScanLevels + 1) + 3;
    const int64_t uniformScanLen = kScanLevels * lanes;
    const int64_t rowScanLen = (rmax + 1) * kRowScanStride;
    const int64_t hapValLen = roundUp(hmax + 1 + 2 * lanes, lanes);
    const int64_t total =
        rowArrays * rowArrayLen_ + 2 * rowScanLen + 2 * hapValLen + 2 * uniformScanLen;
    rowArrays_.reserve(static_cast<size_t>(total));
    T* next = rowArrays_.data();
    // Slices are carved consecutively from one buffer in a fixed order; the assert catches a total
    // that is too small in debug builds.
    auto take = [&](int64_t n) {
        T* p = next;
        next += n;
        assert(next <= rowArrays_.data() + total);
        return p;
    };
    for (PairHMMRowParams<T>* d : {&fwd_, &bwd_}) {
        T** fields[] = {&d->mm, &d->im, &d->mi, &d->ii, &d->md, &d->dd, &d->pm, &d->px};
        // Each array is shifted by lanes - 1, so indices from -(lanes - 1) to rpad + lanes are
        // valid.
        for (T** f : fields) *f = take(rowArrayLen_) + (lanes - 1);
    }
    for (int l = 0; l < kScanLevels; ++l) fwdScan_[l] = take(rowArrayLen_) + (lanes - 1);
    for (int l = 0; l < kScanLevels; ++l) bwdScan_[l] = take(rowArrayLen_) + (lanes - 1);
    fwdMiNext_ = take(rowArrayLen_) + (lanes - 1);
    bwdMiNext_ = take(rowArrayLen_) + (lanes - 1);
    bwdMdNext_ = take(rowArrayLen_) + (lanes - 1);
    fwdReadVal_ = take(rowArrayLen_) + (lanes - 1);
    bwdReadVal_ = take(rowArrayLen_) + (lanes - 1);
    fwdRowScan_ = take(rowScanLen);
    bwdRowScan_ = take(rowScanLen);
    fwdHapVal_ = take(hapValLen);
    bwdHapVal_ = take(hapValLen);
    fwdUniformScan_ = take(uniformScanLen);
    bwdUniformScan_ = take(uniformScanLen);

    // Each buffer holds a forward half and a backward half of hmax + 1 entries, indexed by column.
    hapClasses_.reserve(static_cast<size_t>(2 * (hmax + 1)));
    fwdHapClass_ = hapClasses_.data();
    bwdHapClass_ = hapClasses_.data() + hmax + 1;
    cumulative_.reserve(static_cast<size_t>(2 * (hmax + 1)));
    fwdCum_ = cumulative_.data();
    bwdCum_ = cumulative_.data() + hmax + 1;

    // Dividing by hmax here is undone by the multiplication by maxHapLen in endCompute.
    scale_ = static_cast<T>(std::ldexp(1.0, 120)) / static_cast<T>(hmax);
    // Boundaries are rewritten and column reuse is reset, because the layout may have changed.
    initBoundaries();
    prevHap_ = nullptr;
    readTablesReady_ = false;
    endColumnReady_ = false;
}

// Writes the fixed edges the passes read: row 0 of every column, column 0 of every forward row,
// and the zero base of both running sums.
template <class T>
void PairHMMEngineCore<T>::initBoundaries() {
    const int64_t lanes = kMaxLanes;
    const int64_t rmax = std::max(maxReadLen, 1);
    const int64_t hmax = std::max(maxHapLen, 1);
    // Every column a pass may touch, and every row.
    const int64_t cols = orientation_ == Orientation::HapRows ? hmax + 1 : rowStep_;
    const int64_t rows = orientation_ == Orientation::HapRows ? roundUp(rmax, lanes) : rmax;
    for (int64_t c = 0; c < cols; ++c) {
        // Paths start in Y anywhere on row 0, and end in M or X anywhere on the last row.
        int64_t e = at(0, static_cast<int32_t>(c));
        fm_[e] = fx_[e] = 0;
        fy_[e] = scale_;
        bm_[e] = bx_[e] = scale_;
        by_[e] = 0;
    }
    for (int64_t r = 1; r <= rows; ++r) {
        int64_t e = at(static_cast<int32_t>(r), 0);
        fm_[e] = fx_[e] = fy_[e] = 0;
    }
    fwdCum_[0] = bwdCum_[0] = 0;
}

template <class T>
void PairHMMEngineCore<T>::setPosition(int32_t readLen, uint32_t p, uint8_t baseQual,
                                       uint8_t insQual, uint8_t delQual, uint8_t gcp) {
    assert(readLen >= 1 && readLen <= maxReadLen && p < static_cast<uint32_t>(readLen));
    const int32_t R = readLen;
    // Position 0 starts a new read and invalidates every per-read cache, since the parameters
    // change.
    if (p == 0) {
        readLen_ = R;
        prevHap_ = nullptr;
        readTablesReady_ = false;
        endColumnReady_ = false;
        // Rows past the read compute zeros in whole-block passes; the last backward row has
        // no deletion terms (no path moves along the first read row).
        for (PairHMMRowParams<T>* d : {&fwd_, &bwd_}) {
            T* fields[] = {d->mm, d->im, d->mi, d->ii, d->md, d->dd, d->pm, d->px};
            // The lanes past row R are zeroed, so whole-block passes add nothing beyond the read.
            for (T* f : fields) std::fill(f + R + 1, f + R + 1 + kMaxLanes, T(0));
        }
        // Positions write backward deletion terms only at k - 1 < R, so this zero persists for the
        // read.
        bwd_.md[R] = bwd_.dd[R] = 0;
    }
    const double* err = phredErrorTable();
    const double eIns = err[insQual], eDel = err[delQual], eGcp = err[gcp], eBase = err[baseQual];
    const T mm = static_cast<T>(phredMatchToMatch(insQual, delQual));
    const T im = static_cast<T>(1.0 - eGcp);
    const T gc = static_cast<T>(eGcp);
    const T pm = static_cast<T>(1.0 - eBase);
    // The mismatch probability is split evenly over the three other bases.
    const T px = static_cast<T>(eBase / 3.0);

    // Forward row i = p + 1 because row 0 is the boundary; backward row k = R - p reverses the
    // read, so with R = 5, p = 0 fills forward row 1 and backward row 5.
    const int32_t i = static_cast<int32_t>(p) + 1;
    fwd_.mm[i] = mm;
    fwd_.im[i] = im;
    fwd_.mi[i] = static_cast<T>(eIns);
    fwd_.ii[i] = gc;
    fwd_.md[i] = static_cast<T>(eDel);
    fwd_.dd[i] = gc;
    fwd_.pm[i] = pm;
    fwd_.px[i] = px;

    const int32_t k = R - static_cast<int32_t>(p);
    bwd_.mm[k] = mm;
    bwd_.im[k] = im;
    bwd_.mi[k] = static_cast<T>(eIns);
    bwd_.ii[k] = gc;
    bwd_.pm[k] = pm;
    bwd_.px[k] = px;
    bwd_.md[k - 1] = static_cast<T>(eDel);  // a deletion stays in its read row
    bwd_.dd[k - 1] = gc;
}

// Does nothing in the base engine; beginCompute calls it once per read before the first pass.
template <class T>
void PairHMMEngineCore<T>::prepareReadTables(const char*) {}

template <class T>
typename PairHMMEngineCore<T>::Plan PairHMMEngineCore<T>::beginCompute(int32_t R,
                                                                       const char* readBases,
                                                                       int32_t L,
                                                                       const char* hapBases) {
    assert(R == readLen_ && R >= 1 && L >= 1 && L <= maxHapLen);
    // Read tables and the backward column 0 depend only on the read, so each is built once per
    // read.
    if (!readTablesReady_) {
        prepareReadTables(readBases);
        readTablesReady_ = true;
    }
    if (!endColumnReady_) {
        backwardEndColumn(R);
        endColumnReady_ = true;
    }

    // Forward column j depends only on the first j haplotype bases and backward column c
    // only on the last c, so columns shared with the previous haplotype are still valid.
    int32_t P = 0, Q = 0;
    // P and Q are capped by the columns that were actually valid after the previous haplotype, not
    // by its length.
    if (prevHap_) {
        const int32_t fwdLimit = std::min(L, prevForwardCols_);
        while (P < fwdLimit && hapBases[P] == prevHap_[P]) ++P;
        const int32_t bwdLimit = std::min(L, prevBackwardCols_);
        while (Q < bwdLimit && hapBases[L - 1 - Q] == prevHap_[prevHapLen_ - 1 - Q]) ++Q;
    }
    Plan plan{R, L, P, P + 1, P, Q + 1, Q};
    if (P + Q < L) {
        // The split falls midway through the columns that are not shared: L = 10, P = 4, Q = 2
        // gives split 6, so forward computes columns 5 to 6 and backward 3 to 4.
        plan.split = P + (L - P - Q + 1) / 2;
        plan.fwdTo = plan.split;
        plan.bwdTo = L - plan.split;
    }
    prevHap_ = hapBases;
    prevHapLen_ = L;
    // These records are what the next haplotype may reuse: forward columns up to the split, and
    // backward columns up to the larger of the computed and the reused ones.
    prevForwardCols_ = plan.split;
    prevBackwardCols_ = std::max(plan.bwdTo, Q);
    return plan;
}

// Backward column 0 is the state after the haplotype ends; each row takes an insertion step from
// the row before, starting from bx on row 0, which is scale_.
template <class T>
void PairHMMEngineCore<T>::backwardEndColumn(int32_t R) {
    // At the haplotype's end only insertions remain.
    for (int32_t k = 1; k <= R; ++k) {
        const T x = bx_[at(k - 1, 0)];
        bm_[at(k, 0)] = bwd_.mi[k] * x;
        bx_[at(k, 0)] = bwd_.ii[k] * x;
        by_[at(k, 0)] = 0;
    }
}

template <class T>
double PairHMMEngineCore<T>::endCompute(const Plan& plan, const char*, const char*, bool debug) {
    const int32_t R = plan.readLen;
    const int32_t L = plan.hapLen;
    const int32_t n = plan.split;
    // The running sums are extended only over newly computed columns; lower entries are still
    // valid from earlier haplotypes.
    for (int32_t j = plan.fwdFrom; j <= plan.fwdTo; ++j)
        fwdCum_[j] = fwdCum_[j - 1] + static_cast<double>(fm_[at(R, j)]) +
                     static_cast<double>(fx_[at(R, j - 1)]);
    for (int32_t c = plan.bwdFrom; c <= plan.bwdTo; ++c)
        bwdCum_[c] = bwdCum_[c - 1] + static_cast<double>(by_[at(R, c)]);

    // Every path is counted once: paths that end on the last row by column n, paths that
    // cross column n (entering it in M or Y), and paths that start on row 0 after column n.
    double cross = 0;
    const int32_t bc = L - n;
    for (int32_t i = 1; i < R; ++i) {
        cross += static_cast<double>(fm_[at(i, n)]) * static_cast<double>(bm_[at(R - i, bc)]) +
                 static_cast<double>(fy_[at(i, n)]) * static_cast<double>(by_[at(R - i, bc)]);
    }
    // Each cross product carries the scale twice, so dividing by scale_ once leaves it on the same
    // footing as the two sums.
    const double sum = fwdCum_[n] + cross / static_cast<double>(scale_) + bwdCum_[bc];

    if (debug) {
        for (int32_t j = 1; j <= n; ++j) {
            fprintf(stderr, "fx[%d,%d] = %f\n", R, j - 1, static_cast<double>(fx_[at(R, j - 1)]));
            fprintf(stderr, "fm[%d,%d] = %f\n", R, j, static_cast<double>(fm_[at(R, j)]));
        }
        for (int32_t i = 1; i < R; ++i) {
            fprintf(stderr, "fm[%d,%d] = %f\tbm[%d,%d] = %f\n", i, n,
                    static_cast<double>(fm_[at(i, n)]), R - i, bc,
                    static_cast<double>(bm_[at(R - i, bc)]));
            fprintf(stderr, "fy[%d,%d] = %f\tby[%d,%d] = %f\n", i, n,
                    static_cast<double>(fy_[at(i, n)]), R - i, bc,
                    static_cast<double>(by_[at(R - i, bc)]));
        }
        for (int32_t c = 1; c <= bc; ++c)
            fprintf(stderr, "by[%d,%d] = %f\n", R, c, static_cast<double>(by_[at(R, c)]));
        fprintf(stderr, "sum = %f\n", sum);
    }
    // The formula removes both scale factors and averages over start columns: if sum is scale_ * L
    // * 1e-30, the result is log10(2^120 * 1e-30) - 36.12 = -30.
    return std::log10(static_cast<double>(maxHapLen) * sum / L) - static_cast<double>(log10Scale_);
}

template <class T>
double PairHMMEngineCore<T>::compute(int32_t readLen, const char* readBases, int32_t hapLen,
                                     const char* hapBases, bool debug) {
    // The plain scalar passes run forward, then backward, on the plan's column ranges.
    return computeWith(readLen, readBases, hapLen, hapBases, debug, [&](const Plan& plan) {
        forwardPlain(plan, readBases, hapBases);
        backwardPlain(plan, readBases, hapBases);
    });
}

template <class T>
void PairHMMEngineCore<T>::forwardPlain(const Plan& plan, const char* rb, const char* hb) {
    const PairHMMRowParams<T>& f = fwd_;
    auto cell = [&](int32_t i, int32_t j) {
        const T prior = basesMatch(rb[i - 1], hb[j - 1]) ? f.pm[i] : f.px[i];
        const int64_t diag = at(i - 1, j - 1), up = at(i - 1, j), left = at(i, j - 1);
        const int64_t e = at(i, j);
        // M comes from the diagonal with the emission prior, X from the row above (insertion), and
        // Y from the column to the left (deletion).
        fm_[e] = prior * (f.mm[i] * fm_[diag] + f.im[i] * (fx_[diag] + fy_[diag]));
        fx_[e] = f.mi[i] * fm_[up] + f.ii[i] * fx_[up];
        fy_[e] = f.md[i] * fm_[left] + f.dd[i] * fy_[left];
    };
    // The loop order follows the memory layout, so the inner loop walks contiguous elements.
    if (orientation_ == Orientation::ReadRows) {
        for (int32_t i = 1; i <= plan.readLen; ++i)
            for (int32_t j = plan.fwdFrom; j <= plan.fwdTo; ++j) cell(i, j);
    } else {
        for (int32_t j = plan.fwdFrom; j <= plan.fwdTo; ++j)
            for (int32_t i = 1; i <= plan.readLen; ++i) cell(i, j);
    }
}

template <class T>
void PairHMMEngineCore<T>::backwardPlain(const Plan& plan, const char* rb, const char* hb) {
    const PairHMMRowParams<T>& b = bwd_;
    const int32_t R = plan.readLen, L = plan.hapLen;
    auto cell = [&](int32_t k, int32_t c) {
        // k counts rows from the read's end and c counts columns from the haplotype's end, so with
        // R = 5, k = 1 reads rb[4], the last base.
        const T prior = basesMatch(rb[R - k], hb[L - c]) ? b.pm[k] : b.px[k];
        const int64_t diag = at(k - 1, c - 1), down = at(k - 1, c), right = at(k, c - 1);
        const int64_t e = at(k, c);
        const T t = prior * bm_[diag];
        bm_[e] = b.mm[k] * t + b.mi[k] * bx_[down] + b.md[k] * by_[right];
        bx_[e] = b.im[k] * t + b.ii[k] * bx_[down];
        by_[e] = b.im[k] * t + b.dd[k] * by_[right];
    };
    if (orientation_ == Orientation::ReadRows) {
        for (int32_t k = 1; k <= R; ++k)
            for (int32_t c = plan.bwdFrom; c <= plan.bwdTo; ++c) cell(k, c);
    } else {
        for (int32_t c = plan.bwdFrom; c <= plan.bwdTo; ++c)
            for (int32_t k = 1; k <= R; ++k) cell(k, c);
    }
}

// Both precisions are instantiated here, so the template definitions can stay in this file.
template class PairHMMEngineCore<float>;
template class PairHMMEngineCore<double>;
