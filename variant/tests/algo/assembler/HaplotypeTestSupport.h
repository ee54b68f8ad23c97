// Haplotypes built from literals for the assembler tests.
#pragma once

#include <memory>
#include <string>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"

namespace hxtest {

inline const char* testContig() { return "chrT"; }

// A haplotype of bases over [start, end) of chrT aligned as cigar (one M when empty).
inline std::unique_ptr<Haplotype> makeHaplotype(const std::string& bases, int start, int end,
                                                const std::string& cigar = "",
                                                bool isRef = false) {
    std::unique_ptr<Haplotype> h(new Haplotype(bases.data(), bases.size(), isRef));
    h->loc = GenomeLoc(testContig(), start, end);
    h->cigar = cigar.empty() ? Cigar{cigarElement(CIGAR_M, uint32_t(end - start))}
                             : parseCigarString(cigar);
    return h;
}

// A deterministic pseudo-random A/C/G/T string (no repeats to speak of).
inline std::string randomBases(size_t n, uint32_t seed) {
    std::string s(n, 'A');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = "ACGT"[(x >> 16) & 3];
    }
    return s;
}

}  // namespace hxtest
