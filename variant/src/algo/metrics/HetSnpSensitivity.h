// The theoretical sensitivity to heterozygous SNPs of a sample with a given depth and
// base-quality distribution: the chance that the alternate reads at a het site carry enough
// summed quality to reach a log-odds threshold, estimated by sampling qualities.
#pragma once

#include <cstdint>
#include <vector>

class thread_coop;

// The 48-bit linear congruential generator the sampling uses, so that every run draws the
// same sequence.
class Lcg48 {
public:
    explicit Lcg48(int64_t seed);
    // The top bits of the next state.
    int32_t next(int bits);
    // A uniform double in [0, 1) from 53 random bits.
    double nextDouble();
    // Moves the state on by steps draws of next(), as that many calls would.
    void skip(uint64_t steps);
    // Two uniforms, as two nextDouble calls give them; the second only when wanted(first)
    // (the generator advances past it either way). The four states come from the current
    // one independently, which keeps the rejection loop off one long multiply chain.
    template <typename Wanted>
    bool nextDoublePair(double& first, double& second, Wanted&& wanted);

private:
    static constexpr uint64_t kMultiplier = 0x5DEECE66DULL;
    static constexpr uint64_t kIncrement = 0xB;
    static constexpr uint64_t kMask = (1ULL << 48) - 1;
    // Multipliers and increments that advance the state by 1 to 4 steps at once.
    static constexpr uint64_t kA2 = (kMultiplier * kMultiplier) & kMask;
    static constexpr uint64_t kA3 = (kA2 * kMultiplier) & kMask;
    static constexpr uint64_t kA4 = (kA3 * kMultiplier) & kMask;
    static constexpr uint64_t kC2 = (kIncrement * kMultiplier + kIncrement) & kMask;
    static constexpr uint64_t kC3 = (kC2 * kMultiplier + kIncrement) & kMask;
    static constexpr uint64_t kC4 = (kC3 * kMultiplier + kIncrement) & kMask;
    static double toDouble(uint64_t high, uint64_t low) {
        return double(int64_t(((high >> 22) << 27) + (low >> 21))) * 0x1.0p-53;
    }

    uint64_t state_;
};

template <typename Wanted>
bool Lcg48::nextDoublePair(double& first, double& second, Wanted&& wanted) {
    const uint64_t s = state_;
    const uint64_t s1 = (s * kMultiplier + kIncrement) & kMask;
    const uint64_t s2 = (s * kA2 + kC2) & kMask;
    const uint64_t s3 = (s * kA3 + kC3) & kMask;
    const uint64_t s4 = (s * kA4 + kC4) & kMask;
    state_ = s4;
    first = toDouble(s1, s2);
    if (!wanted(first)) return false;
    second = toDouble(s3, s4);
    return true;
}

// depth[n] is the share of positions at depth n and quality[q] the share of bases of quality
// q; depths of 1000 and above are left out. sampleSize 0 or less gives 0. With a pool the
// sampling runs on its threads; the result is the same either way.
double hetSnpSensitivity(const std::vector<double>& depth, const std::vector<double>& quality,
                         int32_t sampleSize, double logOddsThreshold,
                         thread_coop* pool = nullptr);
