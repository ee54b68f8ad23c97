// "Entropy": how evenly the reads covering a call spread over the region's candidate
// haplotypes, as the log10 multinomial coefficient of the per-haplotype read counts divided
// by the read count. Only the haplotype-based callers, whose reads are realigned to
// haplotypes, get it.
#pragma once

#include "algo/annotator/Annotator.h"

class EntropyAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

extern const AnnotationDesc kEntropyAnnotations[];

// The entropy of reads counted per haplotype, with `unassigned` further reads on none;
// NaN without reads.
double haplotypeEntropy(const int* counts, size_t haplotypes, int unassigned);
