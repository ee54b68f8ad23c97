// The per-read and per-compute tables of the vector engines, and the arguments of their
// passes.
#include <algorithm>
#include <limits>

#include "algo/vcall/PairHMMEngineCore.h"

namespace {

// A base as a number for lane-wise comparison; N becomes NaN, which compares as equal to
// everything under the unordered-equal predicate.
template <class T>
T baseValue(char b) {
    // Every base other than N becomes its unsigned byte value, so two distinct bytes always give
    // distinct numbers and a lane-wise compare of read and haplotype values is an exact equality
    // test.
    return b == 'N' ? std::numeric_limits<T>::quiet_NaN()
                    : static_cast<T>(static_cast<unsigned char>(b));
}

// Coefficients below T's normal range would only slow the arithmetic; their terms vanish.
template <class T>
T coefficient(double v) {
    // The threshold test runs in double before narrowing, so a value below T's smallest normal
    // number, which would land in T's subnormal range or round to zero, becomes an exact zero
    // instead.
    return v < static_cast<double>(std::numeric_limits<T>::min()) ? T(0) : static_cast<T>(v);
}

// Where each lane of a chain scan takes its addend from, level by level: first shifts by 1,
// 2, ... inside groups of `group` lanes, then one step from the last lane of the first group
// into the second group, then the carry from the previous block (-1). -2 marks an unused
// lane. The coefficient of a lane is the product of the chain's factors after the source
// lane up to its own.
struct ScanShape {
    // Lanes of one block; a source index is a lane of the same block.
    int lanes;
    // Number of filled rows of source; at most five, which is kScanLevels.
    int levels = 0;
    // Up to five levels by up to 16 lanes; 16 is the float lane count of AVX-512, the widest block
    // used.
    int source[5][16];

    // Example with lanes 8 and group 4: level 0 has lanes 0 and 4 unused and the rest take k - 1;
    // level 1 fills lanes 2, 3, 6, 7 from k - 2; level 2 fills lanes 4..7 from lane 3; level 3
    // takes the carry for all eight lanes, so levels ends at 4.
    ScanShape(int lanes_, int group) : lanes(lanes_) {
        for (int d = 1; d < group; d *= 2, ++levels)
            for (int k = 0; k < lanes; ++k) source[levels][k] = k % group >= d ? k - d : -2;
        // There is a single cross-group step, from lane group - 1, so a block of more than two
        // groups would not be covered; the engines pass lanes equal to group or twice it.
        if (lanes > group) {
            for (int k = 0; k < lanes; ++k) source[levels][k] = k >= group ? group - 1 : -2;
            ++levels;
        }
        // The carry level comes last: every lane adds the previous block's final value, with an
        // exponent of k + 1.
        for (int k = 0; k < lanes; ++k) source[levels][k] = -1;
        ++levels;
    }
};

// Scan coefficients of a chain whose factor is f at every lane: f^(lane - source).
template <class T>
void fillPowerScan(T* out, double f, const ScanShape& shape) {
    // Exponents run from 0 to lanes: the largest is a carry source (-1) at lane lanes - 1. So 17
    // entries cover 16 lanes.
    double power[17];
    power[0] = 1;
    for (int e = 1; e <= shape.lanes; ++e) power[e] = power[e - 1] * f;
    for (int level = 0; level < shape.levels; ++level)
        for (int k = 0; k < shape.lanes; ++k) {
            const int src = shape.source[level][k];
            // Carry (-1) and real sources get f^(k - src), and unused lanes (-2) get zero. For
            // example, f = 0.5 with a carry at lane 2 gives power[3] = 0.125, and a power below
            // T's normal range becomes 0.
            out[level * shape.lanes + k] = src >= -1 ? coefficient<T>(power[k - src]) : T(0);
        }
}

}  // namespace

