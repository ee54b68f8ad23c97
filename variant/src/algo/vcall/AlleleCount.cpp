// The exact cores walk k = 0, 1, ... total alternate copies over the samples with a few rows
// of per-sample partial likelihoods, so scratch is sized by the sample count once per call
// and a site whose likelihood falls off quickly costs only a few rows.
#include "algo/vcall/AlleleCount.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <memory>

#include "algo/vcall/AlleleCountPass.h"
#include "algo/vcall/GenotypeAlleleCounts.h"
#include "base/Log10Math.h"

using namespace allele_count;

namespace {

const double kLog10Two = std::log10(2.0);
// The EM loop of the multinomial model converges in a few dozen rounds; the cap only ends
// inputs that never settle.
constexpr int kMaxEmRounds = 10000;
// Ploidies up to this are reduced with scratch on the stack; higher ones are summed pairwise.
constexpr int kMaxReducedPloidy = 16;

void checkPriors(const std::vector<double>& log10Priors, int numChr) {
    assert((int)log10Priors.size() >= numChr + 1 && "(int)log10Priors.size() >= numChr+1");
    (void)log10Priors;
    (void)numChr;
}

// log10(i) for i up to twice the sample count and, per sample count j, the denominator
// log10(2j) + log10(2j - 1): kept per thread and only grown, so the diploid core reads them
// without calls or bound checks.
struct DiploidTables {
    std::vector<double> lg;
    std::vector<double> den;
};

const DiploidTables& diploidTables(int n) {
    static thread_local DiploidTables t;
    const size_t need = 2 * size_t(n) + 2;
    if (t.lg.size() < need) {
        for (size_t i = t.lg.size(); i < need; ++i) t.lg.push_back(cachedLog10(int(i)));
        t.den.assign(size_t(n) + 1, 0.0);
        for (size_t j = 1; j <= size_t(n); ++j) t.den[j] = t.lg[2 * j] + t.lg[2 * j - 1];
    }
    return t;
}

// The diploid core over n used samples, three values each (0/0, 0/1, 1/1) in g. Rows k are
// computed in blocks: L_j(k) needs only column j - 1 of rows k, k - 1 and k - 2, so the rows
// of a block advance together over j as independent chains. Rows past the stop are computed
// but never looked at.
}  // namespace

void allele_count::diploidLogCore(const double* g, int n, const std::vector<double>& priors,
                                  AlleleCount& r) {
    constexpr int kBlock = 8;
    constexpr int kRing = kBlock + 2;
    const int numChr = 2 * n;
    checkPriors(priors, numChr);
    const DiploidTables& tables = diploidTables(n);
    const double* lg = tables.lg.data();  // lg[0] = -infinity
    const double* den = tables.den.data();
    // Ring of rows: row(k)[j] = L_j(k); row(-1) stays -infinity. Kept per thread: sites
    // come one after another with the same sample count.
    static thread_local std::vector<double> rows;
    rows.assign(kRing * size_t(n + 1), kNegInf);
    auto row = [&](int k) { return rows.data() + size_t((k + kRing) % kRing) * size_t(n + 1); };
    CountPass pass(priors);
    pass.likelihoods.reserve(size_t(numChr) + 1);

    double* first = row(0);
    first[0] = 0;
    for (int j = 1; j <= n; ++j) first[j] = first[j - 1] + g[3 * (j - 1)];
    bool stop = pass.add(0, first[n]);
    for (int kb = 1; kb <= numChr && !stop; kb += kBlock) {
        const int rowsInBlock = std::min(kBlock, numChr - kb + 1);
        double* cur[kBlock];
        const double* prev1[kBlock];
        const double* prev2[kBlock];
        double lgKK1[kBlock], lg2K[kBlock];
        // Fewer than k/2 samples cannot hold k copies.
        const int jStart = (kb + 1) / 2;
        for (int b = 0; b < rowsInBlock; ++b) {
            const int k = kb + b;
            cur[b] = row(k);
            prev1[b] = row(k - 1);
            prev2[b] = row(k - 2);
            lgKK1[b] = lg[k] + lg[k - 1];
            lg2K[b] = kLog10Two + lg[k];
            cur[b][jStart - 1] = kNegInf;
        }
        for (int j = jStart; j <= n; ++j) {
            const double* gj = g + 3 * (j - 1);
            for (int b = 0; b < rowsInBlock; ++b) {
                const int free = 2 * j - (kb + b);  // chromosomes left on REF
                double v;
                if (free >= 1) {  // lg[0] removes the 0/0 term at free = 1
                    const double aa = lg[free] + lg[free - 1] + cur[b][j - 1] + gj[0];
                    const double ab = lg2K[b] + lg[free] + prev1[b][j - 1] + gj[1];
                    const double bb = lgKK1[b] + prev2[b][j - 1] + gj[2];
                    v = approxLog10SumLog10(aa, approxLog10SumLog10(ab, bb)) - den[j];
                } else if (free == 0) {  // every copy on ALT
                    v = lgKK1[b] + prev2[b][j - 1] + gj[2] - den[j];
                } else {
                    v = kNegInf;
                }
                cur[b][j] = v;
            }
        }
        for (int b = 0; b < rowsInBlock && !stop; ++b) stop = pass.add(kb + b, cur[b][n]);
    }
    pass.finish(r);
}

