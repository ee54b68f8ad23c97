/*
 * Turns a call and the truth records at its position into a genotype-class label, or reads the
 * label from INFO text, and reports why a call could not be labelled. GT and LABEL texts go
 * through a lenient integer reader, sameAllele decides allele identity across records whose REFs
 * differ in length, and compareTaggedEvents gives the engine the order in which truth records
 * become pending before the calls they label.
 */
#include "algo/vmodel/DNAModelTrainLabels.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "readdata/vcf/VCFEvent.h"

namespace {

// Every call is treated as diploid: two copies shared by REF and the ALT alleles.
constexpr int32_t kPloidy = 2;

// A decimal integer at text[i]: leading blanks and a sign allowed, stops at the first
// character that is not a digit. False when no digit was read.
bool readLeadingInteger(std::string_view text, size_t& i, int64_t& value) {
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t digits = i;
    value = 0;
    for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Digits past 2^40 are consumed but no longer accumulated, so an over-long number stops
        // growing instead of overflowing.
        if (value < (int64_t(1) << 40)) value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    // A lone sign reads no digit, yet i has moved past it and any blanks.
    return i > digits;
}

}  // namespace

const char* labelProblemText(LabelProblem problem) {
    switch (problem) {
        case LabelProblem::kAltCount: return "calls with no ALT allele or more than two";
        case LabelProblem::kAboveDiploid: return "calls whose allele counts add up to more than two copies";
        case LabelProblem::kAlleleIndex: return "calls with a GT allele index beyond the ALT alleles";
        case LabelProblem::kNotNumber: return "calls with a LABEL or GT value that is not a number";
        case LabelProblem::kNone: break;
    }
    return "";
}

LabelProblem countGenotypeAlleles(std::string_view gt, std::vector<int32_t>& counts) {
    size_t i = 0;
    while (i < gt.size()) {
        // A missing allele skips itself and the following separator; "./." counts nothing.
        if (gt[i] == '.') {
            i += 2;
            continue;
        }
        int64_t k;
        if (!readLeadingInteger(gt, i, k)) return LabelProblem::kNotNumber;
        if (k < 0 || k >= int64_t(counts.size())) return LabelProblem::kAlleleIndex;
        ++counts[size_t(k)];
        // Skips the separator. Example: "0/1" with two counts leaves {1, 1}; "-1" reads -1 and
        // yields kAlleleIndex.
        ++i;
    }
    return LabelProblem::kNone;
}

bool sameAllele(std::string_view r, std::string_view a, std::string_view s, std::string_view b) {
    // Trace of REF AT/ALT A against REF ATT/ALT AT: 2+2 equals 3+1, the first character A matches,
    // and b's rest T equals s past r's length, T, so they are one allele. Equally long ALTs force
    // equally long REFs, and only the ALTs are compared.
    if (b.size() + r.size() != s.size() + a.size()) return false;
    const size_t common = std::min(a.size(), b.size());
    if (a.substr(0, common) != b.substr(0, common)) return false;
    // The longer ALT's rest must be the other record's extra REF tail; the length identity
    // makes both tails equally long.
    if (b.size() > a.size()) return b.substr(a.size()) == s.substr(r.size());
    if (a.size() > b.size()) return a.substr(b.size()) == r.substr(s.size());
    return true;
}

bool compareTaggedEvents(const TaggedEvent& a, const TaggedEvent& b) {
    // An event without an ALT column sorts as empty text, before any ALT.
    const uint32_t posA = uint32_t(a.event->pos), posB = uint32_t(b.event->pos);
    if (posA != posB) return posA < posB;
    const uint32_t endA = uint32_t(a.event->end), endB = uint32_t(b.event->end);
    if (endA != endB) return endA < endB;
    if (a.source != b.source) return a.source < b.source;
    const char* altA = a.event->hasColumn(VCFEvent::kAlt) ? a.event->column(VCFEvent::kAlt) : "";
    const char* altB = b.event->hasColumn(VCFEvent::kAlt) ? b.event->column(VCFEvent::kAlt) : "";
    return strcmp(altA, altB) < 0;
}

CallLabels labelFromTruth(std::string_view ref, const std::vector<std::string>& alts,
                          std::string_view callGt, const std::vector<TruthRecord>& truths,
                          bool perAllele) {
    CallLabels labels;
    const size_t n = alts.size();
    // c counts copies per call allele with index 0 for REF; t does the same for the current truth
    // record's alleles.
    std::vector<int32_t> c(n + 1, 0), t;
    int32_t matched = 0, unmatched = 0;
    bool truePositive = false;
    for (const TruthRecord& truth : truths) {
        // On TP the call's own GT is added into c, the match tallies are reset and later records
        // are not read.
        if (truth.decision == "TP") {
            labels.problem = countGenotypeAlleles(callGt, c);
            if (labels.problem != LabelProblem::kNone) return labels;
            matched = 1;
            unmatched = 0;
            truePositive = true;
            break;
        }
        // Decisions other than TP and FP are ignored.
        if (truth.decision != "FP") continue;
        const size_t m = truth.alts.size();
        t.assign(m + 1, 0);
        labels.problem = countGenotypeAlleles(truth.gt, t);
        if (labels.problem != LabelProblem::kNone) return labels;
        // Each truth ALT adds its copies to every call ALT it matches; a matched ALT counts even
        // with zero copies, an unmatched one only if the truth GT carries it.
        for (size_t k = 1; k <= m; ++k) {
            bool hit = false;
            for (size_t j = 1; j <= n; ++j) {
                if (sameAllele(ref, alts[j - 1], truth.ref, truth.alts[k - 1])) {
                    c[j] += t[k];
                    hit = true;
                }
            }
            if (hit) {
                ++matched;
            } else if (t[k] >= 1) {
                ++unmatched;
            }
        }
    }
    int32_t copies = 0;
    for (size_t j = 1; j <= n; ++j) copies += c[j];
    if (copies > kPloidy) {
        labels.problem = LabelProblem::kAboveDiploid;
        return labels;
    }
    c[0] = kPloidy - copies;
    // No label and no problem when a truth allele with copies is missing from the call or nothing
    // matched; the ALT count is checked after this, so a three-ALT call with no matching truth
    // reports no problem.
    if (!truePositive && (unmatched > 0 || matched == 0)) return labels;
    if (n == 0 || n > 2) {
        labels.problem = LabelProblem::kAltCount;
        return labels;
    }
    // Example: one ALT and truth GT 1/1 give 2; two ALTs with one copy each give 3 and 3; counts 2
    // and 0 give 2 and 0 per allele, or 2 summed.
    if (n == 1) {
        labels.first = c[1];
    } else if (c[1] == 1 && c[2] == 1) {
        labels.first = labels.second = 3;
    } else if (perAllele) {
        labels.first = c[1];
        labels.second = c[2];
    } else {
        labels.first = c[1] + c[2];
    }
    return labels;
}

CallLabels labelFromInfo(const std::string* value) {
    CallLabels labels;
    if (!value || *value == ".") return labels;
    size_t i = 0;
    int64_t label;
    if (!readLeadingInteger(*value, i, label)) {
        labels.problem = LabelProblem::kNotNumber;
        return labels;
    }
    // "2x" reads as 2; the value is clamped into int32, and a negative label leaves the call
    // without a row.
    labels.first = label < INT32_MIN ? INT32_MIN : label > INT32_MAX ? INT32_MAX : int32_t(label);
    return labels;
}
