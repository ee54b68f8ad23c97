// The base-likelihood rows against a direct evaluation of their definition: a template base
// differs from the sample's allele with probability 1e-4 (ploidy 2 only), each observation
// errs with probability 10^(-q/10) spread evenly over the three other bases, and a genotype's
// likelihood is the mean over its allele copies.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "algo/vcall/BaseLikelihoodTable.h"

namespace {

// Genotypes of A, C, G, T at a ploidy in VCF order, written independently of the code: all
// count vectors, sorted by the allele indices of their copies read from the highest down.
std::vector<std::vector<int>> genotypeOrder(int ploidy) {
    std::vector<std::vector<int>> out;
    std::vector<int> copies(size_t(ploidy), 0);  // non-decreasing allele per copy
    while (true) {
        std::vector<int> counts(4, 0);
        for (int c : copies) ++counts[size_t(c)];
        out.push_back(counts);
        int i = 0;  // VCF order: increment the lowest copy that can grow to its successor's
        while (i < ploidy && copies[size_t(i)] == (i + 1 < ploidy ? copies[size_t(i) + 1] : 3)) ++i;
        if (i == ploidy) break;
        ++copies[size_t(i)];
        for (int j = 0; j < i; ++j) copies[size_t(j)] = 0;
    }
    return out;
}

double log10Observation(int q, int base, int truth) {
    const double e = -q / 10.0;
    return truth == base ? std::log10(1 - std::pow(10.0, e)) : e - std::log10(3.0);
}

// row[g] = log10(sum_a n_a(g) P(a)) - log10(ploidy), P(a) = sum_t 10^(T(a,t) + E1(t) + E2(t)).
std::vector<double> referenceRow(int ploidy, int q1, int b1, int q2, int b2, bool pair) {
    std::vector<double> row;
    double p[4];
    for (int a = 0; a < 4; ++a) {
        p[a] = 0;
        for (int t = 0; t < 4; ++t) {
            double templ = 0;
            if (ploidy == 2)
                templ = a == t ? std::log10(1 - 1e-4) : std::log10(1e-4 / 3);
            else if (a != t)
                continue;
            const double e1 = pair && q1 == 0 ? 0 : log10Observation(q1, b1, t);
            const double e2 = !pair || q2 == 0 ? 0 : log10Observation(q2, b2, t);
            p[a] += std::pow(10.0, templ + e1 + e2);
        }
    }
    static std::vector<std::vector<int>> orders[5];
    if (orders[ploidy].empty()) orders[ploidy] = genotypeOrder(ploidy);
    for (const std::vector<int>& n : orders[ploidy])
        row.push_back(std::log10(n[0] * p[0] + n[1] * p[1] + n[2] * p[2] + n[3] * p[3]) -
                      std::log10(double(ploidy)));
    return row;
}

void expectRow(const double* got, const std::vector<double>& want, int stride) {
    for (size_t g = 0; g < want.size(); ++g) {
        if (std::isinf(want[g]))
            EXPECT_EQ(got[g], want[g]) << g;
        else
            EXPECT_NEAR(got[g], want[g], 1e-12) << g;
    }
    for (int g = int(want.size()); g < stride; ++g) EXPECT_EQ(got[g], 0.0);
}

TEST(BaseLikelihoodTableTest, EverySingleRowMatchesTheDefinition) {
    for (int ploidy = 1; ploidy <= 4; ++ploidy) {
        SCOPED_TRACE(ploidy);
        BaseLikelihoodTable table;
        table.build(ploidy, 17, true);
        const int expected[] = {0, 4, 10, 20, 36};
        EXPECT_EQ(table.stride, expected[ploidy]);
        for (int q = 0; q < 256; ++q)
            for (int b = 0; b < 4; ++b)
                expectRow(table.single(q, b), referenceRow(ploidy, q, b, 0, 0, false),
                          table.stride);
        if (ploidy != 2) {
            EXPECT_EQ(table.pair(30, 30, 0, 0), nullptr);
        }
    }
}

TEST(BaseLikelihoodTableTest, EveryPairRowMatchesTheDefinition) {
    BaseLikelihoodTable table;
    table.build(2, 17, true);
    for (int q1 = 0; q1 < 256; ++q1)
        for (int q2 = 0; q2 < 256; ++q2)
            for (int b1 = 0; b1 < 4; ++b1)
                for (int b2 = 0; b2 < 4; ++b2) {
                    const std::vector<double> want = referenceRow(2, q1, b1, q2, b2, true);
                    const double* got = table.pair(q1, q2, b1, b2);
                    for (size_t g = 0; g < want.size(); ++g)
                        if (!(std::fabs(got[g] - want[g]) <= 1e-12))
                            FAIL() << q1 << " " << q2 << " " << b1 << " " << b2 << " " << g;
                }
}

TEST(BaseLikelihoodTableTest, WorkedRows) {
    BaseLikelihoodTable haploid, diploid;
    haploid.build(1, 17, true);
    diploid.build(2, 17, true);
    const std::vector<double> one = {-0.0004, -3.4771, -3.4771, -3.4771};
    const std::vector<double> two = {-0.0005, -0.3013, -3.4358, -0.3013, -3.4358,
                                     -3.4358, -0.3013, -3.4358, -3.4358, -3.4358};
    const std::vector<double> both = {-0.0009, -0.3019, -4.4765, -0.3019, -4.4765,
                                      -4.4765, -0.3019, -4.4765, -4.4765, -4.4765};
    for (size_t g = 0; g < one.size(); ++g) EXPECT_NEAR(haploid.single(30, 0)[g], one[g], 1e-4);
    for (size_t g = 0; g < two.size(); ++g) {
        EXPECT_NEAR(diploid.single(30, 0)[g], two[g], 1e-4);
        EXPECT_NEAR(diploid.pair(30, 30, 0, 0)[g], both[g], 1e-4);
        // One observation of quality 0 carries nothing; two carry nothing at all.
        for (int b1 = 0; b1 < 4; ++b1) {
            EXPECT_DOUBLE_EQ(diploid.pair(0, 20, b1, 1)[g], diploid.single(20, 1)[g]);
            EXPECT_EQ(diploid.pair(0, 0, b1, 2)[g], 0.0);
        }
    }
    EXPECT_EQ(std::string(baseLetters, 4), "ACGT");
    EXPECT_EQ(baseIndexTable['G'], 2);
    EXPECT_EQ(baseIndexTable['g'], 4);
    EXPECT_EQ(baseIndexTable['N'], 4);
}

TEST(BaseLikelihoodTableTest, StorageOfHugePloidiesIsKnownBeforeBuilding) {
    EXPECT_LT(BaseLikelihoodTable::storageBytes(2), double(BaseLikelihoodTable::kMaxBytes));
    EXPECT_LT(BaseLikelihoodTable::storageBytes(80), double(BaseLikelihoodTable::kMaxBytes));
    EXPECT_GT(BaseLikelihoodTable::storageBytes(100), double(BaseLikelihoodTable::kMaxBytes));
}

}  // namespace