namespace {

// The linear-space core where it stays exact, else the log-space one.
void diploidCore(const double* g, int n, const std::vector<double>& priors, AlleleCount& r) {
    if (!diploidLinearCore(g, n, priors, r)) diploidLogCore(g, n, priors, r);
}

// The any-ploidy core: values[off[j] .. off[j] + ploidy[j]] are sample j's likelihoods of
// 0..ploidy alternate copies.
void omniploidCore(const std::vector<double>& values, const std::vector<int>& allPloidy,
                   const std::vector<size_t>& allOffset, const std::vector<double>& priors,
                   AlleleCount& r) {
    const int all = int(allPloidy.size());
    int numChr = 0, maxPloidy = 0;
    // Samples that carry no information are left out (rounding can flatten a reduced one).
    std::vector<int> ploidy;
    std::vector<size_t> offset;
    for (int j = 0; j < all; ++j) {
        const double* v = values.data() + allOffset[size_t(j)];
        double sum = 0;
        for (int m = 0; m <= allPloidy[size_t(j)]; ++m) sum += v[m];
        if (!(sum < -0.1)) continue;
        ploidy.push_back(allPloidy[size_t(j)]);
        offset.push_back(allOffset[size_t(j)]);
        numChr += ploidy.back();
        maxPloidy = std::max(maxPloidy, ploidy.back());
    }
    const int n = int(ploidy.size());
    checkPriors(priors, numChr);
    const int ring = maxPloidy + 1;
    // rows[(k % ring)][j] = L_j(k).
    std::vector<double> rows(size_t(ring) * size_t(n + 1));
    auto row = [&](int k) { return rows.data() + size_t(k % ring) * size_t(n + 1); };
    std::vector<int> before(size_t(n) + 1, 0);  // P_j
    for (int j = 1; j <= n; ++j) before[size_t(j)] = before[size_t(j) - 1] + ploidy[size_t(j) - 1];

    CountPass pass(priors);
    double* cur = row(0);
    cur[0] = 0;
    for (int j = 1; j <= n; ++j) cur[j] = cur[j - 1] + values[offset[size_t(j) - 1]];
    bool stop = pass.add(0, cur[n]);
    for (int k = 1; k <= numChr && !stop; ++k) {
        cur = row(k);
        cur[0] = kNegInf;
        for (int j = 1; j <= n; ++j) {
            const int pj = ploidy[size_t(j) - 1];
            const int Pj = before[size_t(j)];
            const int lo = std::max(0, k - before[size_t(j) - 1]);
            const int hi = std::min(pj, k);
            const double* gj = values.data() + offset[size_t(j) - 1];
            double sum = kNegInf;
            for (int m = lo; m <= hi; ++m)
                sum = approxLog10SumLog10(sum, row(k - m)[j - 1] + gj[m] +
                                                   log10BinomialCoefficient(k, m) +
                                                   log10BinomialCoefficient(Pj - k, pj - m));
            cur[j] = lo <= hi ? sum - log10BinomialCoefficient(Pj, pj) : kNegInf;
        }
        stop = pass.add(k, cur[n]);
    }
    pass.finish(r);
}

// Copies of allele a in each genotype of one ploidy, flattened genotype by genotype.
struct GenotypeTable {
    int alleles = 0;
    std::vector<int> counts;  // alleles values per genotype

