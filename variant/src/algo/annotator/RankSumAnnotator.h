// Wilcoxon rank-sum tests of reads supporting an alternate against reads supporting the
// reference (base quality, clipping, mapping quality, read position), read-position and
// neighbouring-quality means, their allele-specific forms and, in GVCFs, the mergeable
// per-allele value histograms AS_RAW_*.
#pragma once

#include <map>
#include <vector>

#include "algo/annotator/Annotator.h"

class RankSumAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
    void addHeaderLines(VCFHeader& header) override;
    static Annotator::RawData* createRawData(const char* name);

    // The z score of first against second (positive: larger values in first); NaN when
    // either is empty.
    static double rankSum(const std::vector<int>& first, const std::vector<int>& second);
    // The same over histograms (value to count).
    static double rankSumOfCounts(const std::map<int, int>& first,
                                  const std::map<int, int>& second);
};
