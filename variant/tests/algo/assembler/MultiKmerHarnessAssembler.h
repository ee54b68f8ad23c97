// The multi-k-mer assembler plugged into the region harness with the germline caller's
// settings: clips resampled to the expected depth, the input collected by the assembler
// itself, parameters derived once (smallest k-mer size 10, pruning factor 2, ploidy 2, missing
// rate 1e-9, read length 80). Windows whose result set lacks the reference haplotype are
// counted.
#pragma once

#include <atomic>
#include <vector>

#include "algo/assembler/MultiKmerAssembler.h"
#include "harness/RegionHarness.h"

namespace harness {

struct MultiKmerSettings {
    int kmerSize = 10;
    int pruneFactor = 2;
    int minBaseQuality = 10;
    int expectedDepth = 1000;
    bool coalign = false;
    bool cleanNoCall = false;
};

class MultiKmerHarnessAssembler : public Assembler {
public:
    explicit MultiKmerHarnessAssembler(const MultiKmerSettings& settings) : settings_(settings) {
        MultiKmerAssembler::Param::derive(settings.kmerSize, settings.pruneFactor, param_, 0.5 / 2, 1e-9, 80);
    }

    void assemble(const Region& region, AssemblyResultSet& result) override {
        const Haplotype& ref = *region.refHaplotype;
        const int windowLength = int(ref.length);
        int64_t coveredBases = 0;
        for (const ReadClip& c : region.clips) coveredBases += int64_t(c.eloc) - int64_t(c.sloc);
        const int depth = windowLength > 0 ? int(coveredBases / windowLength) : 0;
        MultiKmerAssembler assembler(param_, std::min(depth, settings_.expectedDepth));
        assembler.minKmerSize = assembler.maxKmerSize = settings_.kmerSize;
        assembler.pruneFactor = settings_.pruneFactor;
        assembler.minBaseQuality = settings_.minBaseQuality;
        assembler.coalignHaplotypes = settings_.coalign;
        assembler.cleanNoCallThreshold = settings_.cleanNoCall ? 90.0 : 0.0;
        assembler.cleanNoCallBases = settings_.cleanNoCall;
        std::vector<ReadClip> kept;
        resampleReadClips(region.clips, kept, windowLength, settings_.expectedDepth);
        // Without the caller's activity profile: the flanks outside the active region count as
        // fully active noise positions and the active region as quiet.
        std::vector<double> activity(size_t(windowLength), 0.0);
        if (settings_.cleanNoCall)
            for (int i = 0; i < windowLength; ++i) {
                const int pos = ref.loc.start + i;
                if (pos < region.active.start || pos >= region.active.end) activity[size_t(i)] = 100.0;
            }
        auto input = assembler.collectSequences(kept, ref, {}, nullptr, settings_.kmerSize, activity);
        assembler.runLocalAssembly_(*input, ref, result);
        if (!result.refHaplotype()) ++missingReference;
        resampledClips += int64_t(kept.size());
    }

    std::atomic<int> missingReference{0};
    std::atomic<int64_t> resampledClips{0};

private:
    const MultiKmerSettings settings_;
    MultiKmerAssembler::Param param_;
};

}  // namespace harness