    GenotypeTable(int ploidy, int n) : alleles(n) {
        GenotypeAlleleCounts gt(n - 1, ploidy);
        do counts.insert(counts.end(), gt.counts.begin(), gt.counts.end());
        while (gt.next());
    }
    size_t size() const { return counts.size() / size_t(alleles); }
    int copies(size_t genotype, int allele) const {
        return counts[genotype * size_t(alleles) + size_t(allele)];
    }
};

// Genotype tables by ploidy, built on first use within one call.
class GenotypeTables {
public:
    explicit GenotypeTables(int alleles) : alleles_(alleles) {}
    const GenotypeTable& get(int ploidy) {
        if (size_t(ploidy) >= tables_.size()) tables_.resize(size_t(ploidy) + 1);
        std::unique_ptr<GenotypeTable>& t = tables_[size_t(ploidy)];
        if (!t) t = std::make_unique<GenotypeTable>(ploidy, alleles_);
        return *t;
    }

private:
    int alleles_;
    std::vector<std::unique_ptr<GenotypeTable>> tables_;
};

// The samples of one biallelic pass, flattened: ploidy + 1 values each.
struct ReducedSamples {
    std::vector<double> values;
    std::vector<int> ploidy;
    std::vector<size_t> offset;
    void clear() {
        values.clear();
        ploidy.clear();
        offset.clear();
    }
};

// One sample's likelihoods reduced to ploidy + 1 values by the copies of `allele` (0: by
// non-reference copies), then rounded to tenths. Exact sums use the sample's likelihoods
// scaled once to powers of ten below its best (linear, best); a class of one genotype keeps
// its value and a class whose scaled sum underflows is summed in log space.
void reduceSample(const std::vector<double>& values, const double* linear, double best,
                  const GenotypeTable& table, int ploidy, int allele, double* out) {
    assert(values.size() == table.size() && "genotype likelihood count");
    double sums[kMaxReducedPloidy + 1];
    int members[kMaxReducedPloidy + 1];
    int last[kMaxReducedPloidy + 1];
    const bool exact = linear != nullptr && ploidy <= kMaxReducedPloidy;
    if (exact) {
        std::fill(sums, sums + ploidy + 1, 0.0);
        std::fill(members, members + ploidy + 1, 0);
    } else {
        std::fill(out, out + ploidy + 1, kNegInf);
    }
    for (size_t gt = 0; gt < table.size(); ++gt) {
        const int m = allele == 0 ? ploidy - table.copies(gt, 0) : table.copies(gt, allele);
        if (exact) {
            sums[m] += linear[gt];
            ++members[m];
            last[m] = int(gt);
        } else {
            out[m] = approxLog10SumLog10(out[m], values[gt]);
        }
    }
    if (exact) {
        for (int m = 0; m <= ploidy; ++m) {
            if (members[m] == 0) {
                out[m] = kNegInf;
            } else if (members[m] == 1) {
                out[m] = values[size_t(last[m])];
            } else if (sums[m] > 0) {
                out[m] = best + std::log10(sums[m]);
            } else {
                std::vector<double> cls;
                for (size_t gt = 0; gt < table.size(); ++gt)
                    if ((allele == 0 ? ploidy - table.copies(gt, 0)
                                     : table.copies(gt, allele)) == m)
                        cls.push_back(values[gt]);
                out[m] = sumAll(cls.data(), cls.data() + cls.size());
            }
        }
    }
    roundToTenths(out, out + ploidy + 1);
}

// Several alternates: one biallelic pass per alternate over the informative samples, priors
// by rank of the alternates' posteriors of presence, then REF against all alternates.
// keepFlatSamples: non-informative samples count as all-zero at the site level (the diploid
// core keeps them; the any-ploidy core drops them anyway).
template <typename Core>
void multiAllelic(int alts, const std::vector<SampleLikelihoods>& samples,
                  const std::vector<double>& priors, bool exactReduce, bool keepFlatSamples,
                  AlleleCount& result, Core core) {
    struct PerAlt {
        int alt;
        double key;
        double likelihoodAC0, likelihoodACgt0;
    };
    GenotypeTables tables(alts + 1);
    // Per sample, once: whether it is informative and, for exact sums, its likelihoods as
    // powers of ten below its best.
    std::vector<char> informative(samples.size());
    std::vector<size_t> linearAt(samples.size(), 0);
    std::vector<double> best(samples.size(), 0.0), linear;
    size_t values = 0;
    for (const SampleLikelihoods& s : samples) values += s.values.size();
    if (exactReduce) linear.reserve(values);
    for (size_t i = 0; i < samples.size(); ++i) {
        const std::vector<double>& v = samples[i].values;
        informative[i] = isInformative(v);
        if (!exactReduce || !informative[i]) continue;
        best[i] = *std::max_element(v.begin(), v.end());
        linearAt[i] = linear.size();
        for (double x : v) linear.push_back(pow10Tenths(x - best[i]));
    }
    ReducedSamples reduced;
    reduced.values.reserve(3 * samples.size());
    reduced.offset.reserve(samples.size());
    reduced.ploidy.reserve(samples.size());
    AlleleCount sub;
    auto pass = [&](int allele) {
        reduced.clear();
        for (size_t i = 0; i < samples.size(); ++i) {
            const SampleLikelihoods& s = samples[i];
            if (s.values.empty()) continue;
            if (!informative[i] && (allele > 0 || !keepFlatSamples)) continue;
            reduced.offset.push_back(reduced.values.size());
            reduced.ploidy.push_back(s.ploidy);
            reduced.values.resize(reduced.values.size() + size_t(s.ploidy) + 1, 0.0);
            if (informative[i])
                reduceSample(s.values, exactReduce ? linear.data() + linearAt[i] : nullptr,
                             best[i], tables.get(s.ploidy), s.ploidy, allele,
                             reduced.values.data() + reduced.offset.back());
        }
        core(reduced, sub);
    };

    std::vector<PerAlt> perAlt;
    std::vector<int> mle(size_t(alts), 0);
    for (int a = 1; a <= alts; ++a) {
        pass(a);
        mle[size_t(a) - 1] = sub.mleCounts[0];
        perAlt.push_back({a, -sub.log10PosteriorACgt0, sub.log10LikelihoodAC0,
                          sub.log10LikelihoodACgt0});
    }
    const double p1 = sumAll(priors.data() + 1, priors.data() + priors.size());
    // Equal keys keep ALT order, so the result depends on nothing but the inputs.
    std::stable_sort(perAlt.begin(), perAlt.end(),
                     [](const PerAlt& x, const PerAlt& y) { return x.key < y.key; });
    std::vector<double> absent(size_t(alts), 0.0);
    for (size_t i = 0; i < perAlt.size(); ++i) {
        const double ip1 = double(i + 1) * p1;
        double prior0 = std::log10(1.0 - pow10(ip1)), prior1 = ip1;
        normalizePair(prior0, prior1);
        double post0 = prior0 + perAlt[i].likelihoodAC0;
        double post1 = prior1 + perAlt[i].likelihoodACgt0;
        normalizePair(post0, post1);
        absent[size_t(perAlt[i].alt) - 1] = post0;
    }
    pass(0);  // the site level gives the six doubles; the lists stay per alternate
    result = std::move(sub);
    result.mleCounts = std::move(mle);
    result.log10PAltAbsent = std::move(absent);
}

}  // namespace

