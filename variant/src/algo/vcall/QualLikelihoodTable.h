// Per-quality log10 likelihoods of seeing the reference base under each genotype of one
// ploidy, precomputed so that pileups add rows instead of taking logarithms. A row holds
// ploidy + 1 entries indexed by the number of non-reference copies; a non-reference base
// reads the row backwards.
#pragma once

#include <cstddef>
#include <vector>

class QualLikelihoodTable {
public:
    // Rows for base qualities 0..255 plus row 256, the fixed error 10^-4.5.
    static constexpr int kRows = 257;

    explicit QualLikelihoodTable(int ploidy);

    int ploidy() const { return ploidy_; }
    // ploidy + 1 entries for quality q (0..256).
    const double* row(int q) const { return rows_.data() + size_t(q) * size_t(ploidy_ + 1); }

    // The pileup's rows (qualities 0..255): at least diploid, so a haploid sample still has a
    // heterozygous column for the activity test.
    int pileupPloidy() const { return pileupPloidy_; }
    const double* pileupRow(int q) const {
        return pileup_.data() + size_t(q) * size_t(pileupPloidy_ + 1);
    }

private:
    int ploidy_;
    int pileupPloidy_;
    std::vector<double> rows_;
    std::vector<double> pileup_;
};
