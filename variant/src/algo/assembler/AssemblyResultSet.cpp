/*
 * Orders haplotypes for the duplicate check and keeps an owned copy of each distinct one; unique_
 * and haplotypes_ hold the same pointers, and the destructor frees them once through haplotypes_.
 */
#include "algo/assembler/AssemblyResultSet.h"

#include <cassert>
#include <cstring>

bool compareHaplotypes(const Haplotype* a, const Haplotype* b) {
    if (a == b) return false;
    if (a->length != b->length) return a->length < b->length;
    // The same bases pointer at equal length means equal bytes, so the comparison is skipped.
    if (a->bases == b->bases) return false;
    // memcmp rather than strncmp: bases hold no NUL, and a NUL must not end the comparison early.
    return std::memcmp(a->bases, b->bases, a->length) < 0;
}

Haplotype* copyHaplotype(const Haplotype& h) {
    Haplotype* copy = new Haplotype(h.bases, h.length, h.isReference);
    copy->loc = h.loc;
    copy->score = h.score;
    copy->cigar = h.cigar;
    return copy;
}

AssemblyResultSet::~AssemblyResultSet() {
    for (Haplotype* h : haplotypes_) delete h;
}

bool AssemblyResultSet::add(const Haplotype* h) {
    assert(h != NULL);
    if (unique_.count(h)) return false;
    Haplotype* copy = copyHaplotype(*h);
    unique_.insert(copy);
    haplotypes_.push_back(copy);
    // Later reference haplotypes are still stored but do not replace the first.
    if (copy->isReference && !refHaplotype_) refHaplotype_ = copy;
    return true;
}
