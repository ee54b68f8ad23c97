// The pileup genotyper: SNPs from per-base likelihood pileups and short indels scored with the
// pair-HMM, for one or more samples, without local assembly; optionally only at the alleles
// of a given VCF. The base class owns the header, annotators, shard files and their merge.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcalgo/VariantCallAlgo.h"
#include "algo/vcall/BaseLikelihoodTable.h"

class PairHMM;

class Genotyper : public VariantCallAlgo {
public:
    class Engine;

    enum : int { CALL_SNP = 1, CALL_INDEL = 2 };
    // Unmapped, secondary, QC fail, duplicate and the read layer's own bits 16-18, 20, 21.
    static constexpr uint32_t kDefaultReadFlagMask = 0x370704;
    // Unmapped, QC fail and own bits 17, 18, 20 and 21 stay excluded whatever the option says.
    static constexpr uint32_t kFixedReadFlagBits = 0x360204;

    // Settings every engine reads.
    struct Settings {
        int variantTypes = CALL_SNP;
        int minBaseQual = 17;
        int capBaseQual = 1;  // cap each base quality at the read's mapping quality
        int ploidy = 2;
    };

    Genotyper(AlgoContext& ctx, int argc, char** argv);
    ~Genotyper() override;

    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;

    Settings settings;
    std::string phmmParam;
    uint32_t readFlagMask = kDefaultReadFlagMask;
    std::unique_ptr<PairHMM> hmm;
    BaseLikelihoodTable table;

};
