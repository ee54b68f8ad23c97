// Physical phasing of one active region's calls from the haplotypes that carry them: calls on
// the same haplotypes, or on complementary ones, are joined into groups that share a "PID",
// with "PGT" giving each call's orientation ("0|1" or "1|0") and optionally "PS" the 1-based
// position of the group's first call. One phaser serves one region; the records stay the
// caller's.
#pragma once

#include <cstdint>
#include <vector>

#include "readdata/vcf/VCFAllele.h"

class VCFRecord;

class Phaser {
public:
    virtual ~Phaser() = default;
    // The record just appended to the caller's list: its ALT alleles and, per allele (REF
    // first), the numbers of the haplotypes that carry it.
    virtual void add(const std::vector<AlleleSpan>& alts,
                     const std::vector<std::vector<int>>& haplotypesByAllele) = 0;
    // Writes the phasing values of one sample; may be called once per sample.
    virtual void finish(const char* sample) = 0;
};

class BuggyPhaser : public Phaser {
public:
    // referenceHaplotype: the first haplotype marked as the reference, or -1 when none is.
    BuggyPhaser(int haplotypeCount, int referenceHaplotype, std::vector<VCFRecord>* records);

    void add(const std::vector<AlleleSpan>& alts,
             const std::vector<std::vector<int>>& haplotypesByAllele) override;
    void finish(const char* sample) override;
    // Also write "PS".
    virtual void setWritePhaseSet(bool on) { writePhaseSet_ = on; }

    // Summed distance from each group's first to its last call, over every finish.
    int64_t phasedSpan = 0;

private:
    using HaplotypeSet = std::vector<uint64_t>;

    bool isEmpty(const HaplotypeSet& set) const;
    // Groups of the accepted calls (signed: negative for the opposite orientation), or an
    // empty list when the region cannot be phased.
    std::vector<int> groupCalls(int& groupCount) const;

    int haplotypeCount_;
    int referenceHaplotype_;
    std::vector<VCFRecord>* records_;
    std::vector<HaplotypeSet> callSets_;
    // 1-based record number, negative when the call's set was complemented.
    std::vector<int> callIds_;
    bool writePhaseSet_ = false;
};
