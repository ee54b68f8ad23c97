// The read-threading assembler on the harness: the caller's settings (k-mer sizes 10 and 25,
// prune factor 2, minimum base quality 10), one fresh assembler per window.
#pragma once

#include <vector>

#include "RegionHarness.h"

namespace harness {

class ReadThreadingAssembler : public Assembler {
public:
    void assemble(const Region& region, AssemblyResultSet& result) override;

    std::vector<int> kmerSizes{10, 25};
    int pruneFactor = 2;
    int minBaseQuality = 10;
};

}  // namespace harness
