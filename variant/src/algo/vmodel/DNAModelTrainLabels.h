// The labels a training row learns: the true genotype class of a call (0 false, 1 one copy of
// the ALT allele, 2 two copies, 3 two different ALT alleles; negative: no label), taken from
// a two-sample truth comparison (truth GT in the first sample, the comparison's TP/FP decision
// in the second) or from the call's own INFO LABEL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct VCFEvent;

// Why a call that should be labelled could not be; such calls get no label.
enum class LabelProblem : int {
    kNone = -1,
    kAltCount = 0,      // no ALT allele, or more than two
    kAboveDiploid = 1,  // the counted ALT alleles add up to more than two copies
    kAlleleIndex = 2,   // a GT allele index beyond the record's ALT alleles
    kNotNumber = 3,     // a LABEL or GT value that does not start with a number
};
constexpr int kLabelProblemKinds = 4;
const char* labelProblemText(LabelProblem problem);

// Adds one to counts[k] for every allele index k of a GT text ("0/1", "1|1", "./.", "2").
// kAlleleIndex for an index outside the counts, kNotNumber for text that is neither an index
// nor "."; the counts may then be partly updated.
LabelProblem countGenotypeAlleles(std::string_view gt, std::vector<int32_t>& counts);

// A call ALT `a` over REF `r` and a truth ALT `b` over REF `s` at the same position are one
// allele when each, extended by the tail of the longer REF that its own REF lacks, spells the
// same text: REF AT/ALT A equals REF ATT/ALT AT.
bool sameAllele(std::string_view r, std::string_view a, std::string_view s, std::string_view b);

// An event of the truth VCF (source 0) or of the call set (source 1).
struct TaggedEvent {
    int source;
    const VCFEvent* event;
};
// Position, then end, then truth before call, then ALT text in byte order.
bool compareTaggedEvents(const TaggedEvent& a, const TaggedEvent& b);

// What the labelling reads of one truth record at the call's position.
struct TruthRecord {
    std::string decision;  // the second sample's BD: "TP", "FP" or anything else
    std::string ref;
    std::vector<std::string> alts;
    std::string gt;  // the first sample's GT
};

struct CallLabels {
    int32_t first = -1;
    // Label of the row of the second ALT allele, for a call that yields one.
    int32_t second = -1;
    LabelProblem problem = LabelProblem::kNone;
};

// Labels a diploid call from the truth records pending at its position, in order. `perAllele`
// asks for one label per ALT allele of a two-ALT call (both 3 for a 1/2 truth).
CallLabels labelFromTruth(std::string_view ref, const std::vector<std::string>& alts,
                          std::string_view callGt, const std::vector<TruthRecord>& truths,
                          bool perAllele);

// The label of a record in label mode from its first INFO LABEL value ("." or none: -1).
CallLabels labelFromInfo(const std::string* value);