bool isInformative(const std::vector<double>& values) {
    if (values.empty()) return false;
    double sum = 0;
    for (double v : values) sum += v;
    return sum < -0.1;
}

void roundToTenths(double* begin, double* end) {
    if (begin == end) return;
    const double best = *std::max_element(begin, end);
    if (best == kNegInf || std::isnan(best)) {
        std::fill(begin, end, 0.0);
        return;
    }
    for (double* p = begin; p != end; ++p) *p = std::round(-10.0 * (*p - best)) * -0.1;
}

void AlleleCount::biallelic_diploid_compute(const std::vector<SampleLikelihoods>& samples,
                                            const std::vector<double>& log10Priors,
                                            AlleleCount& result, bool skipNonInformative) {
    result.mleCounts.clear();
    result.log10PAltAbsent.clear();
    std::vector<double> g;
    g.reserve(3 * samples.size());
    for (const SampleLikelihoods& s : samples) {
        if (s.values.empty() || (skipNonInformative && !isInformative(s.values))) continue;
        assert(s.values.size() == 3 && "(int)gl.size() == 3");
        g.insert(g.end(), s.values.begin(), s.values.begin() + 3);
    }
    diploidCore(g.data(), int(g.size() / 3), log10Priors, result);
}

void AlleleCount::biallelic_omniploid_compute(const std::vector<SampleLikelihoods>& samples,
                                              const std::vector<double>& log10Priors,
                                              AlleleCount& result) {
    result.mleCounts.clear();
    result.log10PAltAbsent.clear();
    std::vector<double> values;
    std::vector<int> ploidy;
    std::vector<size_t> offset;
    for (const SampleLikelihoods& s : samples) {
        if (!isInformative(s.values)) continue;
        assert((int)s.values.size() == s.ploidy + 1 && "(int)gl.size() == ploidy+1");
        offset.push_back(values.size());
        ploidy.push_back(s.ploidy);
        values.insert(values.end(), s.values.begin(), s.values.end());
    }
    omniploidCore(values, ploidy, offset, log10Priors, result);
}

