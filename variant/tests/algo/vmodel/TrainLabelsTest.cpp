// Labelling rules of the training rows as tables: GT counting, the same-allele rule, the event
// order and the labels that truth decisions and INFO LABEL give.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "algo/vmodel/DNAModelTrainLabels.h"
#include "readdata/vcf/VCFEvent.h"

namespace {

// Each allele index adds one to its slot, "." and spaces are skipped, and parsing stops at the
// first bad index but keeps the counts made before it: "0/3" leaves {1, 0, 0}.
TEST(TrainLabelsTest, CountsGenotypeAlleles) {
    struct Case {
        const char* gt;
        std::vector<int32_t> counts;
        LabelProblem problem;
    } cases[] = {
        {"0/1", {1, 1, 0}, LabelProblem::kNone},
        {"1|1", {0, 2, 0}, LabelProblem::kNone},
        {"./.", {0, 0, 0}, LabelProblem::kNone},
        {".", {0, 0, 0}, LabelProblem::kNone},
        {"2", {0, 0, 1}, LabelProblem::kNone},
        {"1/2", {0, 1, 1}, LabelProblem::kNone},
        {"./1", {0, 1, 0}, LabelProblem::kNone},
        {" 1/ 2", {0, 1, 1}, LabelProblem::kNone},
        {"0/3", {1, 0, 0}, LabelProblem::kAlleleIndex},
        {"-1/1", {0, 0, 0}, LabelProblem::kAlleleIndex},
        {"x/1", {0, 0, 0}, LabelProblem::kNotNumber},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> counts(3, 0);
        EXPECT_EQ(countGenotypeAlleles(c.gt, counts), c.problem) << c.gt;
        EXPECT_EQ(counts, c.counts) << c.gt;
    }
}

// The shorter REF and its ALT are extended by the longer REF's tail before comparing: AT>A against
// ATT>AT becomes ATT>AT on both sides, while ACG>A against AC>A makes AC>A into ACG>AG, which
// differs.
TEST(TrainLabelsTest, SameAlleleExtendsTheShorterRef) {
    struct Case {
        const char *r, *a, *s, *b;
        bool same;
    } cases[] = {
        {"AT", "A", "ATT", "AT", true},    // one T deleted, written two ways
        {"ATT", "AT", "AT", "A", true},
        {"AT", "A", "ATT", "A", false},    // one T against two
        {"A", "G", "A", "G", true},
        {"A", "G", "A", "C", false},
        {"A", "G", "AT", "GT", true},      // the SNP inside a longer truth REF
        {"A", "G", "AT", "GA", false},
        {"A", "AT", "AG", "ATG", true},    // insertion before a longer REF
        {"A", "AT", "AG", "AGT", false},
        {"ACG", "A", "AC", "A", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sameAllele(c.r, c.a, c.s, c.b), c.same) << c.r << ">" << c.a << " vs " << c.s << ">" << c.b;
}

// Events order by 0-based position, then end, then source, then ALT text: the pos 9 event comes
// first, the end 12 event last, and between them source 0 (G, T) comes before source 1 (C, G).
TEST(TrainLabelsTest, TaggedEventsSortByPositionEndSourceAndAlt) {
    const char* lines[] = {
        "c\t11\t.\tA\tG",    // 0: pos 10, end 11
        "c\t11\t.\tAT\tA",   // 1: pos 10, end 12
        "c\t11\t.\tA\tC",    // 2
        "c\t10\t.\tAAA\tA",  // 3: pos 9
        "c\t11\t.\tA\tT",    // 4
    };
    std::vector<std::string> texts;
    for (const char* line : lines) texts.push_back(line);
    std::vector<VCFEvent> events(texts.size());
    // parse returns 0 on success.
    for (size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(events[i].parse(texts[i].data(), texts[i].size()), 0);
    std::vector<TaggedEvent> tagged = {{1, &events[0]}, {0, &events[1]}, {1, &events[2]}, {1, &events[3]},
                                       {0, &events[4]}, {0, &events[0]}};
    std::sort(tagged.begin(), tagged.end(), compareTaggedEvents);
    std::vector<std::pair<int, const VCFEvent*>> order;
    for (const TaggedEvent& t : tagged) order.push_back({t.source, t.event});
    const std::vector<std::pair<int, const VCFEvent*>> want = {
        {1, &events[3]}, {0, &events[0]}, {0, &events[4]}, {1, &events[2]}, {1, &events[0]}, {0, &events[1]}};
    EXPECT_EQ(order, want);
}

TruthRecord truth(const char* decision, const char* ref, std::vector<std::string> alts, const char* gt) {
    return {decision, ref, std::move(alts), gt};
}

// A TP label counts the call's own ALT copies (1/1 gives 2, whatever the truth GT); an FP label
// counts the matching truth allele's copies (./. gives 0, 1/1 gives 2); an unmatched FP gives -1;
// a later TP record overrides an earlier FP.
TEST(TrainLabelsTest, TruthDecisionsGiveLabels) {
    struct Case {
        const char* what;
        const char* ref;
        std::vector<std::string> alts;
        const char* gt;
        std::vector<TruthRecord> truths;
        bool perAllele;
        CallLabels want;
    } cases[] = {
        {"TP het", "A", {"G"}, "0/1", {truth("TP", "A", {"G"}, "0/1")}, false, {1, -1}},
        {"TP hom", "A", {"G"}, "1/1", {truth("TP", "A", {"G"}, "0/1")}, false, {2, -1}},
        {"FP, no truth genotype", "A", {"G"}, "0/1", {truth("FP", "A", {"G"}, "./.")}, false, {0, -1}},
        {"FP, truth hom", "A", {"G"}, "0/1", {truth("FP", "A", {"G"}, "1/1")}, false, {2, -1}},
        {"FP, other ALT", "A", {"G"}, "0/1", {truth("FP", "A", {"C"}, "0/1")}, false, {-1, -1}},
        {"FP, unset other ALT", "A", {"C"}, "1/1", {truth("FP", "A", {"C", "G"}, "0/1")}, false, {1, -1}},
        {"FP, truth holds an ALT the call lacks", "A", {"C"}, "0/1", {truth("FP", "A", {"C", "G"}, "1/2")}, false, {-1, -1}},
        {"neither TP nor FP", "A", {"G"}, "0/1", {truth(".", "A", {"G"}, "0/1")}, false, {-1, -1}},
        {"TP after FP", "A", {"G"}, "1/1", {truth("FP", "A", {"C"}, "0/1"), truth("TP", "A", {"G"}, "0/1")}, false, {2, -1}},
        {"FP deletion written longer", "ATT", {"AT"}, "0/1", {truth("FP", "AT", {"A"}, "0|1")}, false, {1, -1}},
        {"two FP records add up", "A", {"G", "C"}, "1/2", {truth("FP", "A", {"G"}, "0/1"), truth("FP", "A", {"C"}, "0/1")}, false, {3, 3}},
        {"TP 1/2", "A", {"AT", "ATT"}, "1/2", {truth("TP", "A", {"AT"}, "0/1")}, false, {3, 3}},
        {"TP 1/2 per allele", "A", {"AT", "ATT"}, "1/2", {truth("TP", "A", {"AT"}, "0/1")}, true, {3, 3}},
        {"TP 0/2", "A", {"AT", "ATT"}, "0/2", {truth("TP", "A", {"AT"}, "0/1")}, false, {1, -1}},
        {"TP 0/2 per allele", "A", {"AT", "ATT"}, "0/2", {truth("TP", "A", {"AT"}, "0/1")}, true, {0, 1}},
        {"TP 2/2 per allele", "A", {"AT", "ATT"}, "2/2", {truth("TP", "A", {"AT"}, "0/1")}, true, {0, 2}},
        // Calls the rules cannot label.
        {"three ALTs", "A", {"C", "G", "T"}, "1/2", {truth("TP", "A", {"C"}, "0/1")}, false,
         {-1, -1, LabelProblem::kAltCount}},
        {"no ALT", "A", {}, "0/0", {truth("TP", "A", {"C"}, "0/1")}, false, {-1, -1, LabelProblem::kAltCount}},
        {"FP copies above two", "A", {"G"}, "0/1", {truth("FP", "A", {"G"}, "1/1"), truth("FP", "A", {"G"}, "1/1")},
         false, {-1, -1, LabelProblem::kAboveDiploid}},
        {"call GT index beyond ALTs", "A", {"G"}, "0/2", {truth("TP", "A", {"G"}, "0/1")}, false,
         {-1, -1, LabelProblem::kAlleleIndex}},
        {"truth GT index beyond ALTs", "A", {"G"}, "0/1", {truth("FP", "A", {"G"}, "0/3")}, false,
         {-1, -1, LabelProblem::kAlleleIndex}},
        {"GT text", "A", {"G"}, "a/b", {truth("TP", "A", {"G"}, "0/1")}, false, {-1, -1, LabelProblem::kNotNumber}},
    };
    // The fields are compared separately, so a failure shows which of them differs.
    for (const Case& c : cases) {
        const CallLabels got = labelFromTruth(c.ref, c.alts, c.gt, c.truths, c.perAllele);
        EXPECT_EQ(got.first, c.want.first) << c.what;
        EXPECT_EQ(got.second, c.want.second) << c.what;
        EXPECT_EQ(got.problem, c.want.problem) << c.what;
    }
}

// The label is read like strtol: leading spaces and a sign are accepted, and trailing text is
// ignored; no value or "." gives -1 with no problem, while text gives -1 with kNotNumber.
TEST(TrainLabelsTest, InfoLabelIsALeadingInteger) {
    const std::string two = "2", minus = "-3", dot = ".", text = "x", padded = " +4abc";
    EXPECT_EQ(labelFromInfo(&two).first, 2);
    EXPECT_EQ(labelFromInfo(&minus).first, -3);
    EXPECT_EQ(labelFromInfo(&padded).first, 4);
    EXPECT_EQ(labelFromInfo(nullptr).first, -1);
    EXPECT_EQ(labelFromInfo(&dot).first, -1);
    EXPECT_EQ(labelFromInfo(nullptr).problem, LabelProblem::kNone);
    EXPECT_EQ(labelFromInfo(&text).first, -1);
    EXPECT_EQ(labelFromInfo(&text).problem, LabelProblem::kNotNumber);
}

}  // namespace
