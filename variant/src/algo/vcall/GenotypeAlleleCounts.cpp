/*
 * Stores a genotype as a count per allele plus its index in the order that next() walks. recalc()
 * derives the index from the counts, for example counts {0,1,1} give C(1,1)+C(3,2)=4. next() moves
 * to the following genotype, for example {2,0,0}, {1,1,0}, {0,2,0}, {1,0,1}.
 */
#include "algo/vcall/GenotypeAlleleCounts.h"

#include <cassert>
#include <cstddef>

namespace {

// Multiplicative binomial; each step r*(n-k+i)/i divides exactly, for example choose(5,2): r=4,
// then 4*5/2=10.
long long choose(long long n, long long k) {
    if (k < 0 || n < k) return 0;
    if (k > n - k) k = n - k;
    long long r = 1;
    for (long long i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return r;
}

}  // namespace

GenotypeAlleleCounts::GenotypeAlleleCounts(int alternates, int ploidy_)
    : index(ploidy_ == 0 ? -1 : 0), ploidy(ploidy_) {
    if (alternates < 0) return;
    counts.assign(size_t(alternates) + 1, 0);
    counts[0] = ploidy_;
}

void GenotypeAlleleCounts::recalc() {
    ploidy = 0;
    for (int c : counts) ploidy += c;
    if (ploidy == 0) return;
    // With the alleles sorted a_1 <= ... <= a_P: index = sum over k of C(a_k + k - 1, k).
    long long sum = 0;
    int k = 0;
    for (int a = 0; a < int(counts.size()); ++a)
        for (int c = 0; c < counts[size_t(a)]; ++c) {
            ++k;
            sum += choose(a + k - 1, k);
        }
    assert(sum >= 0 && "index >= 0");
    index = int(sum);
}

bool GenotypeAlleleCounts::next() {
    const int n = int(counts.size());
    if (n < 2 || ploidy == 0) return false;
    if (counts[0] > 0) {
        --counts[0];
        ++counts[1];
        ++index;
        return true;
    }
    int i = 1;
    while (counts[size_t(i)] == 0) ++i;
    if (i == n - 1) return false;
    const int moved = counts[size_t(i)];
    counts[size_t(i)] = 0;
    ++counts[size_t(i) + 1];
    counts[0] = moved - 1;
    ++index;
    return true;
}

// Genotypes of a given ploidy over the given alleles, for example ploidy 2 with 3 alleles gives
// C(4,2)=6.
long long GenotypeAlleleCounts::genotypeCount(int ploidy, int alleles) {
    return choose(ploidy + alleles - 1, alleles - 1);
}
