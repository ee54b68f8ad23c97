// Base alignment quality: a banded pair-HMM realignment of a read's aligned bases to the
// reference around them, giving each base its most likely position and the posterior
// quality of that position. Bases whose position or quality disagree with the alignment sit
// in alignment-uncertain stretches, over which collection spreads errors.
#pragma once

#include <cstdint>
#include <vector>

class BaqModel {
public:
    static constexpr int kBandWidth = 7;
    static constexpr double kGapOpen = 1e-4;
    static constexpr double kGapExtend = 0.1;
    static constexpr int kMinQuality = 4;
    static constexpr int kEmissionQualities = 94;

    BaqModel();

    // The best state (4 x reference-window index + 0 for match, 1 for insertion; -1 for a row
    // without probability) and the alignment quality of each of the lq query bases against
    // the lr reference bases. Qualities above 93 use the emission of 93. Grows the
    // workspace; allocates nothing once it is large enough.
    void forwardBackward(const char* ref, int lr, const char* query, int lq, const uint8_t* quals,
                         int32_t* state, uint8_t* quality);

    // Emission of a mismatch (2q) and a match (2q + 1) for base quality q.
    const double* emission() const { return emission_; }

private:
    double emission_[2 * kEmissionQualities];
    // Forward and backward values, three states per band cell, rows 0 to lq + 1.
    std::vector<double> forward_;
    std::vector<double> backward_;
    std::vector<double> scale_;
    std::vector<uint8_t> refCodes_;
    std::vector<uint8_t> queryCodes_;
};
