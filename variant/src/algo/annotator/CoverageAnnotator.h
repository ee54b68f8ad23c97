// Depth and mapping-quality annotations: DP, UDP, MQ, QD, AS_MQ and AS_QD. GVCFs carry the
// mergeable RAW_MQ (sum of squares) and AS_RAW_MQ instead of MQ and AS_MQ and define FORMAT
// MIN_DP; a record merged from GVCFs has them turned back into final values.
#pragma once

#include "algo/annotator/Annotator.h"

class CoverageAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
    void addHeaderLines(VCFHeader& header) override;
    static Annotator::RawData* createRawData(const char* name);
};
