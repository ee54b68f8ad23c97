// The counting annotators: allele counts and frequencies of the called genotypes (AN, AC, AF,
// MLEAC, MLEAF), no-call and genotype-quality statistics (CCC, NCC, GQ_MEAN, GQ_STDDEV), and
// reads of mapping quality 0 (MQ0).
#pragma once

#include "algo/annotator/Annotator.h"

class AlleleCountAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

class GQStatAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

class MQZeroAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};
