// The feature-graph assembler: candidate haplotypes of one active region built from the
// alleles the reads show per position, without a k-mer graph. Sites with two or more
// well-supported alleles are feature sites; reads reduce to scaffolds over them and
// non-conflicting scaffolds are coloured into haplotypes; a site with one well-supported
// non-reference allele goes into every haplotype. Optionally soft-clipped read ends are
// aligned beside their anchors and add their own alleles.
#pragma once

#include <iosfwd>
#include <vector>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/FeatureGraphParam.h"
#include "algo/assembler/FeatureGraphScaffolds.h"
#include "readdata/reads/ReadClip.h"

class FeatureGraphAssembler {
public:
    using Param = FeatureGraphParam;

    // param is borrowed and only read. The bit of value 4 of debugFlags prints the trace to
    // debugOut (standard error when null); any non-zero value adds the colour coverage table.
    FeatureGraphAssembler(const Param* param, int debugFlags, std::ostream* debugOut = nullptr);
    virtual ~FeatureGraphAssembler() = default;

    // Adds the reference haplotype and the candidates to out, the reference first and then
    // by score. reference's loc (with contig) and bases define the region.
    void assemble(const Haplotype& reference, const std::vector<ReadClip>& clips,
                  AssemblyResultSet& out) const;

private:
    const Param* param_;
    int debugFlags_;
    std::ostream* debug_;
};

// The haplotype of [start, end) that carries the chosen allele of each feature site and
// every single feature; its CIGAR is calculateCigar's when calcCigar is set and that
// succeeds, else the one its alleles spell. The caller owns the result.
Haplotype* createHaplotype(const std::vector<FeatureSite>& featureSites, const FeatureChoice& choice,
                           const std::vector<FeatureSite>& singleSites, int32_t start, int32_t end,
                           const char* refBases, bool calcCigar);

// Whether a goes before b: the reference first, then the higher score (in millionths), the
// shorter haplotype, the lower bases.
bool compareHaplotypesByScore(const Haplotype* a, const Haplotype* b);