void AlleleCount::compute(int alts, const std::vector<SampleLikelihoods>& samples,
                          const std::vector<double>& log10Priors, AlleleCount& result) {
    result.mleCounts.clear();
    result.log10PAltAbsent.clear();
    assert(alts >= 1 && "alts == 1");
    if (alts == 1) {
        biallelic_diploid_compute(samples, log10Priors, result, true);
        return;
    }
    multiAllelic(alts, samples, log10Priors, true, true, result,
                 [&](const ReducedSamples& r, AlleleCount& sub) {
                     diploidCore(r.values.data(), int(r.ploidy.size()), log10Priors, sub);
                 });
}

void AlleleCount::computeOmniploid(int alts, const std::vector<SampleLikelihoods>& samples,
                                   const std::vector<double>& log10Priors,
                                   AlleleCount& result) {
    result.mleCounts.clear();
    result.log10PAltAbsent.clear();
    assert(alts >= 1 && "alts == 1");
    if (alts == 1) {
        biallelic_omniploid_compute(samples, log10Priors, result);
        return;
    }
    multiAllelic(alts, samples, log10Priors, false, false, result,
                 [&](const ReducedSamples& r, AlleleCount& sub) {
                     omniploidCore(r.values, r.ploidy, r.offset, log10Priors, sub);
                 });
}

void AlleleCount::log10GenotypePosteriors(std::vector<double>& out,
                                          const std::vector<double>& log10Freqs,
                                          const std::vector<double>& likelihoods, int ploidy,
                                          const std::vector<int>& counts) {
    out.clear();
    if (ploidy < 1) return;
    const size_t n = log10Freqs.size();
    const size_t genotypes = counts.size() / n;
    out.resize(genotypes);
    const double base = log10Factorial(ploidy);
    for (size_t gt = 0; gt < genotypes; ++gt) {
        double v = base + likelihoods[gt];
        const int* c = counts.data() + gt * n;
        for (size_t a = 0; a < n; ++a)
            if (c[a] > 0) v += c[a] * log10Freqs[a] - log10Factorial(c[a]);
        out[gt] = v;
    }
    normalizeFromLog10(out.data(), out.data() + out.size(), true);
}

