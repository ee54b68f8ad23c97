// The assembler that knows the answer: the true haplotypes of each window (the consensus of
// the truth set over the extended window), aligned to the reference with calculateCigar. It
// checks the harness, the trimmer and the event extraction end to end.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "RegionHarness.h"

namespace harness {

class TruthAssembler : public Assembler {
public:
    // A FASTA whose records are named "<window>/<n>"; windows without one get only the
    // reference haplotype.
    explicit TruthAssembler(const std::string& fastaPath);
    void assemble(const Region& region, AssemblyResultSet& result) override;

private:
    std::map<std::string, std::vector<std::string>> haplotypes_;
};

}  // namespace harness
