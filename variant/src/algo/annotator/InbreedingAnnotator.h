// Heterozygosity of a multi-sample site against its Hardy-Weinberg expectation:
// InbreedingCoeff and AS_InbreedingCoeff from the diploid samples' genotype likelihoods, and
// ExcessHet, the phred-scaled p-value of an exact test for too many heterozygotes.
#pragma once

#include "algo/annotator/Annotator.h"

class InbreedingAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

// One-sided mid-p value of the exact test of excess heterozygosity for the given genotype
// counts: (P(het) / 2 + P(more hets)) under Hardy-Weinberg given the allele counts.
double excessHetPValue(int refCount, int hetCount, int homVarCount);
