// A small caller on the callers' base, registered only in this test program: it parses the
// shared option words and, at init, selects its annotators and writes its header.
#pragma once

#include "algo/vcalgo/VariantCallAlgo.h"

class VariantCallProbe : public VariantCallAlgo {
public:
    // With no words: the defaults only.
    explicit VariantCallProbe(AlgoContext& ctx);
    // "VariantCallProbe [options] output.vcf"
    VariantCallProbe(AlgoContext& ctx, int argc, char** argv);

    void init() override;
    void accumulate(const Shard&, std::unique_ptr<Result>) override {}
    Engine* newEngine(AlgoContext& walkerCtx) override;
};
