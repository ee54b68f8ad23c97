// The haplotypes of one assembly without duplicates, in insertion order. Duplicates are
// haplotypes of the same length and bases; location, score and CIGAR are not compared.
#pragma once

#include <set>
#include <vector>

#include "algo/assembler/Haplotype.h"

// Shorter first; at equal length by bytes. False for the same object.
bool compareHaplotypes(const Haplotype* a, const Haplotype* b);

struct HaplotypeLess {
    bool operator()(const Haplotype* a, const Haplotype* b) const { return compareHaplotypes(a, b); }
};

// Makes an owned copy of a haplotype: bases, location, flags, score and CIGAR.
Haplotype* copyHaplotype(const Haplotype& h);

class AssemblyResultSet {
public:
    AssemblyResultSet() = default;
    ~AssemblyResultSet();
    AssemblyResultSet(const AssemblyResultSet&) = delete;
    AssemblyResultSet& operator=(const AssemblyResultSet&) = delete;

    // Adds an owned copy unless an equal haplotype is already held; the caller keeps h.
    bool add(const Haplotype* h);

    // In insertion order; the order every consumer iterates.
    const std::vector<Haplotype*>& haplotypes() const { return haplotypes_; }
    size_t size() const { return haplotypes_.size(); }
    // The first reference haplotype added; null until then.
    const Haplotype* refHaplotype() const { return refHaplotype_; }

private:
    std::set<const Haplotype*, HaplotypeLess> unique_;
    std::vector<Haplotype*> haplotypes_;
    const Haplotype* refHaplotype_ = nullptr;
};
