#include "algo/annotator/EntropyAnnotator.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "algo/annotator/AnnotationContext.h"
#include "algo/vcall/HapReads.h"
#include "base/Log10Math.h"
#include "readdata/reads/ReadClip.h"

const AnnotationDesc kEntropyAnnotations[] = {
    {kAnnotationInfo, "Entropy", "1", "Float", "\"Haplotype entropy\""},
    {0, nullptr, nullptr, nullptr, nullptr}};

double haplotypeEntropy(const int* counts, size_t haplotypes, int unassigned) {
    int n = unassigned;
    for (size_t h = 0; h < haplotypes; ++h) n += counts[h];
    if (n <= 0) return NAN;
    double sum = log10Factorial(n);
    for (size_t h = 0; h < haplotypes; ++h) sum -= log10Factorial(counts[h]);
    return sum / n;
}

void EntropyAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
    if (context.pileup || !context.readClips || !context.readLikelihoods) return;
    const size_t row = (context.alts ? context.alts->size() : 0) + 1;
    std::vector<int> counts;
    int unassigned = 0;
    const std::vector<ReadClip>& clips = *context.readClips;
    for (size_t i = 0; i < clips.size(); ++i) {
        const ReadClip& clip = clips[i];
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

// The raw GVCF form of the entropy is a plain sum of numbers.
class EntropySumRawData : public Annotator::RawData {
public:
    void reset() override {
        integral_ = -1;
        total_ = 0;
    }
    bool accumulate(const int*, const char* text, size_t length) override {
        const std::string value(text, length);
        double x = 0;
        if (!value.empty()) {
            char* stop = nullptr;
            x = strtod(value.c_str(), &stop);
            if (stop != value.c_str() + value.size()) return false;
            if (integral_ != 0) {
                integral_ = 1;
                for (char c : value)
                    if (!isdigit(static_cast<unsigned char>(c))) integral_ = 0;
            }
        }
        total_ += x;
        return true;
    }
    bool print(const char*, std::string& out) override {
        if (integral_ == -1) return false;
        char text[64];
        if (integral_ == 1)
            snprintf(text, sizeof text, "%d", int(total_));
        else
            snprintf(text, sizeof text, "%.3f", total_);
        out.assign(text, std::min<size_t>(strlen(text), 15));
        return true;
    }

private:
    int integral_ = -1;
    double total_ = 0;
};

class EntropyAnnotatorBuilder : public TemplateAnnotatorBuilder<EntropyAnnotator> {
public:
    using TemplateAnnotatorBuilder<EntropyAnnotator>::TemplateAnnotatorBuilder;
    Annotator::RawData* createRawData(const char*) const override {
        return new EntropySumRawData();
    }
};

EntropyAnnotatorBuilder gEntropyBuilder(kEntropyAnnotations);

}  // namespace
