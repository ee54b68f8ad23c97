// The theoretical sensitivity to heterozygous SNPs of a sample with a given depth and
// base-quality distribution: the chance that the alternate reads at a het site carry enough
// summed quality to reach a log-odds threshold, estimated by sampling qualities.
#pragma once

#include <cstdint>
#include <vector>

// The 48-bit linear congruential generator the sampling uses, so that every run draws the
// same sequence.
class Lcg48 {
public:
    explicit Lcg48(int64_t seed);
    // The top bits of the next state.
    int32_t next(int bits);
    // A uniform double in [0, 1) from 53 random bits.
    double nextDouble();

private:
    uint64_t state_;
};

// One quality drawn by rejection sampling from weights (each at most 1); 0 when 600 tries
// all fail.
int32_t drawQuality(const std::vector<double>& weights, Lcg48& generator);

// depth[n] is the share of positions at depth n and quality[q] the share of bases of quality
// q; depths of 1000 and above are left out. sampleSize 0 or less gives 0.
double hetSnpSensitivity(const std::vector<double>& depth, const std::vector<double>& quality,
                         int32_t sampleSize, double logOddsThreshold);
