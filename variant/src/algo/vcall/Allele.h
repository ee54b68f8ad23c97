// A candidate haplotype or allele sequence whose likelihood the pair-HMM computes.
#pragma once

#include <cstdint>

// A plain record the callers fill; it does not own its bases, which must stay alive and
// unchanged while likelihoods are computed.
struct Allele {
    const char* bases = nullptr;  // one ASCII letter per base
    int32_t length = 0;
    int32_t isRef = 0;  // non-zero for the reference allele
};
