// Remembers what the exact allele-count decision said for each distinct input, so that a
// caller whose sites repeat the same few likelihood lists (a pileup's integer PLs: a few
// thousand distinct lists over a genome's millions of positions) computes each only once.
// The outcome depends on nothing but the key, so a hit gives the very verdict, QUAL and
// dropped ALTs the computation would. One cache belongs to one Priors and one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/vcalgo/VariantCallAlgo.h"

class CallVerdictCache {
public:
    // Holds at most `capacity` outcomes; when full it starts afresh.
    explicit CallVerdictCache(size_t capacity = 1 << 16) : capacity_(capacity) {}

    // VariantCallAlgo::Engine::callAlleles on these priors, through the cache. On a hit,
    // alleleCount is left as it was: callers that read it afterwards must not use the cache.
    int callAlleles(VariantCallAlgo::Priors& priors, AlleleCount& alleleCount, bool givenAlleles,
                    const AlleleSpan& ref, std::vector<AlleleSpan>& alts,
                    const std::vector<SampleLikelihoods>& sampleLikelihoods, double& qual,
                    int emitMode, double callConf, double emitConf, int genotypeModel,
                    bool isSnp);

    size_t size() const { return outcomes_.size(); }
    uint64_t hits() const { return hits_; }

private:
    struct Outcome {
        int verdict;
        bool qualSet;
        double qual;
        uint64_t dropped;  // bit i: ALT i was dropped
    };

    // Fills key_ with everything the decision reads; false when the input cannot be cached.
    bool makeKey(bool givenAlleles, const AlleleSpan& ref, const std::vector<AlleleSpan>& alts,
                 const std::vector<SampleLikelihoods>& sampleLikelihoods, int emitMode,
                 double callConf, double emitConf, int genotypeModel, bool isSnp);

    // Where the key's ALT flags start: after the mode, model, thresholds, flags and count.
    static constexpr size_t kAltFlags = 2 * sizeof(int) + 2 * sizeof(double) + 1 + sizeof(uint32_t);

    size_t capacity_;
    std::string key_;
    std::unordered_map<std::string, Outcome> outcomes_;
    uint64_t hits_ = 0;
};
