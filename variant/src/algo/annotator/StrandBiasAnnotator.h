// Strand bias of the reads supporting the alternates against those supporting the reference:
// FS and SOR for the site, AS_FS and AS_SOR per alternate, per-sample SB and SAC tables. GVCFs
// carry the mergeable FORMAT SB and INFO AS_SB_TABLE; merged records get FS, SOR, AS_FS and
// AS_SOR recomputed from their sums.
#pragma once

#include "algo/annotator/Annotator.h"

class StrandBiasAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
    void addHeaderLines(VCFHeader& header) override;
    static Annotator::RawData* createRawData(const char* name);

    // Reads in a table beyond which the Fisher test scales the table down (twice this).
    static constexpr int kFisherCap = 200;
};
