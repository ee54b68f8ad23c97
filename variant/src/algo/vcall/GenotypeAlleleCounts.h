// A genotype written as copies per allele (reference first), with its position in VCF
// genotype order. Stepping with next() walks every genotype of a ploidy in that order.
#pragma once

#include <vector>

struct GenotypeAlleleCounts {
    int index = -1;           // position in VCF genotype order, -1 for none
    int ploidy = 0;
    std::vector<int> counts;  // copies per allele, reference first

    // The first genotype (every copy on the reference) over alternates + 1 alleles; no
    // alleles at all for alternates = -1. The index is 0, or -1 for ploidy 0.
    GenotypeAlleleCounts(int alternates, int ploidy);

    // Sets the ploidy from the counts and the index from the copies.
    void recalc();

    // Moves to the next genotype in VCF order; false (unchanged) after the last one.
    bool next();

    // The number of genotypes of a ploidy over n alleles: C(ploidy + n - 1, n - 1).
    static long long genotypeCount(int ploidy, int alleles);
};
