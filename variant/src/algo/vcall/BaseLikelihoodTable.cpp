/*
 * Builds the per-run lookup rows of log10 genotype likelihoods. observation turns a quality and
 * base into four probabilities, fillRow mixes them over template bases and averages over a
 * genotype's allele copies, and build writes one row per single observation and, at ploidy 2, one
 * row per ordered pair of mate observations. All rows live in one 16-byte-aligned block of stride
 * doubles each, single rows first (index qual * 4 + base) and pair rows after them. single and
 * pair compute addresses into that block, so build must run before either is used.
 */
#include "algo/vcall/BaseLikelihoodTable.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "algo/vcall/GenotypeAlleleCounts.h"
#include "base/Log10Math.h"

namespace {

// Every byte starts at 4, so only the four upper-case letters get a base index.
constexpr std::array<uint8_t, 256> makeBaseIndexes() {
    std::array<uint8_t, 256> values{};
    for (int i = 0; i < 256; ++i) values[size_t(i)] = 4;
    values['A'] = 0;
    values['C'] = 1;
    values['G'] = 2;
    values['T'] = 3;
    return values;
}

// Probability of the observation under each true base: 1 - e for the base seen, e / 3 for
// the others. Quality 0 in a pair carries no information: 1 everywhere.
void observation(int qual, int base, bool neutralAtZero, double out[4]) {
    // e is the log10 error probability: quality 20 gives -2, so the seen base gets 0.99 and each
    // other base 0.01 / 3.
    const double e = -qual / 10.0;
    for (int a = 0; a < 4; ++a) {
        if (neutralAtZero && qual == 0) {
            out[a] = 1;
            continue;
        }
        const double log10p = a == base ? std::log10(1 - pow10(e)) : e - std::log10(3.0);
        out[a] = pow10(log10p);
    }
}

}  // namespace

const std::array<uint8_t, 256> baseIndexTable = makeBaseIndexes();
const char baseLetters[4] = {'A', 'C', 'G', 'T'};

void BaseLikelihoodTable::FreeAligned::operator()(double* p) const { std::free(p); }

long long BaseLikelihoodTable::genotypeCount(int ploidy) {
    return GenotypeAlleleCounts::genotypeCount(ploidy, 4);
}

// Takes genotypes + 1 as the bound of the stride. The row count is 1024 single rows (256 qualities
// times 4 bases) plus, at ploidy 2, 256 * 256 * 4 * 4 pair rows.
double BaseLikelihoodTable::storageBytes(int ploidy) {
    const double g = double(genotypeCount(ploidy));
    const double rows = ploidy == 2 ? 1024.0 + 1048576.0 : 1024.0;
    return (g + 1) * rows * sizeof(double);
}

void BaseLikelihoodTable::build(int newPloidy, int newMinBaseQual, bool newCapQual) {
    ploidy = newPloidy;
    minBaseQual = newMinBaseQual;
    capQual = newCapQual;
    genotypes = int(genotypeCount(ploidy));
    // Rounds up to even: 35 genotypes (ploidy 4) give stride 36, while 10 (ploidy 2) stay 10.
    stride = (genotypes + 1) & ~1;
    const size_t rowCount = ploidy == 2 ? 1024 + 1048576 : 1024;
    const size_t bytes = rowCount * size_t(stride) * sizeof(double);
    // The old block is released before the new one is allocated, so the two are never held at
    // once.
    rows_.reset();
    // aligned_alloc needs a size that is a multiple of the alignment, hence the round-up to 16.
    void* block = std::aligned_alloc(16, (bytes + 15) & ~size_t(15));
    if (!block) throw std::bad_alloc();
    rows_.reset(static_cast<double*>(block));
    // Zeroing leaves the padding entries past genotypes at 0.
    std::memset(block, 0, bytes);

    // Copies of each base per genotype, in genotype order.
    std::vector<double> copies;
    // next() walks the genotypes in the same order as the row entries g, and four counts are
    // recorded for each.
    GenotypeAlleleCounts genotype(3, ploidy);
    do {
        for (int a = 0; a < 4; ++a) copies.push_back(genotype.counts[size_t(a)]);
    } while (genotype.next());

    // A template base differs from the sample's allele with probability 1e-4 (ploidy 2).
    double templ[4][4];
    for (int a = 0; a < 4; ++a)
        for (int t = 0; t < 4; ++t)
            templ[a][t] = ploidy == 2 ? (a == t ? 1 - 1e-4 : 1e-4 / 3) : (a == t ? 1 : 0);
    const double log10Ploidy = std::log10(double(ploidy));

    // p[a] is the probability of the observation given sample allele a, summed over the template
    // base. A pair multiplies both observations under the same template base.
    auto fillRow = [&](double* row, const double obs1[4], const double* obs2) {
        double p[4];
        for (int a = 0; a < 4; ++a) {
            double sum = 0;
            for (int t = 0; t < 4; ++t)
                sum += templ[a][t] * (obs2 ? obs1[t] * obs2[t] : obs1[t]);
            p[a] = sum;
        }
        for (int g = 0; g < genotypes; ++g) {
            const double* n = &copies[size_t(g) * 4];
            // Averages over the ploidy copies: a heterozygous A/C diploid (counts 1,1,0,0) gets
            // log10((p[A] + p[C]) / 2).
            row[g] = std::log10(n[0] * p[0] + n[1] * p[1] + n[2] * p[2] + n[3] * p[3]) -
                     log10Ploidy;
        }
    };

    std::vector<std::array<double, 4>> singleObs(1024), pairObs(1024);
    for (int q = 0; q < 256; ++q)
        for (int b = 0; b < 4; ++b) {
            observation(q, b, false, singleObs[size_t(q * 4 + b)].data());
            // Pair rows use the neutral form, so a quality-0 mate leaves its partner's observation
            // unchanged.
            observation(q, b, true, pairObs[size_t(q * 4 + b)].data());
        }
    // single returns a const pointer into the block that build owns, hence the const_cast.
    for (int q = 0; q < 256; ++q)
        for (int b = 0; b < 4; ++b)
            fillRow(const_cast<double*>(single(q, b)), singleObs[size_t(q * 4 + b)].data(),
                    nullptr);
    // Ploidies other than 2 have no pair rows.
    if (ploidy != 2) return;
    // The two observations play the same part, so a row equals its mirror exactly.
    for (int first = 0; first < 1024; ++first)
        for (int second = first; second < 1024; ++second) {
            // first and second are the q * 4 + b indexes of the two observations. Starting second
            // at first fills each unordered pair once.
            const int q1 = first / 4, b1 = first % 4, q2 = second / 4, b2 = second % 4;
            double* row = const_cast<double*>(pair(q1, q2, b1, b2));
            fillRow(row, pairObs[size_t(first)].data(), pairObs[size_t(second)].data());
            if (second != first)
                std::memcpy(const_cast<double*>(pair(q2, q1, b2, b1)), row,
                            size_t(stride) * sizeof(double));
        }
}
