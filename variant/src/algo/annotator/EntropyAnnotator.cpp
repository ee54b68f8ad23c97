/*
 * Measures how evenly the reads covering a site spread over the assembled haplotypes, as the log10
 * multinomial coefficient of the haplotype counts divided by the number of reads. Reads come from
 * the read clips that cover the position and are not excluded by their likelihood row. A realigned
 * read with a haplotype index counts toward that haplotype, and any other read counts as
 * unassigned. The builder registers the single INFO Entropy row under its own order number and
 * sums its raw data.
 */
#include "algo/annotator/EntropyAnnotator.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/RawData.h"
#include "algo/vcall/HapReads.h"
#include "base/Log10Math.h"
#include "readdata/reads/ReadClip.h"

const AnnotationDesc kEntropyAnnotations[] = {
    {kAnnotationInfo, "Entropy", "1", "Float", "\"Haplotype entropy\""},
    {0, nullptr, nullptr, nullptr, nullptr}};

// Unassigned reads add to n, but no factorial is subtracted for them, so each acts as a haplotype
// of its own. Counts {2,1} with 1 unassigned give n = 4 and (log10 24 - log10 2) / 4, which is
// about 0.270.
double haplotypeEntropy(const int* counts, size_t haplotypes, int unassigned) {
    int n = unassigned;
    for (size_t h = 0; h < haplotypes; ++h) n += counts[h];
    if (n <= 0) return NAN;
    double sum = log10Factorial(n);
    for (size_t h = 0; h < haplotypes; ++h) sum -= log10Factorial(counts[h]);
    return sum / n;
}

void EntropyAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
    // Only the read-clip path with likelihoods is handled, so pileup sites get no Entropy.
    if (context.pileup || !context.readClips || !context.readLikelihoods) return;
    // The likelihood matrix has one row per read and one column per allele, reference included.
    // Column 0 of row i lies at i * row.
    const size_t row = (context.alts ? context.alts->size() : 0) + 1;
    std::vector<int> counts;
    int unassigned = 0;
    const std::vector<ReadClip>& clips = *context.readClips;
    for (size_t i = 0; i < clips.size(); ++i) {
        const ReadClip& clip = clips[i];
        // Coverage is the half-open interval [sloc, eloc).
        if (!(clip.sloc <= uint32_t(context.pos) && uint32_t(context.pos) < clip.eloc)) continue;
        // A NaN with its sign bit set marks a read the caller left out.
        const double ref = context.readLikelihoods[i * row];
        if (std::isnan(ref) && std::signbit(ref)) continue;
        const auto* realigned = dynamic_cast<const RealignedRead*>(clip.read);
        if (realigned && realigned->hapIndex >= 0) {
            if (counts.size() <= size_t(realigned->hapIndex))
                counts.resize(size_t(realigned->hapIndex) + 1, 0);
            ++counts[size_t(realigned->hapIndex)];
        } else {
            ++unassigned;
        }
    }
    const double entropy = haplotypeEntropy(counts.data(), counts.size(), unassigned);
    // 0/0 without a covering read: no value.
    if (!std::isnan(entropy)) setInfoDouble(record, "Entropy", entropy);
}

namespace {

class EntropyAnnotatorBuilder : public TemplateAnnotatorBuilder<EntropyAnnotator> {
public:
    explicit EntropyAnnotatorBuilder(const AnnotationDesc* table)
        : TemplateAnnotatorBuilder<EntropyAnnotator>(table, kAnnotatorOrderEntropy) {}
    // Whatever name is asked for, the raw data is a sum named Entropy.
    Annotator::RawData* createRawData(const char*) const override {
        return new SumRawData("Entropy");
    }
};

EntropyAnnotatorBuilder gEntropyBuilder(kEntropyAnnotations);

}  // namespace