void AlleleCount::computeMultinomial(int alts, const std::vector<SampleLikelihoods>& samples,
                                     const std::vector<double>& alphas, AlleleCount& result) {
    result.mleCounts.clear();
    result.log10PAltAbsent.clear();
    const int n = alts + 1;
    GenotypeTables tables(n);
    std::vector<double> freqs(size_t(n), -cachedLog10(n));
    std::vector<double> effective(size_t(n), 0.0);
    std::vector<double> acc(size_t(n), 0.0), alpha(size_t(n), 0.0);
    std::vector<double> posteriors;
    for (int round = 0; round < kMaxEmRounds; ++round) {
        std::fill(acc.begin(), acc.end(), kNegInf);
        for (const SampleLikelihoods& s : samples) {
            if (s.values.empty()) continue;
            const GenotypeTable& table = tables.get(s.ploidy);
            assert(s.values.size() == table.size() && "genotype likelihood count");
            log10GenotypePosteriors(posteriors, freqs, s.values, s.ploidy, table.counts);
            for (size_t gt = 0; gt < posteriors.size(); ++gt)
                for (int a = 0; a < n; ++a) {
                    const int c = table.copies(gt, a);
                    if (c > 0)
                        acc[size_t(a)] =
                            approxLog10SumLog10(acc[size_t(a)], posteriors[gt] + cachedLog10(c));
                }
        }
        double d = 0;
        for (int a = 0; a < n; ++a) {
            const double e = pow10(acc[size_t(a)]);
            d = std::max(d, std::fabs(effective[size_t(a)] - e));
            if (std::isnan(e)) d = e;
            effective[size_t(a)] = e;
        }
        double total = 0;
        for (int a = 0; a < n; ++a) {
            alpha[size_t(a)] = effective[size_t(a)] + alphas[size_t(a)];
            total += alpha[size_t(a)];
        }
        for (int a = 0; a < n; ++a) freqs[size_t(a)] = std::log10(alpha[size_t(a)]) - std::log10(total);
        // A NaN difference (likelihoods that are NaN or all -infinity) ends the loop too.
        if (!(d > 0.1)) break;
    }
    for (int a = 1; a < n; ++a) {
        const double e = effective[size_t(a)];
        result.mleCounts.push_back(std::isfinite(e) ? int(std::round(e)) : 0);
    }

    double noVariant = 0;
    std::vector<double> carrying;
    std::vector<double> absent(size_t(alts), 0.0);
    for (const SampleLikelihoods& s : samples) {
        if (s.values.empty()) continue;
        const GenotypeTable& table = tables.get(s.ploidy);
        log10GenotypePosteriors(posteriors, freqs, s.values, s.ploidy, table.counts);
        if (posteriors.empty()) continue;
        noVariant += posteriors[0];
        for (int a = 1; a < n; ++a) {
            // Summed exactly: log10(1 - 10^x) magnifies any error of x near 0.
            carrying.clear();
            for (size_t gt = 0; gt < posteriors.size(); ++gt)
                if (table.copies(gt, a) > 0) carrying.push_back(posteriors[gt]);
            const double x = sumAll(carrying.data(), carrying.data() + carrying.size());
            absent[size_t(a) - 1] += x >= 0 ? kNegInf : std::log10(1.0 - pow10(x));
        }
    }
    result.log10PAltAbsent = std::move(absent);
    result.log10LikelihoodAC0 = noVariant;
    result.log10LikelihoodACgt0 = std::log10(1.0 - pow10(noVariant));
    result.log10PriorAC0 = result.log10PriorACgt0 = -1e-10;
    result.log10PosteriorAC0 = result.log10LikelihoodAC0 + result.log10PriorAC0;
    result.log10PosteriorACgt0 = result.log10LikelihoodACgt0 + result.log10PriorACgt0;
    normalizePair(result.log10LikelihoodAC0, result.log10LikelihoodACgt0);
    normalizePair(result.log10PosteriorAC0, result.log10PosteriorACgt0);
}
