// The pass over k = 0, 1, ... total alternate copies shared by the exact allele-count cores:
// it records L(k), tracks the maxima and says when to stop.
#pragma once

#include <limits>
#include <vector>

#include "algo/vcall/AlleleCount.h"
#include "base/Log10Math.h"

namespace allele_count {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
// The likelihood of a count above 0 when no such count was computed.
constexpr double kNoAltLikelihood = -1000000.0;
// The pass over k stops once L(k) falls this far below the best L so far.
constexpr double kStopBelowMax = 6.0;

inline double sumAll(const double* begin, const double* end) {
    return begin == end ? kNegInf : log10SumLog10(begin, end);
}

inline void normalizePair(double& a, double& b) {
    double pair[2] = {a, b};
    normalizeFromLog10(pair, pair + 2, true);
    a = pair[0];
    b = pair[1];
}

struct CountPass {
    const std::vector<double>& priors;
    std::vector<double> likelihoods;  // L(0..K)
    double bestL = kNegInf;
    double bestPosterior = kNegInf;
    int mlCount = 0;
    int mapCount = 0;

    explicit CountPass(const std::vector<double>& p) : priors(p) {}

    // Records L(k); true when the pass must stop after it.
    bool add(int k, double L) {
        likelihoods.push_back(L);
        if (k == 0 || L > bestL) {
            bestL = L;
            mlCount = k;
        }
        const double posterior = L + priors[size_t(k)];
        if (k == 0 || posterior > bestPosterior) {
            bestPosterior = posterior;
            mapCount = k;
        }
        return L < bestL - kStopBelowMax;
    }

    void finish(AlleleCount& r) const {
        r.log10LikelihoodAC0 = likelihoods[0];
        r.log10LikelihoodACgt0 = likelihoods.size() > 1
                                     ? log10SumLog10(likelihoods.data() + 1,
                                                     likelihoods.data() + likelihoods.size())
                                     : kNoAltLikelihood;
        r.log10PriorAC0 = priors[0];
        r.log10PriorACgt0 = sumAll(priors.data() + 1, priors.data() + priors.size());
        r.log10PosteriorAC0 = r.log10PriorAC0 + r.log10LikelihoodAC0;
        r.log10PosteriorACgt0 = r.log10PriorACgt0 + r.log10LikelihoodACgt0;
        normalizePair(r.log10LikelihoodAC0, r.log10LikelihoodACgt0);
        normalizePair(r.log10PosteriorAC0, r.log10PosteriorACgt0);
        r.mleCounts.assign(1, mlCount);
        r.log10PAltAbsent.assign(1, mapCount > 0 ? kNoAltLikelihood : 0.0);
    }
};

// 10^x; from a table, without calling pow, when x is a whole number of tenths down to -90
// (PLs over ten usually are).
double pow10Tenths(double x);

// The diploid core over n samples, three log10 values each (0/0, 0/1, 1/1) in g, in log
// space: any input, every L(k) to within the table error of approxLog10SumLog10.
void diploidLogCore(const double* g, int n, const std::vector<double>& priors, AlleleCount& r);

// The same in linear space with exact sums. Refuses (false, r untouched) a site where some
// value would leave the range in which every term stays a normal double: a likelihood more
// than 90 log10 units below its sample's best, or partial sums spread too far apart; the
// caller then takes the log-space core. Picks the widest vector unit of this processor
// unless baseline is set.
bool diploidLinearCore(const double* g, int n, const std::vector<double>& priors,
                       AlleleCount& r, bool baseline = false);

// One block of rows of the linear-space core per instruction set
// (AlleleCountLinearKernel.h).
bool diploidLinearBlockBase(const double* coef, int n, int kb, double* col, int* exp,
                            const int* prevExp);
bool diploidLinearBlockAvx2(const double* coef, int n, int kb, double* col, int* exp,
                            const int* prevExp);

}  // namespace allele_count
