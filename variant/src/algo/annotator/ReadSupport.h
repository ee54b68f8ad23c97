// How the annotators read an annotation context: emitted alleles, called samples, the
// sample of a read, pileup coverage with adapter read-through narrowing, the allele a read
// clip supports, and the read offset at the site.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "algo/annotator/AnnotationContext.h"

class Read;
class VCFRecord;

// The margin (log10) by which a clip's best allele must beat the second best.
constexpr double kInformativeMargin = 0.2;

inline size_t altCount(const AnnotationContext& c) { return c.alts ? c.alts->size() : 0; }
inline bool isEmittedAlt(const AnnotationContext& c, size_t i) {
    return (*c.alts)[i].length > 0;
}
// Allele a of the site (0 = reference) is emitted.
inline bool isEmittedAllele(const AnnotationContext& c, size_t a) {
    return a == 0 || isEmittedAlt(c, a - 1);
}
inline size_t sampleCount(const AnnotationContext& c) {
    return c.sampleLikelihoods ? c.sampleLikelihoods->size() : 0;
}
inline bool isCalled(const AnnotationContext& c, size_t s) {
    return !(*c.sampleLikelihoods)[s].values.empty();
}
inline int samplePloidy(const AnnotationContext& c, size_t s) {
    return (*c.sampleLikelihoods)[s].ploidy;
}
// Called with every copy on the reference.
bool isHomRef(const AnnotationContext& c, size_t s);
// Copies of allele a in the called genotype of sample s (0 when unknown).
int calledCopies(const AnnotationContext& c, size_t s, size_t a);

// Output sample index of the read, or -1.
int outputSampleOf(const AnnotationContext& c, const Read& read);
// The read belongs to output sample s.
bool readOfSample(const AnnotationContext& c, const Read& read, size_t s);

// The read's span [start, end) narrowed where the fragment is shorter than the read and the
// bases past the mate's start are adapter.
void adapterNarrowedSpan(const Read& read, int32_t& start, int32_t& end);
// The read covers pos after narrowing.
bool pileupCovers(const Read& read, int32_t pos);

// One pileup read that spans or covers the site, as the pileup annotators see it.
struct PileupSiteRead {
    const Read* read;
    int32_t offset;   // the site's read offset in a match block of the adapter-narrowed span, or -1
    uint8_t quality;  // base quality and base at offset (0 when there is none)
    char base;
    bool spans;       // the alignment covers the site
    bool covers;      // the adapter-narrowed span covers the site
};
// The pileup's reads that span or cover the site, in pileup order; withBases also finds
// their offsets, bases and qualities at the site (else those may be unset). Valid until the
// thread asks for another context's reads.
const std::vector<PileupSiteRead>& pileupSiteReads(const AnnotationContext& c, bool withBases);

// A likelihood row that the caller excluded: any NaN (rank sums, strand bias, medians)...
inline bool excludedRow(double refLikelihood) { return std::isnan(refLikelihood); }
// ...or only a NaN with a clear sign bit (coverage and MQ0).
inline bool excludedRowPositiveNaN(double refLikelihood) {
    return std::isnan(refLikelihood) && !std::signbit(refLikelihood);
}

// Read clips with their likelihood matrix (haplotype callers).
inline bool hasClips(const AnnotationContext& c) { return c.readClips && c.readLikelihoods; }
inline const double* likelihoodRow(const AnnotationContext& c, size_t r) {
    return c.readLikelihoods + r * (altCount(c) + 1);
}
// The first allele of highest likelihood in a row and the margin over the best of the
// others; with emittedOnly dropped alternates take no part. -1 for an empty choice.
int bestAllele(const AnnotationContext& c, const double* row, bool emittedOnly, double& margin);
// The allele a clip supports by the shared rule (best over all alleles, margin above 0.2,
// best allele emitted), or -1.
int supportedAllele(const AnnotationContext& c, const double* row);
// The same over the emitted alleles only.
int supportedEmittedAllele(const AnnotationContext& c, const double* row);

// The read offset of pos in a block of the kinds in mask, walking inside [start, end); false
// when no such block holds pos. A deletion block gives the offset of the base after it.
bool readOffsetInBlocks(const Read& read, int32_t pos, int32_t start, int32_t end,
                        uint32_t mask, int32_t& offset, uint32_t& kind);

// The read position of an offset: the distance to the nearer read end.
inline int readPosition(int32_t offset, int32_t length) {
    return offset < length / 2 ? offset : length - offset - 1;
}

// INFO / FORMAT values of a record, null when absent.
const std::vector<std::string>* infoValues(const VCFRecord& record, const char* key);
const std::vector<std::string>* formatValues(const VCFRecord& record, const std::string& sample,
                                             const char* key);
void removeFormatKey(VCFRecord& record, const std::string& sample, const char* key);
// A number from a value text; 0 for text that is not a number (".", empty, garbage).
int64_t valueInt(const std::string& text);
double valueDouble(const std::string& text);
