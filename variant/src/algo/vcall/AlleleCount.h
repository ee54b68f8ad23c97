// A site's support for variation from its samples' genotype likelihoods: the likelihood and
// posterior that no sample carries an alternate allele (QUAL), the posterior that each
// alternate is absent, and the maximum-likelihood copies of each alternate (MLEAC). Exact
// allele-count models (diploid and any ploidy) and a Dirichlet-multinomial EM model.
#pragma once

#include <vector>

// One sample's input: its ploidy and log10 genotype likelihoods in VCF genotype order over
// all alleles (reference first). An empty list means the sample has no data.
struct SampleLikelihoods {
    int ploidy = 2;
    std::vector<double> values;
};

struct AlleleCount {
    double log10LikelihoodAC0 = 0;    // normalised with the next one
    double log10LikelihoodACgt0 = 0;
    double log10PriorAC0 = 0;         // not normalised
    double log10PriorACgt0 = 0;
    double log10PosteriorAC0 = 0;     // normalised with the next one
    double log10PosteriorACgt0 = 0;
    std::vector<int> mleCounts;           // per alternate, in ALT order
    std::vector<double> log10PAltAbsent;  // per alternate, in ALT order

    // Every operation clears the two lists first and refills every field.

    // Coalescent model, diploid samples; log10Priors[k] is the prior of k alternate copies in
    // total and covers at least twice the sample count.
    static void compute(int alts, const std::vector<SampleLikelihoods>& samples,
                        const std::vector<double>& log10Priors, AlleleCount& result);
    // Coalescent model, any ploidy.
    static void computeOmniploid(int alts, const std::vector<SampleLikelihoods>& samples,
                                 const std::vector<double>& log10Priors, AlleleCount& result);
    // Dirichlet-multinomial model; alphas has one pseudocount per allele, reference first.
    static void computeMultinomial(int alts, const std::vector<SampleLikelihoods>& samples,
                                   const std::vector<double>& alphas, AlleleCount& result);

    // The exact cores for one alternate: diploid samples with values for 0/0, 0/1, 1/1, and
    // any-ploidy samples with values for 0..ploidy alternate copies.
    static void biallelic_diploid_compute(const std::vector<SampleLikelihoods>& samples,
                                          const std::vector<double>& log10Priors,
                                          AlleleCount& result, bool skipNonInformative);
    static void biallelic_omniploid_compute(const std::vector<SampleLikelihoods>& samples,
                                            const std::vector<double>& log10Priors,
                                            AlleleCount& result);

    // Normalised log10 genotype posteriors of one sample of ploidy >= 1 given log10 allele
    // frequencies; counts holds each genotype's copies per allele, row after row in VCF order
    // (GenotypeAlleleCounts::next), log10Freqs.size() values per row.
    static void log10GenotypePosteriors(std::vector<double>& out,
                                        const std::vector<double>& log10Freqs,
                                        const std::vector<double>& likelihoods, int ploidy,
                                        const std::vector<int>& counts);
};

// Shared with the tests' reference: a sample carries information when its list is not empty
// and sums below -0.1 (all-zero likelihoods say nothing).
bool isInformative(const std::vector<double>& values);
// Shifts by the largest value and rounds to tenths (halves away from zero): the best value
// becomes 0. A range whose largest value is -infinity becomes all zeros.
void roundToTenths(double* begin, double* end);
