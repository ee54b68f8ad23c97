// A small caller on the callers' base, registered only in this test program. Its sites and
// genotype likelihoods come from a pileup VCF made by `bcftools mpileup -a AD,DP` (the "<*>"
// allele standing for <NON_REF>), or, with "--likelihoods clip", from the reads clipped
// round each site; so the base's calling, shard files, GVCF blocks, merging and outputs can
// be checked against outside tools.
#pragma once

#include "algo/vcalgo/VariantCallAlgo.h"
#include "algo/vcall/PairHMM.h"

class VariantCallProbe : public VariantCallAlgo {
public:
    // With no words: the defaults only.
    explicit VariantCallProbe(AlgoContext& ctx);
    // "VariantCallProbe [options] output.vcf"
    VariantCallProbe(AlgoContext& ctx, int argc, char** argv);

    void init() override;
    ~VariantCallProbe() override;
    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;
    void createPairHMM();

    std::string pileupPath;
    std::unique_ptr<VCFCache> pileup;
    std::vector<int> pileupColumns;
    // Clip mode: likelihoods from the reads (base qualities, pair-HMM) instead of the PLs.
    bool clipMode = false;
    std::unique_ptr<PairHMM> hmm;  // per output sample: its pileup column, -1 for none
};
