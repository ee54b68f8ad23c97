/*
 * Loads a FASTA of true haplotypes grouped by record name up to the last slash. For a window it
 * adds the reference haplotype, then each true haplotype that calculateCigar aligns to the
 * reference bases.
 */
#include "TruthAssembler.h"

#include <fstream>

#include "algo/assembler/HaplotypeCigar.h"
#include "base/Exception.h"

namespace harness {

TruthAssembler::TruthAssembler(const std::string& fastaPath) {
    std::ifstream in(fastaPath);
    if (!in) throw InvalidArgument(formatMessage("cannot open %s", fastaPath.c_str()));
    std::string line;
    std::string* current = nullptr;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] == '>') {
            // The name runs from after '>' to the first space or tab; e.g. '>w1/0 x' gives w1/0,
            // filed under w1, while a name with no slash is used whole.
            const std::string name = line.substr(1, line.find_first_of(" \t") - 1);
            const size_t slash = name.rfind('/');
            auto& list = haplotypes_[name.substr(0, slash)];
            list.emplace_back();
            current = &list.back();
        } else if (current) {
            *current += line;
        }
    }
}

void TruthAssembler::assemble(const Region& region, AssemblyResultSet& result) {
    result.add(region.refHaplotype.get());
    const auto found = haplotypes_.find(region.window->name);
    if (found == haplotypes_.end()) return;
    for (const std::string& bases : found->second) {
        Haplotype h(bases.data(), bases.size(), false);
        h.loc = region.extended;
        // Haplotypes that calculateCigar cannot align to the reference are skipped.
        if (!calculateCigar(region.refBases.data(), int32_t(region.refBases.size()), bases.data(),
                            int32_t(bases.size()), h.cigar))
            continue;
        result.add(&h);
    }
}

}  // namespace harness
