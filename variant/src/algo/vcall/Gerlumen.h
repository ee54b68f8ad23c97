// The tuned germline caller: the haplotype caller's engine with the multi-k-mer assembler by
// default, read clip editing for homopolymer errors and long insertions, phasing in every
// emit mode, optional single-breakend calls and a PCR indel model loaded from a file.
#pragma once

#include "algo/vcall/Haplotyper.h"

class Gerlumen : public Haplotyper {
public:
    class Engine;

    Gerlumen(AlgoContext& ctx, int argc, char** argv);

    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;

    // The effective chimeric-read filter: filter_chimeric_reads when 0 or above, otherwise on
    // exactly when breakends are not called.
    bool filtersChimericReads() const;

    int filterChimericReads = -1;  // -1: automatic

protected:
    bool parseOwnOption(const char* option, const char* value) override;
    void decidePhasing() override;
    void afterLikelihoodTables() override;
};
