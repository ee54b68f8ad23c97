// The per-site input of every annotator, built on the stack by a caller's engine for each
// emitted site. Everything but alleleCounts is borrowed from the engine.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "algo/vcall/AlleleCount.h"
#include "algo/vcall/GenotypeAlleleCounts.h"
#include "readdata/vcf/VCFAllele.h"

class Read;
struct ReadClip;

// Kinds of ALT alleles, OR-ed into a set.
constexpr int VT_SNP = 1;
constexpr int VT_INDEL = 2;
constexpr int VT_MNP = 4;
constexpr int VT_BND = 8;

class AnnotationContext {
public:
    AnnotationContext() = default;
    virtual ~AnnotationContext() = default;
    AnnotationContext(const AnnotationContext&) = delete;
    AnnotationContext& operator=(const AnnotationContext&) = delete;

    const char* contig = nullptr;
    int pos = 0;  // 0-based first reference base of the site
    AlleleSpan ref{nullptr, 0};
    // Every candidate ALT; one of length 0 was dropped by the calling threshold.
    const std::vector<AlleleSpan>* alts = nullptr;
    double qual = 0;
    // Per sample; an empty list: no data, not called.
    const std::vector<SampleLikelihoods>* sampleLikelihoods = nullptr;
    const std::vector<Read*>* pileup = nullptr;        // pileup callers, by alignment start
    const std::vector<ReadClip>* readClips = nullptr;  // haplotype callers
    // Row r: read clip r against the reference and then every ALT.
    const double* readLikelihoods = nullptr;
    const AlleleCount* alleleCount = nullptr;
    int windowStart = 0, windowEnd = 0;  // 0-based, end exclusive
    const char* windowBases = nullptr;
    const std::vector<std::string>* samples = nullptr;
    const std::vector<int>* sampleIndex = nullptr;
    const std::vector<int>* outputIndex = nullptr;
    int variantTypes = 0;
    // Per sample: copies of each allele (reference first) in the called genotype.
    std::vector<std::vector<int>> alleleCounts;
    double gqMean = NAN, gqStdDev = NAN;

    // The pileup's reads at the site are worked out once for every annotator, by the first
    // that asks (pileupSiteReads), into a buffer of the thread. A context describes one site.
    mutable bool pileupReadsFilled = false, pileupBasesFilled = false;
};
