// The linear-space diploid core: sample likelihoods become powers of ten below their best,
// rows of partial sums are advanced in blocks by the kernel, and each row's final value goes
// back to log10 with the scale it carries. L(0) is summed in log space as in the log core.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

#include "algo/vcall/AlleleCountLinearKernel.h"
#include "algo/vcall/AlleleCountPass.h"
#include "base/CpuFeatures.h"

namespace allele_count {

namespace {

// Sample likelihoods further than this below the sample's best are refused.
constexpr double kLowestLog10 = -90.0;
const double kLog10Two = std::log10(2.0);

struct Scratch {
    std::vector<double> coef, col;
    std::vector<int> exp, prevExp;
};

bool linearPass(const double* g, int n, CountPass& pass, bool baseline) {
    static thread_local Scratch s;
    s.coef.resize(3 * size_t(n));
    s.col.resize(size_t(n + 1) * kBlockLanes);
    s.exp.resize(size_t(n) + 1);
    s.prevExp.resize(size_t(n) + 1);
    double* coef = s.coef.data();
    double* col = s.col.data();
    int* exp = s.exp.data();
    double sumBest = 0, l0 = 0;
    for (int j = 0; j < n; ++j) {
        const double* v = g + 3 * j;
        const double best = std::max(v[0], std::max(v[1], v[2]));
        if (!std::isfinite(best)) return false;
        for (int m = 0; m < 3; ++m) {
            const double d = v[m] - best;
            if (!(d >= kLowestLog10)) return false;
            coef[3 * j + m] = (m == 1 ? 2.0 : 1.0) * pow10Tenths(d);
        }
        sumBest += best;
        l0 += v[0];
    }
    bool stop = pass.add(0, l0);
    // Rows -1 and 0 as the last two lanes of the block before the first.
    double v = 1;
    int e = 0;
    for (int j = 0; j <= n; ++j) {
        if (j > 0) v *= coef[3 * (j - 1)];
        if (v < kRescaleLow) {
            const int k = std::ilogb(v);
            v *= powerOfTwo(-k);
            e += k;
        }
        col[size_t(j) * kBlockLanes + kBlockRows] = 0;
        col[size_t(j) * kBlockLanes + kBlockRows + 1] = v;
        exp[j] = e;
    }
    const auto block = !baseline && cpuFeatures().avx2 && cpuFeatures().fma
                           ? diploidLinearBlockAvx2
                           : diploidLinearBlockBase;
    const int numChr = 2 * n;
    const double* last = col + size_t(n) * kBlockLanes;
    for (int kb = 1; kb <= numChr && !stop; kb += kBlockRows) {
        for (int j = 0; j <= n; ++j) {
            double* c = col + size_t(j) * kBlockLanes;
            c[0] = c[kBlockRows];
            c[1] = c[kBlockRows + 1];
        }
        s.prevExp.swap(s.exp);
        exp = s.exp.data();
        if (!block(coef, n, kb, col, exp, s.prevExp.data())) return false;
        const double scale = exp[n] * kLog10Two + sumBest;
        for (int b = 0; b < kBlockRows && kb + b <= numChr && !stop; ++b) {
            const int k = kb + b;
            stop = pass.add(k, std::log10(last[2 + b]) + scale -
                                   log10BinomialCoefficient(numChr, k));
        }
    }
    return true;
}

}  // namespace

// 10^x, from a table when x is a whole number of tenths (PLs usually are).
double pow10Tenths(double x) {
    constexpr int kTenths = 900;
    static const std::vector<double> table = [] {
        std::vector<double> t(kTenths + 1);
        for (int i = 0; i <= kTenths; ++i) t[size_t(i)] = pow10(-i / 10.0);
        return t;
    }();
    const double t = -10.0 * x;
    if (t >= 0 && t <= kTenths) {
        const int i = int(t + 0.5);
        if (-i / 10.0 == x || i * -0.1 == x) return table[size_t(i)];
    }
    return pow10(x);
}

bool diploidLinearBlockBase(const double* coef, int n, int kb, double* col, int* exp,
                            const int* prevExp) {
    return advanceBlock(coef, n, kb, col, exp, prevExp);
}

bool diploidLinearCore(const double* g, int n, const std::vector<double>& priors,
                       AlleleCount& r, bool baseline) {
    assert(priors.size() >= 2 * size_t(n) + 1 && "(int)log10Priors.size() >= numChr+1");
    CountPass pass(priors);
    pass.likelihoods.reserve(2 * size_t(n) + 1);
    if (!linearPass(g, n, pass, baseline)) return false;
    pass.finish(r);
    return true;
}

}  // namespace allele_count
