// The feature-graph assembler plugged into the region harness: the region's reference
// haplotype and clips go in as the callers pass them; windows whose output does not start
// with the reference haplotype are counted.
#pragma once

#include <atomic>

#include "algo/assembler/FeatureGraphAssembler.h"
#include "harness/RegionHarness.h"

namespace harness {

class FeatureGraphHarnessAssembler : public Assembler {
public:
    explicit FeatureGraphHarnessAssembler(const FeatureGraphParam& param) : param_(param) {}
    void assemble(const Region& region, AssemblyResultSet& result) override {
        FeatureGraphAssembler(&param_, 0).assemble(*region.refHaplotype, region.clips, result);
        if (result.size() == 0 || !result.haplotypes()[0]->isReference) ++notReferenceFirst;
    }
    std::atomic<int> notReferenceFirst{0};

private:
    const FeatureGraphParam param_;
};

}  // namespace harness
