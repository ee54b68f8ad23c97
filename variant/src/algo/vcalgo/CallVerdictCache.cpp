#include "algo/vcalgo/CallVerdictCache.h"

#include <cstring>

namespace {

// Copies the bytes of a value to out and returns the end.
template <typename T>
char* put(char* out, const T& value) {
    memcpy(out, &value, sizeof value);
    return out + sizeof value;
}

}  // namespace

bool CallVerdictCache::makeKey(bool givenAlleles, const AlleleSpan& ref,
                               const std::vector<AlleleSpan>& alts,
                               const std::vector<SampleLikelihoods>& sampleLikelihoods,
                               int emitMode, double callConf, double emitConf, int genotypeModel,
                               bool isSnp) {
    if (alts.size() > 64) return false;
    // Sized first and written in place: the key is made for every position.
    size_t size = kAltFlags + alts.size();
    for (const SampleLikelihoods& sample : sampleLikelihoods)
        size += sizeof(int) + sizeof(uint32_t) + sample.values.size() * sizeof(double);
    key_.resize(size);
    char* out = &key_[0];
    out = put(out, emitMode);
    out = put(out, genotypeModel);
    out = put(out, callConf);
    out = put(out, emitConf);
    out = put(out, char((givenAlleles ? 1 : 0) | (isSnp ? 2 : 0)));
    out = put(out, uint32_t(alts.size()));
    // The decision sees of an ALT only whether it is dropped and, for the multinomial
    // priors, whether it has REF's length.
    for (const AlleleSpan& alt : alts)
        *out++ = char((alt.length <= 0 ? 1 : 0) | (alt.length == ref.length ? 2 : 0));
    // -0.0 and 0.0, or two NaNs, may differ in their bytes: equal keys still mean equal
    // input, which is all a hit needs.
    for (const SampleLikelihoods& sample : sampleLikelihoods) {
        out = put(out, sample.ploidy);
        out = put(out, uint32_t(sample.values.size()));
        if (!sample.values.empty()) {
            memcpy(out, sample.values.data(), sample.values.size() * sizeof(double));
            out += sample.values.size() * sizeof(double);
        }
    }
    return true;
}

int CallVerdictCache::callAlleles(VariantCallAlgo::Priors& priors, AlleleCount& alleleCount,
                                  bool givenAlleles, const AlleleSpan& ref,
                                  std::vector<AlleleSpan>& alts,
                                  const std::vector<SampleLikelihoods>& sampleLikelihoods,
                                  double& qual, int emitMode, double callConf, double emitConf,
                                  int genotypeModel, bool isSnp) {
    if (!makeKey(givenAlleles, ref, alts, sampleLikelihoods, emitMode, callConf, emitConf,
                 genotypeModel, isSnp)) {
        return VariantCallAlgo::Engine::callAlleles(priors, alleleCount, givenAlleles, ref, alts,
                                                    sampleLikelihoods, qual, emitMode, callConf,
                                                    emitConf, genotypeModel, isSnp);
    }
    auto found = outcomes_.find(key_);
    if (found != outcomes_.end()) {
        ++hits_;
        const Outcome& outcome = found->second;
        if (outcome.qualSet) qual = outcome.qual;
        for (size_t i = 0; i < alts.size(); ++i)
            if (outcome.dropped >> i & 1) alts[i] = EMPTY_ALLELE;
        return outcome.verdict;
    }
    // The decision leaves QUAL alone when no sample has data or no ALT is left to weigh.
    int chromosomes = 0;
    for (const SampleLikelihoods& sample : sampleLikelihoods)
        if (!sample.values.empty()) chromosomes += sample.ploidy;
    double computed = qual;
    Outcome outcome;
    outcome.verdict = VariantCallAlgo::Engine::callAlleles(
        priors, alleleCount, givenAlleles, ref, alts, sampleLikelihoods, computed, emitMode,
        callConf, emitConf, genotypeModel, isSnp);
    outcome.qualSet = chromosomes != 0 && !alts.empty();
    outcome.qual = computed;
    outcome.dropped = 0;
    for (size_t i = 0; i < alts.size(); ++i)
        if (alts[i].length <= 0 && !(key_[kAltFlags + i] & 1)) outcome.dropped |= uint64_t(1) << i;
    if (outcome.qualSet) qual = computed;
    if (outcomes_.size() >= capacity_) outcomes_.clear();
    outcomes_.emplace(key_, outcome);
    return outcome.verdict;
}
