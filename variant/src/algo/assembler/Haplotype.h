// A candidate haplotype of an active region with its alignment to the reference, and the
// variant events cut from it. Every assembler produces these; the trimmer cuts them and the
// callers read their events.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "algo/assembler/Cigar.h"
#include "algo/assembler/GenomeLoc.h"

class Haplotype;

enum HaplotypeEventType : int32_t { SNP = 0, INSERTION = 1, DELETION = 2, BREAKEND = 3 };

// One variant of a haplotype. Indels carry one anchor base before the event, as in VCF; a
// break end's loc is the reference base beside the clip and its allele that base plus the
// clipped bases.
struct HaplotypeEvent {
    HaplotypeEventType type = SNP;
    GenomeLoc loc;
    const Haplotype* haplotype = nullptr;
    // The alternative allele: length haplotype bases from offset.
    int32_t offset = 0;
    int32_t length = 0;

    std::string altBases() const;
};

// Events of one haplotype, in CIGAR order.
using EventMap = std::vector<HaplotypeEvent>;

class Haplotype {
public:
    // Copies the bases (NUL-terminated copy).
    Haplotype(const char* bases, uint64_t length, bool isReference);
    // Points at bases the caller keeps alive (the reference haplotype over a task's window).
    static Haplotype* borrowing(const char* bases, uint64_t length, bool isReference);
    virtual ~Haplotype();
    Haplotype(const Haplotype&) = delete;
    Haplotype& operator=(const Haplotype&) = delete;

    // Appends this haplotype's events against the reference haplotype; mismatches at most
    // mergeDistance apart become one substitution. Throws RuntimeError when the haplotype's
    // span or CIGAR reaches outside the reference haplotype.
    void getEvents(const Haplotype& reference, EventMap& events, int mergeDistance) const;

    // "bases=...,len=...,GenomeLoc=...,isRef=t|f,score=N*.001,cigar=..."; the score shows as 0
    // unless showScore.
    std::string toString(bool showScore) const;
    // toString, then the events against reference as ",events=EventMap{loc/alt,...}". No newline.
    void print(std::ostream& out, const Haplotype& reference, bool showScore) const;

    const char* bases = nullptr;
    uint64_t length = 0;
    GenomeLoc loc;
    bool isReference = false;
    bool ownsBases = false;
    double score = 0;
    Cigar cigar;

private:
    Haplotype() = default;
};
