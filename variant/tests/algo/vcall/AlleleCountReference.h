// A reference for the exact allele-count models written from the definition: L(k), the
// likelihood of k alternate copies in total, is the sum over every assignment of copies to
// samples with k in total of prod_j C(p_j, g_j) L_j(g_j), divided by C(P, k). Then the pass
// over k with its stop, the likelihood and posterior pairs and the per-alternate reductions.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "algo/vcall/AlleleCount.h"
#include "base/Log10Math.h"

namespace acref {

constexpr double kInf = std::numeric_limits<double>::infinity();

inline double log10Sum(const std::vector<double>& v) {
    double m = -kInf;
    for (double x : v) m = std::max(m, x);
    if (m == -kInf) return m;
    long double s = 0;
    for (double x : v) s += std::pow(10.0L, (long double)(x - m));
    return m + double(std::log10(s));
}

inline void normalize(double& a, double& b) {
    const double s = log10Sum({a, b});
    a -= s;
    b -= s;
}

inline double choose(int n, int k) {
    double r = 1;
    for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return r;
}

// One biallelic sample: ploidy and likelihoods of 0..ploidy alternate copies.
struct Biallelic {
    int ploidy;
    std::vector<double> values;
};

// L(0..P) by enumerating every assignment.
inline std::vector<double> bruteLikelihoods(const std::vector<Biallelic>& samples) {
    int P = 0;
    for (const Biallelic& s : samples) P += s.ploidy;
    std::vector<long double> sum(size_t(P) + 1, 0.0L);
    std::vector<int> g(samples.size(), 0);
    for (;;) {
        long double term = 1;
        int k = 0;
        for (size_t j = 0; j < samples.size(); ++j) {
            term *= choose(samples[j].ploidy, g[j]) *
                    std::pow(10.0L, (long double)samples[j].values[size_t(g[j])]);
            k += g[j];
        }
        sum[size_t(k)] += term;
        size_t j = 0;
        while (j < g.size() && g[j] == samples[j].ploidy) g[j++] = 0;
        if (j == g.size()) break;
        ++g[j];
    }
    std::vector<double> L(size_t(P) + 1);
    for (int k = 0; k <= P; ++k)
        L[size_t(k)] = double(std::log10(sum[size_t(k)])) - std::log10(choose(P, k));
    return L;
}

struct Pass {
    std::vector<double> L;  // the whole L(k) and the prefix the pass computed
    int K = 0, mle = 0, map = 0;
    AlleleCount result;
};

// L(0..2n) of diploid samples from the same sum, grouped by samples: the sum over
// assignments with k copies is the coefficient of x^k in prod_j (L_j(0) + 2 L_j(1) x +
// L_j(2) x^2), multiplied out in log space with exact sums.
inline std::vector<double> diploidPolynomialLikelihoods(const std::vector<Biallelic>& samples) {
    const int P = 2 * int(samples.size());
    std::vector<double> m(size_t(P) + 1, -kInf), next(m.size(), -kInf);
    m[0] = 0;
    const double two = std::log10(2.0);
    for (size_t j = 0; j < samples.size(); ++j) {
        const std::vector<double>& g = samples[j].values;
        const int top = 2 * int(j + 1);
        for (int k = 0; k <= top; ++k)
        {
            const double t[3] = {m[size_t(k)] + g[0],
                                 k >= 1 ? two + m[size_t(k) - 1] + g[1] : -kInf,
                                 k >= 2 ? m[size_t(k) - 2] + g[2] : -kInf};
            const double top3 = std::max(t[0], std::max(t[1], t[2]));
            long double sum = 0;  // terms 10^-30 below the largest change nothing here
            for (double x : t)
                if (x - top3 > -30) sum += std::pow(10.0L, (long double)(x - top3));
            next[size_t(k)] = top3 == -kInf ? -kInf : top3 + double(std::log10(sum));
        }
        m.swap(next);
    }
    const long double log10e = 1 / std::log(10.0L);
    for (int k = 0; k <= P; ++k)
        m[size_t(k)] -= double((std::lgamma(P + 1.0L) - std::lgamma(k + 1.0L) -
                                std::lgamma(P - k + 1.0L)) * log10e);
    return m;
}

// The pass over k with its stop, given the whole L(0..P).
inline Pass passOver(std::vector<double> L, const std::vector<double>& priors) {
    Pass p;
    p.L = std::move(L);
    double best = -kInf, bestPost = -kInf;
    for (int k = 0; k < int(p.L.size()); ++k) {
        p.K = k;
        if (k == 0 || p.L[size_t(k)] > best) best = p.L[size_t(k)], p.mle = k;
        if (k == 0 || p.L[size_t(k)] + priors[size_t(k)] > bestPost)
            bestPost = p.L[size_t(k)] + priors[size_t(k)], p.map = k;
        if (p.L[size_t(k)] < best - 6) break;
    }
    AlleleCount& r = p.result;
    r.log10LikelihoodAC0 = p.L[0];
    r.log10LikelihoodACgt0 =
        p.K == 0 ? -1000000.0 : log10Sum(std::vector<double>(p.L.begin() + 1, p.L.begin() + p.K + 1));
    r.log10PriorAC0 = priors[0];
    r.log10PriorACgt0 = log10Sum(std::vector<double>(priors.begin() + 1, priors.end()));
    r.log10PosteriorAC0 = r.log10PriorAC0 + r.log10LikelihoodAC0;
    r.log10PosteriorACgt0 = r.log10PriorACgt0 + r.log10LikelihoodACgt0;
    normalize(r.log10LikelihoodAC0, r.log10LikelihoodACgt0);
    normalize(r.log10PosteriorAC0, r.log10PosteriorACgt0);
    r.mleCounts = {p.mle};
    r.log10PAltAbsent = {p.map > 0 ? -1000000.0 : 0.0};
    return p;
}

inline Pass biallelic(const std::vector<Biallelic>& samples, const std::vector<double>& priors) {
    return passOver(bruteLikelihoods(samples), priors);
}

inline bool informative(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return !v.empty() && s < -0.1;
}

// Copies per allele of every genotype of a ploidy over n alleles, in VCF order: the sorted
// allele lists ordered from their highest allele down.
inline std::vector<std::vector<int>> genotypes(int ploidy, int n) {
    std::vector<std::vector<int>> lists;
    std::vector<int> cur;
    auto rec = [&](auto&& self, int lowest) -> void {
        if (int(cur.size()) == ploidy) {
            lists.push_back(cur);
            return;
        }
        for (int a = lowest; a < n; ++a) {
            cur.push_back(a);
            self(self, a);
            cur.pop_back();
        }
    };
    rec(rec, 0);
    std::sort(lists.begin(), lists.end(), [](std::vector<int> x, std::vector<int> y) {
        std::reverse(x.begin(), x.end());
        std::reverse(y.begin(), y.end());
        return x < y;
    });
    std::vector<std::vector<int>> out;
    for (const auto& l : lists) {
        std::vector<int> c(size_t(n), 0);
        for (int a : l) ++c[size_t(a)];
        out.push_back(c);
    }
    return out;
}

inline void roundTenths(std::vector<double>& v) {
    double m = -kInf;
    for (double x : v) m = std::max(m, x);
    if (m == -kInf) {
        std::fill(v.begin(), v.end(), 0.0);
        return;
    }
    for (double& x : v) x = std::round(-10.0 * (x - m)) * -0.1;
}

// One sample's likelihoods by copies of `allele` (0: non-reference copies); diploid sites sum
// exactly, any-ploidy sites pairwise with the shared table in VCF order.
inline std::vector<double> reduce(const std::vector<double>& gl, int ploidy, int n, int allele,
                                  bool exact) {
    const auto gts = genotypes(ploidy, n);
    std::vector<std::vector<double>> by(size_t(ploidy) + 1);
    std::vector<double> out(size_t(ploidy) + 1, -kInf);
    for (size_t g = 0; g < gts.size(); ++g) {
        const int m = allele == 0 ? ploidy - gts[g][0] : gts[g][size_t(allele)];
        by[size_t(m)].push_back(gl[g]);
        out[size_t(m)] = approxLog10SumLog10(out[size_t(m)], gl[g]);
    }
    if (exact)
        for (int m = 0; m <= ploidy; ++m) out[size_t(m)] = log10Sum(by[size_t(m)]);
    roundTenths(out);
    return out;
}

struct MultiResult {
    AlleleCount result;
    std::vector<double> keys;  // per alternate, the sort key
    int numAlts = 0;
    // Per alternate: log10PAltAbsent for every rank it could take (equal keys within tol).
    std::vector<std::vector<double>> absentByRank;
};

// Several alternates (or one, when the site goes straight to the core).
inline MultiResult site(int alts, const std::vector<SampleLikelihoods>& samples,
                        const std::vector<double>& priors, bool diploid) {
    MultiResult out;
    const int n = alts + 1;
    if (alts == 1) {
        std::vector<Biallelic> used;
        for (const auto& s : samples)
            if (informative(s.values)) used.push_back({s.ploidy, s.values});
        out.result = biallelic(used, priors).result;
        return out;
    }
    std::vector<double> lik0(size_t(alts), 0.0), likgt0(size_t(alts), 0.0);
    std::vector<int> mle(size_t(alts), 0);
    for (int a = 1; a <= alts; ++a) {
        std::vector<Biallelic> used;
        for (const auto& s : samples) {
            if (!informative(s.values)) continue;
            std::vector<double> r = reduce(s.values, s.ploidy, n, a, diploid);
            if (!diploid && !informative(r)) continue;
            used.push_back({s.ploidy, r});
        }
        Pass p = biallelic(used, priors);
        mle[size_t(a) - 1] = p.mle;
        lik0[size_t(a) - 1] = p.result.log10LikelihoodAC0;
        likgt0[size_t(a) - 1] = p.result.log10LikelihoodACgt0;
        out.keys.push_back(-p.result.log10PosteriorACgt0);
    }
    const double p1 = log10Sum(std::vector<double>(priors.begin() + 1, priors.end()));
    out.absentByRank.assign(size_t(alts), {});
    for (int a = 0; a < alts; ++a)
        for (int rank = 1; rank <= alts; ++rank) {
            double pr0 = std::log10(1 - std::pow(10.0, rank * p1)), pr1 = rank * p1;
            normalize(pr0, pr1);
            double q0 = pr0 + lik0[size_t(a)], q1 = pr1 + likgt0[size_t(a)];
            normalize(q0, q1);
            out.absentByRank[size_t(a)].push_back(q0);
        }
    std::vector<Biallelic> used;
    for (const auto& s : samples) {
        if (s.values.empty()) continue;
        if (!informative(s.values)) {
            if (diploid) used.push_back({s.ploidy, std::vector<double>(size_t(s.ploidy) + 1, 0.0)});
            continue;
        }
        std::vector<double> r = reduce(s.values, s.ploidy, n, 0, diploid);
        if (!diploid && !informative(r)) continue;
        used.push_back({s.ploidy, r});
    }
    out.result = biallelic(used, priors).result;
    out.result.mleCounts = mle;
    out.numAlts = alts;
    return out;
}

}  // namespace acref
