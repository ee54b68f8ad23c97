// Per-base log10 genotype likelihoods of the pileup genotyper, computed once per run: one row
// over the genotypes of the four bases for each base quality and observed base, and (ploidy 2)
// one row for each pair of observations by the two overlapping mates of a fragment, which
// share one template base. Engines only look rows up and add them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

// 'A' 0, 'C' 1, 'G' 2, 'T' 3; any other byte (lower case included) 4.
extern const std::array<uint8_t, 256> baseIndexTable;
// The letter of each base index; one-base alleles point into it.
extern const char baseLetters[4];

class BaseLikelihoodTable {
public:
    // Rows of ploidy above this many genotypes are refused: they would take over 1 GiB.
    static constexpr size_t kMaxBytes = size_t(1) << 30;

    // Genotypes of the four bases at the ploidy: C(ploidy + 3, 3).
    static long long genotypeCount(int ploidy);
    // The storage the tables of a ploidy take, in bytes.
    static double storageBytes(int ploidy);

    // Fills the rows; the ploidy must be at least 1 and within kMaxBytes.
    void build(int ploidy, int minBaseQual, bool capQual);

    const double* single(int qual, int base) const {
        return rows_.get() + (size_t(qual) * 4 + size_t(base)) * size_t(stride);
    }
    // Null unless the ploidy is 2.
    const double* pair(int qual1, int qual2, int base1, int base2) const {
        if (ploidy != 2) return nullptr;
        const size_t index = ((size_t(qual1) * 256 + size_t(qual2)) * 4 + size_t(base1)) * 4 +
                             size_t(base2);
        return rows_.get() + (1024 + index) * size_t(stride);
    }

    int ploidy = 0;
    int genotypes = 0;  // real genotype count
    int stride = 0;     // genotypes rounded up to even; the padding entries are 0
    int minBaseQual = 17;
    bool capQual = true;

private:
    struct FreeAligned {
        void operator()(double* p) const;
    };
    std::unique_ptr<double[], FreeAligned> rows_;
};
