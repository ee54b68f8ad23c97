/*
 * Runs a fresh local assembler for each window: it collects the window's clips at the smallest
 * k-mer size, then assembles them into the result.
 */
#include "ReadThreadingAssembler.h"

#include <algorithm>

#include "algo/assembler/AssemblyInput.h"
#include "algo/assembler/HCLocalAssembler.h"

namespace harness {

void ReadThreadingAssembler::assemble(const Region& region, AssemblyResultSet& result) {
    HCLocalAssembler assembler;
    assembler.kmerSizes = &kmerSizes;
    assembler.minBaseQuality = minBaseQuality;
    // With the default sizes {10, 25} this is 10, so kmerSizes must hold at least one size.
    const int minKmer = *std::min_element(kmerSizes.begin(), kmerSizes.end());
    std::unique_ptr<AssemblyInput> input =
        assembler.collectSequences(region.clips, *region.refHaplotype, {}, nullptr, minKmer);
    assembler.pruneFactor = pruneFactor;
    assembler.runLocalAssembly_(*input, *region.refHaplotype, result);
}

}  // namespace harness
