// Owner of the physical phasing FORMAT keys "PGT" and "PID": it declares their header lines;
// the values are written by the caller's phaser once a region's calls are known.
#pragma once

#include "algo/annotator/Annotator.h"

class PhaserAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

extern const AnnotationDesc kPhaserAnnotations[];
