#include "algo/vcalgo/CallVerdictCache.h"

namespace {

template <typename T>
void append(std::string& key, const T& value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

bool CallVerdictCache::makeKey(bool givenAlleles, const AlleleSpan& ref,
                               const std::vector<AlleleSpan>& alts,
                               const std::vector<SampleLikelihoods>& sampleLikelihoods,
                               int emitMode, double callConf, double emitConf, int genotypeModel,
                               bool isSnp) {
    if (alts.size() > 64) return false;
    key_.clear();
    append(key_, emitMode);
    append(key_, genotypeModel);
    append(key_, callConf);
    append(key_, emitConf);
    const char flags = char((givenAlleles ? 1 : 0) | (isSnp ? 2 : 0));
    append(key_, flags);
    append(key_, uint32_t(alts.size()));
    // The decision sees of an ALT only whether it is dropped and, for the multinomial
    // priors, whether it has REF's length.
    for (const AlleleSpan& alt : alts)
        key_ += char((alt.length <= 0 ? 1 : 0) | (alt.length == ref.length ? 2 : 0));
    for (const SampleLikelihoods& sample : sampleLikelihoods) {
        append(key_, sample.ploidy);
        append(key_, uint32_t(sample.values.size()));
        for (double value : sample.values) {
            // -0.0 and 0.0, or two NaNs, may differ in their bytes: equal keys still mean
            // equal input, which is all a hit needs.
            append(key_, value);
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
    // Where makeKey put the ALTs' flags.
    const size_t dropFlags = 2 * sizeof(int) + 2 * sizeof(double) + 1 + sizeof(uint32_t);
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
        if (alts[i].length <= 0 && !(key_[dropFlags + i] & 1)) outcome.dropped |= uint64_t(1) << i;
    if (outcome.qualSet) qual = computed;
    if (outcomes_.size() >= capacity_) outcomes_.clear();
    outcomes_.emplace(key_, outcome);
    return outcome.verdict;
}
