// Annotations of the reference around a site, from the engine's reference window: the short
// tandem repeat an indel lies in (STR, RU, RPA) and the window's GC percentage (GC).
#pragma once

#include <string>

#include "algo/annotator/Annotator.h"

class TandemRepeatAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

class GCContentAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

// The shortest period of the bases (the whole text when it has none that divides its length).
std::string repeatUnit(const char* bases, int length);
