/*
 * Computes InbreedingCoeff, AS_InbreedingCoeff and ExcessHet for a site from the genotype
 * likelihoods over the emitted alleles of each diploid called sample. annotate normalizes each
 * sample's likelihoods into posteriors. It sums them into expected reference-homozygous,
 * heterozygous and alternate-homozygous totals and into per-allele copy counts. It also rounds the
 * same posteriors into genotype counts for the exact test in excessHetPValue. The per-thread
 * static buffers carry no values from one site to the next, because each call resets them before
 * use.
 */
#include "algo/annotator/InbreedingAnnotator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "algo/annotator/ReadSupport.h"
#include "base/Log10Math.h"
#include "readdata/vcf/VCFRecord.h"

// The test works on the rarer homozygote: rare and common are the two allele counts and n is the
// sample count. Example: ref 1, het 2, homVar 1 gives rare = common = 4, n = 4 and mid = 16 / 7 =
// 2. The relative probabilities are 1/8, 1 and 1/3 at 0, 2 and 4 hets, so the result is (0.5 * 1 +
// 1/3) / (35/24) = 4/7.
double excessHetPValue(int refCount, int hetCount, int homVarCount) {
    const int64_t a = std::min(refCount, homVarCount), b = std::max(refCount, homVarCount);
    const int64_t h = hetCount;
    const int64_t rare = h + 2 * a, common = h + 2 * b, n = a + h + b;
    // With fewer than two rare alleles only one heterozygote count is possible, so the mid-p value
    // is one half.
    if (rare < 2) return 0.5;
    // mid approximates the most likely heterozygote count. It must share rare's parity, because
    // each homozygote of the rare allele takes two from the count.
    int64_t mid = rare * common / (2 * n - 1);
    if ((mid ^ rare) & 1) ++mid;
    // Probabilities of the heterozygote counts of rare's parity, relative to P(mid) = 1.
    std::vector<double> p(size_t(rare + 1), 0.0);
    p[size_t(mid)] = 1;
    // Walks outwards from mid using the ratio of neighbouring probabilities; each step of two hets
    // changes both homozygote counts by one.
    for (int64_t het = mid; het + 2 <= rare; het += 2)
        p[size_t(het + 2)] = p[size_t(het)] * double(rare - het) * double(common - het) /
                             (double(het + 2) * double(het + 1));
    for (int64_t het = mid; het >= 2; het -= 2)
        p[size_t(het - 2)] = p[size_t(het)] * double(het) * double(het - 1) /
                             (double(rare - het + 2) * double(common - het + 2));
    double all = 0, above = 0;
    for (int64_t het = 0; het <= rare; ++het) {
        all += p[size_t(het)];
        if (het > h) above += p[size_t(het)];
    }
    const double atH = h <= rare ? p[size_t(h)] : 0;
    return (0.5 * atH + above) / all;
}

void InbreedingAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
    if (c.variantTypes == 0) return;
    // Buffers reused by the thread from site to site.
    static thread_local std::vector<size_t> emitted;  // allele indices of the site
    static thread_local std::vector<double> het, hom, probs;
    emitted.clear();
    for (size_t a = 0; a <= altCount(c); ++a)
        if (isEmittedAllele(c, a)) emitted.push_back(a);
    const size_t m = emitted.size();
    het.assign(m, 0);
    hom.assign(m, 0);
    double refHomSum = 0, hetSum = 0, altHomSum = 0;
    int refCount = 0, hetCount = 0, homVarCount = 0, n = 0, ploidySum = 0;
    for (size_t s = 0; s < sampleCount(c); ++s) {
        if (!isCalled(c, s)) continue;
        ploidySum += samplePloidy(c, s);
        if (samplePloidy(c, s) != 2) continue;
        const std::vector<double>& values = (*c.sampleLikelihoods)[s].values;
        probs.clear();
        for (size_t j = 0; j < m; ++j)
            for (size_t k = 0; k <= j; ++k) {
                // This is the position of genotype k/j in the VCF likelihood order of all site
                // alleles. Genotypes beyond the given values get zero probability after
                // normalizing.
                const size_t at = emitted[j] * (emitted[j] + 1) / 2 + emitted[k];
                probs.push_back(at < values.size() ? values[at] : -INFINITY);
            }
        normalizeFromLog10(probs.data(), probs.data() + probs.size(), false);
        auto P = [&](size_t k, size_t j) { return probs[j * (j + 1) / 2 + k]; };  // k <= j
        ++n;
        // The called genotype g1/g2 as positions among the emitted alleles.
        int g[2] = {0, 0}, filled = 0;
        for (size_t j = 0; j < m && filled < 2; ++j)
            for (int copy = 0; copy < calledCopies(c, s, emitted[j]) && filled < 2; ++copy)
                g[filled++] = int(j);
        if (filled == 1) g[1] = g[0];
        // A genotype of two different alternates counts outright as homozygous variant.
        if (g[0] != g[1] && g[0] != 0) {
            ++homVarCount;
            altHomSum += 1;
        } else {
            // Any other call is scored against emitted position x: the second called allele, or
            // position 1 when that is position 0. Rounding gives each count 0 or 1 per sample, so
            // a sample whose three posteriors are all below 0.5 adds to none.
            const size_t x = g[1] == 0 ? 1 : size_t(g[1]);
            if (x < m) {
                refHomSum += P(0, 0);
                hetSum += P(0, x);
                altHomSum += P(x, x);
                refCount += int(std::round(P(0, 0)));
                hetCount += int(std::round(P(0, x)));
                homVarCount += int(std::round(P(x, x)));
            }
        }
        // Expected copies of each emitted allele: two per homozygote, and one to each side of a
        // heterozygote.
        for (size_t j = 0; j < m; ++j) {
            hom[j] += 2 * P(j, j);
            for (size_t k = 0; k < j; ++k) {
                het[j] += P(k, j);
                het[k] += P(k, j);
            }
        }
    }
    if (n >= 10) {
        // p is the expected frequency of emitted position 0, and f is one minus observed over
        // expected heterozygosity. A monomorphic site has p of 0 or 1, which makes the denominator
        // zero.
        const double p = (0.5 * hetSum + refHomSum) / (refHomSum + hetSum + altHomSum);
        const double f = 1 - hetSum / (2.0 * n * p * (1 - p));
        // VCFv4.2 cannot hold an infinite or undefined value: a monomorphic site gets none.
        if (std::isfinite(f)) setInfo(record, "InbreedingCoeff", "%.4f", f);
        if (hasInfo("AS_InbreedingCoeff")) {
            double total = 0;
            // With two emitted alleles the frequency denominator is the posterior copy total.
            // Otherwise it is the ploidy of all called samples, non-diploid ones included.
            if (m == 2)
                for (size_t a = 0; a < m; ++a) total += hom[a] + het[a];
            else
                total = ploidySum;
            for (size_t a = 1; a < m; ++a) {
                const double fa = (hom[a] + het[a]) / total;
                const double value = 1 - het[a] / (2.0 * n * fa * (1 - fa));
                if (std::isfinite(value))
                    setInfo(record, "AS_InbreedingCoeff", "%.4f", value);
                else
                    setInfo(record, "AS_InbreedingCoeff", ".");
            }
        }
    }
    if (n >= 1) {
        const double q = excessHetPValue(refCount, hetCount, homVarCount);
        // A p-value of 0 prints INT_MAX instead of infinity; q = 0.5 prints 3.0103.
        setInfo(record, "ExcessHet", "%.4f", q == 0 ? double(INT_MAX) : -10 * std::log10(q));
    }
}
