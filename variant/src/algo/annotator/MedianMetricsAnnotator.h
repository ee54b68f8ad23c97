// Per-sample medians over the reads supporting each allele (haplotype callers only): MFRL
// (fragment length) per allele, MBQ (base quality), MPOS (distance from the read end) and MMQ
// (mapping quality) per alternate.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/annotator/Annotator.h"

class Read;

class MedianMetricsAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
    static Annotator::RawData* createRawData(const char* name);
};

// The read offset of a reference position in a match, deletion or soft-clip block; a
// deletion gives the offset after it, a soft clip next to the aligned part reaches out.
bool readOffsetAt(const Read& read, int32_t position, int32_t& offset, uint32_t& kind);
// The reference distance from the alignment start to the base at a read offset (an offset
// in an insertion or soft clip: of the next aligned base).
int alignedOffset(const Read& read, int32_t offset);
// Sorted in place; the middle element, the rounded-up mean of the two middle ones for an
// even count, 0 for none.
int medianOf(std::vector<int>& values);
