#include "algo/annotator/PhaserAnnotator.h"

#include "algo/annotator/RawData.h"

const AnnotationDesc kPhaserAnnotations[] = {
    {kAnnotationFormat, "PGT", "1", "String",
     "\"Physical phasing haplotype information, describing how the alternate alleles are phased "
     "in relation to one another\""},
    {kAnnotationFormat, "PID", "1", "String",
     "\"Physical phasing ID information, where each unique ID within a given sample (but not "
     "across samples) connects records within a phasing group\""},
    {0, nullptr, nullptr, nullptr, nullptr}};

void PhaserAnnotator::annotate(VCFRecord&, const AnnotationContext&) const {}

namespace {
// One builder under both names, so that both share one annotator. Their raw forms merge as
// medians, like the other per-read metrics.
class PhaserAnnotatorBuilder : public TemplateAnnotatorBuilder<PhaserAnnotator> {
public:
    using TemplateAnnotatorBuilder::TemplateAnnotatorBuilder;
    Annotator::RawData* createRawData(const char* name) const override {
        return new MedianRawData(name);
    }
};
PhaserAnnotatorBuilder gPhaserBuilder(kPhaserAnnotations, kAnnotatorOrderPhaser);
}  // namespace