template <class T>
void PairHMMEngineCore<T>::buildClassTables(const char* rb) {
    static const char kStandard[] = "ACGTN";
    // Every byte starts in class 5, the class of bases the read does not hold; the loop then gives
    // A, C, G, T, N classes 0 to 4.
    std::fill(classOf_, classOf_ + 256, uint8_t(5));
    for (int c = 0; c < 5; ++c) {
        classOf_[static_cast<unsigned char>(kStandard[c])] = static_cast<uint8_t>(c);
        classBase_[c] = kStandard[c];
    }
    classBase_[5] = 0;  // a base the read does not hold: only a read N matches it
    numClasses_ = 6;
    // Each distinct other byte in the read gets the next class in order of first appearance. For
    // read "ACRA", R becomes class 6 and numClasses_ ends at 7, while a haplotype R then matches
    // only read R or N.
    for (int32_t p = 0; p < readLen_; ++p) {
        unsigned char b = static_cast<unsigned char>(rb[p]);
        if (classOf_[b] == 5) {
            classBase_[numClasses_] = static_cast<char>(b);
            classOf_[b] = static_cast<uint8_t>(numClasses_++);
        }
    }
    // Room for four tables per class (two directions by two kinds), each one row-indexed array
    // long, matching the layout classTable indexes.
    tables_.reserve(static_cast<size_t>(numClasses_) * 4 * static_cast<size_t>(rowArrayLen_));
    // Tables left by the previous read are stale, so every class is marked unbuilt; fillHapClasses
    // builds each class on first use.
    std::fill(classReady_, classReady_ + numClasses_, false);
    // Only the pointer is kept, because buildClassTable reads the read bases later, during
    // computes. So they must stay valid for every compute of this read.
    classReadBases_ = rb;
}

template <class T>
void PairHMMEngineCore<T>::buildClassTable(int cls) {
    const int32_t R = readLen_;
    const char* rb = classReadBases_;
    const char base = classBase_[cls];
    // Class 4 (haplotype N) takes the match prior at every row. Class 5 has no base of its own, so
    // only a read N gives it the match prior.
    const bool any = cls == 4, none = cls == 5;
    T* fmm = classTable(0, 0, cls);
    T* fim = classTable(0, 1, cls);
    T* bmm = classTable(1, 0, cls);
    T* bim = classTable(1, 1, cls);
    for (int32_t r = 1; r <= R; ++r) {
        const char f = rb[r - 1], b = rb[R - r];
        // Example: for class 0 (A) at a row whose read base is C, the test fails and the cell uses
        // px; a read N at that row would give pm.
        const T fp = any || f == 'N' || (!none && f == base) ? fwd_.pm[r] : fwd_.px[r];
        fmm[r] = fp * fwd_.mm[r];
        fim[r] = fp * fwd_.im[r];
        const T bp = any || b == 'N' || (!none && b == base) ? bwd_.pm[r] : bwd_.px[r];
        bmm[r - 1] = bp * bwd_.mm[r];  // the backward passes want it for the next row
        bim[r] = bp * bwd_.im[r];
    }
    // The kMaxLanes zeros past row R let a vector block that overruns the read's end add nothing.
    for (T* t : {fmm, fim, bim}) std::fill(t + R + 1, t + R + 1 + kMaxLanes, T(0));
    // The backward prior x mm is stored one row early, so its padding starts at index R rather
    // than R + 1.
    std::fill(bmm + R, bmm + R + kMaxLanes, T(0));
    classReady_[cls] = true;
}

template <class T>
void PairHMMEngineCore<T>::fillHapClasses(const Plan& plan, const char* hb) {
    auto classOf = [&](char base) {
        const uint8_t cls = classOf_[static_cast<unsigned char>(base)];
        if (!classReady_[cls]) buildClassTable(cls);
        return cls;
    };
    // Only the plan's column ranges are refilled; columns reused from the previous haplotype keep
    // their classes. Forward column j consumes haplotype base j - 1.
    for (int32_t j = plan.fwdFrom; j <= plan.fwdTo; ++j) fwdHapClass_[j] = classOf(hb[j - 1]);
    for (int32_t c = plan.bwdFrom; c <= plan.bwdTo; ++c)
        bwdHapClass_[c] = classOf(hb[plan.hapLen - c]);
}

