// The common base of the local assemblers: one object per region assembly, configured by the
// caller, then run once over the region's assembly input.
#pragma once

class AssemblyResultSet;
class Haplotype;
struct AssemblyInput;

class AssemblerBase {
public:
    virtual ~AssemblerBase() = default;

    // Adds the reference haplotype and every assembled haplotype to result. The input and
    // the reference haplotype are not changed.
    virtual void runLocalAssembly_(const AssemblyInput& input, const Haplotype& refHaplotype,
                                   AssemblyResultSet& result) = 0;

    // Bit value 4 turns on the graph dumps and trace lines on standard error.
    int debugFlags = 0;
    int minBaseQuality = 0;
    // Minimum weight a chain needs to survive pruning.
    int pruneFactor = 2;
    int maxPruneFactor = 15;
};