template <class T>
void PairHMMEngineCore<T>::buildReadScan(int lanes, int group) {
    const int32_t R = readLen_;
    // The copies read row-indexed parameters up to row R + kMaxLanes, so each row array must reach
    // that far past R.
    for (int32_t r = 0; r < R + kMaxLanes; ++r) {
        fwdMiNext_[r] = fwd_.mi[r + 1];
        bwdMiNext_[r] = bwd_.mi[r + 1];
        bwdMdNext_[r] = bwd_.md[r + 1];
    }
    const ScanShape shape(lanes, group);
    for (int dir = 0; dir < 2; ++dir) {
        // The forward chain runs one row ahead of its block (see PairHMMPasses.h).
        const T* a = dir == 0 ? fwd_.ii + 1 : bwd_.ii;
        const int32_t last = dir == 0 ? R - 1 : R;  // the last row whose factor matters
        bool uniform = true;
        // Every factor from row 2 to last is compared with row 1. When last is below 2 (a read of
        // one or two rows), the chain counts as uniform.
        for (int32_t r = 2; r <= last && uniform; ++r) uniform = a[r] == a[1];
        T* const* out = dir == 0 ? fwdScan_ : bwdScan_;
        T* same = dir == 0 ? fwdUniformScan_ : bwdUniformScan_;
        (dir == 0 ? fwdScanUniform_ : bwdScanUniform_) = uniform;
        // A uniform chain needs one shared block of powers of a[1] instead of per-row tables;
        // readAxisPass then hands the passes that block.
        if (uniform) {
            fillPowerScan(same, static_cast<double>(a[1]), shape);
            continue;
        }
        // Blocks start at rows 1, 1 + lanes, and so on. The last block may write coefficients up
        // to row R + lanes - 1.
        for (int32_t i0 = 1; i0 <= R; i0 += lanes) {
            for (int level = 0; level < shape.levels; ++level) {
                for (int k = 0; k < lanes; ++k) {
                    const int src = shape.source[level][k];
                    double v = 0;
                    if (src >= -1) {
                        v = 1;
                        // The coefficient is the product of a[i0 + src + 1] through a[i0 + k],
                        // formed in double. For example, a carry (src = -1) at lane 2 gives a[i0]
                        // * a[i0 + 1] * a[i0 + 2].
                        for (int l = src + 1; l <= k; ++l) v *= static_cast<double>(a[i0 + l]);
                    }
                    out[level][i0 + k] = coefficient<T>(v);
                }
            }
        }
    }
}

template <class T>
void PairHMMEngineCore<T>::buildReadValues(const char* rb) {
    const int32_t R = readLen_;
    // Forward row r holds read base r - 1 and backward row r holds read base R - r; row 0 is left
    // untouched.
    for (int32_t r = 1; r <= R; ++r) {
        fwdReadVal_[r] = baseValue<T>(rb[r - 1]);
        bwdReadVal_[r] = baseValue<T>(rb[R - r]);
    }
}

template <class T>
void PairHMMEngineCore<T>::buildHapScan(int lanes, int group) {
    const int32_t R = readLen_;
    const ScanShape shape(lanes, group);
    for (int dir = 0; dir < 2; ++dir) {
        const T* dd = dir == 0 ? fwd_.dd : bwd_.dd;
        T* out = dir == 0 ? fwdRowScan_ : bwdRowScan_;
        // Along the haplotype, the deletion factor dd[r] is the same for every cell of a row, so
        // each row's block is a plain power scan. Each row's block sits kRowScanStride elements
        // after the previous one.
        for (int32_t r = 1; r <= R; ++r) {
            fillPowerScan(out + static_cast<int64_t>(r) * kRowScanStride,
                          static_cast<double>(dd[r]), shape);
        }
    }
}

template <class T>
void PairHMMEngineCore<T>::fillHapValues(const Plan& plan, const char* hb, int lanes) {
    const int32_t L = plan.hapLen;
    // Blocks may run up to lanes - 1 columns past the last one; those see no base.
    for (int32_t j = plan.fwdFrom; j < plan.fwdTo + lanes; ++j)
        fwdHapVal_[j] = j <= L ? baseValue<T>(hb[j - 1]) : T(0);
    // Backward column c holds haplotype base L - c, and columns past L also get zero.
    for (int32_t c = plan.bwdFrom; c < plan.bwdTo + lanes; ++c)
        bwdHapVal_[c] = c <= L ? baseValue<T>(hb[L - c]) : T(0);
}

template <class T>
ReadAxisPass<T> PairHMMEngineCore<T>::readAxisPass(const Plan& plan, bool backward) const {
    ReadAxisPass<T> a;
    a.m = backward ? bm_ : fm_;
    a.x = backward ? bx_ : fx_;
    a.y = backward ? by_ : fy_;
    a.colStep = colStep_;
    a.rows = plan.readLen;
    a.from = backward ? plan.bwdFrom : plan.fwdFrom;
    a.to = backward ? plan.bwdTo : plan.fwdTo;
    a.hapClass = backward ? bwdHapClass_ : fwdHapClass_;
    const int dir = backward ? 1 : 0;
    a.pmm = classTable(dir, 0, 0);
    a.pim = classTable(dir, 1, 0);
    // From classTable's layout, one class step is 4 * rowArrayLen_ elements, so class cls's table
    // is at pmm or pim plus cls times this step.
    a.classStep = classTable(dir, 0, 1) - classTable(dir, 0, 0);
    const PairHMMRowParams<T>& p = backward ? bwd_ : fwd_;
    a.mi = p.mi;
    a.ii = p.ii;
    a.md = p.md;
    a.dd = p.dd;
    a.miNext = backward ? bwdMiNext_ : fwdMiNext_;
    // Only the backward pass gets the next-row md, since buildReadScan fills no forward copy.
    a.mdNext = backward ? bwdMdNext_ : nullptr;
    a.scan = backward ? bwdScan_ : fwdScan_;
    const bool uniform = backward ? bwdScanUniform_ : fwdScanUniform_;
    // A null uniformScan tells the passes to use the per-block scan tables.
    a.uniformScan = uniform ? (backward ? bwdUniformScan_ : fwdUniformScan_) : nullptr;
    return a;
}

template <class T>
HapAxisPass<T> PairHMMEngineCore<T>::hapAxisPass(const Plan& plan, bool backward) const {
    HapAxisPass<T> a;
    a.m = backward ? bm_ : fm_;
    a.x = backward ? bx_ : fx_;
    a.y = backward ? by_ : fy_;
    a.rowStep = rowStep_;
    a.rows = plan.readLen;
    a.from = backward ? plan.bwdFrom : plan.fwdFrom;
    a.to = backward ? plan.bwdTo : plan.fwdTo;
    // This orientation does no class lookup: the passes compare read and haplotype values lane by
    // lane and pick pm or px themselves.
    a.hap = backward ? bwdHapVal_ : fwdHapVal_;
    a.read = backward ? bwdReadVal_ : fwdReadVal_;
    const PairHMMRowParams<T>& p = backward ? bwd_ : fwd_;
    a.mm = p.mm;
    a.im = p.im;
    a.mi = p.mi;
    a.ii = p.ii;
    a.md = p.md;
    a.dd = p.dd;
    a.pm = p.pm;
    a.px = p.px;
    a.rowScan = backward ? bwdRowScan_ : fwdRowScan_;
    a.rowScanStep = kRowScanStride;
    return a;
}

// The member definitions live in this file, so only float and double, the instantiations listed
// here, can be linked.
template void PairHMMEngineCore<float>::buildClassTables(const char*);
template void PairHMMEngineCore<float>::buildClassTable(int);
template void PairHMMEngineCore<float>::fillHapClasses(const Plan&, const char*);
template void PairHMMEngineCore<float>::buildReadScan(int, int);
template void PairHMMEngineCore<float>::buildReadValues(const char*);
template void PairHMMEngineCore<float>::buildHapScan(int, int);
template void PairHMMEngineCore<float>::fillHapValues(const Plan&, const char*, int);
template ReadAxisPass<float> PairHMMEngineCore<float>::readAxisPass(const Plan&, bool) const;
template HapAxisPass<float> PairHMMEngineCore<float>::hapAxisPass(const Plan&, bool) const;
template void PairHMMEngineCore<double>::buildClassTables(const char*);
template void PairHMMEngineCore<double>::buildClassTable(int);
template void PairHMMEngineCore<double>::fillHapClasses(const Plan&, const char*);
template void PairHMMEngineCore<double>::buildReadScan(int, int);
template void PairHMMEngineCore<double>::buildReadValues(const char*);
template void PairHMMEngineCore<double>::buildHapScan(int, int);
template void PairHMMEngineCore<double>::fillHapValues(const Plan&, const char*, int);
template ReadAxisPass<double> PairHMMEngineCore<double>::readAxisPass(const Plan&, bool) const;
template HapAxisPass<double> PairHMMEngineCore<double>::hapAxisPass(const Plan&, bool) const;
