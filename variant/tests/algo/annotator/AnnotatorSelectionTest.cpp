// The annotator registries and the choice of annotators: builders registered here, only in
// this test program, under names of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/AnnotatorRegistry.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// A minimal concrete Algo: accumulate ignores its input and newEngine returns nullptr, so
// instances serve only as algo types that builders are scored against.
class PlainAlgo : public Algo {
public:
    explicit PlainAlgo(AlgoContext& ctx) : Algo(ctx, "PlainAlgo") {}
    void accumulate(const Shard&, std::unique_ptr<Result>) override {}
    Engine* newEngine(AlgoContext&) override { return nullptr; }
};
// The algo type the specific builder is tied to; with a PlainAlgo that builder scores 0.
class SpecialAlgo : public PlainAlgo {
public:
    using PlainAlgo::PlainAlgo;
};
// A subclass of SpecialAlgo, used to show that the specific builder still matches a derived algo
// and scores 10 for it.
class SpecialChild : public SpecialAlgo {
public:
    using SpecialAlgo::SpecialAlgo;
};

// Writes "<class>:<names>" into INFO key SelTrace, so the tests see who ran in which order.
template <int Id>
class TraceAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    // Lists the served INFO names, then the FORMAT names, each followed by "+", so an annotator
    // serving SelGenericA, SelGenericB and SelFormatOnly traces
    // "1:SelGenericA+SelGenericB+SelFormatOnly+". It also tries to set SelGenericA and
    // SelNotServed, which lets the setter test see that only served names are written.
    void annotate(VCFRecord& record, const AnnotationContext&) const override {
        std::string names;
        for (const auto& n : infoNames) names += n + "+";
        for (const auto& n : formatNames) names += n + "+";
        record.addInfof("SelTrace", "%d:%s", Id, names.c_str());
        setInfoInt(record, "SelGenericA", 7);
        setInfoInt(record, "SelNotServed", 8);
    }
};

// Each table ends with an all-null row; this one offers two INFO names and one FORMAT name, and
// the FORMAT name lands only in formatBuilders.
const AnnotationDesc kGeneric[] = {
    {kAnnotationInfo, "SelGenericA", "1", "Integer", "\"generic A\""},
    {kAnnotationInfo, "SelGenericB", "1", "Integer", "\"generic B\""},
    {kAnnotationFormat, "SelFormatOnly", "1", "Integer", "\"format only\""},
    {0, nullptr, nullptr, nullptr, nullptr}};
// Redeclares SelGenericA with Number A and Type Float, so the written header shows which builder
// won the name.
const AnnotationDesc kSpecific[] = {
    {kAnnotationInfo, "SelGenericA", "A", "Float", "\"special A\""},
    {0, nullptr, nullptr, nullptr, nullptr}};
// Two builders offer SelEqual and score equally, so the tie must go to the one registered earlier.
const AnnotationDesc kFirstEqual[] = {
    {kAnnotationInfo, "SelEqual", "1", "Integer", "\"first\""},
    {0, nullptr, nullptr, nullptr, nullptr}};
// Only this builder offers SelAlpha, so it still gets an annotator even though it loses SelEqual.
const AnnotationDesc kSecondEqual[] = {
    {kAnnotationInfo, "SelEqual", "1", "Integer", "\"second\""},
    {kAnnotationInfo, "SelAlpha", "1", "Integer", "\"second's own\""},
    {0, nullptr, nullptr, nullptr, nullptr}};

// Registration order: generic, specific, first equal, second equal.
TemplateAnnotatorBuilder<TraceAnnotator<1>> gGeneric(kGeneric);
// Tied to SpecialAlgo: it scores 10 for that type or a subclass and 0 otherwise.
AlgoSpecificAnnotatorBuilder<TraceAnnotator<2>, SpecialAlgo> gSpecific(kSpecific);
TemplateAnnotatorBuilder<TraceAnnotator<3>> gFirstEqual(kFirstEqual);
TemplateAnnotatorBuilder<TraceAnnotator<4>> gSecondEqual(kSecondEqual);

// Serializes the header into a growable memory handle and copies its bytes into a string for
// substring checks.
std::string headerText(VCFHeader& header) {
    MallocIOHandle out;
    EXPECT_TRUE(header.write(out));
    return std::string(reinterpret_cast<const char*>(out.data()), out.bytes().size());
}

struct Selected {
    std::vector<std::unique_ptr<Annotator>> annotators;
    VCFHeader header;
    std::string trace;  // the SelTrace values of one annotated record
};

// Seeds the header with a stale SelGenericB description and an unrelated Other line, so tests can
// check that createAnnotators rewrites served names and keeps the rest. Every selected annotator
// then runs once on a blank record, and the SelTrace values are joined with trailing spaces in run
// order.
Selected select(const std::set<std::string>& info, const std::set<std::string>& format,
                const Algo& algo) {
    Selected s;
    s.header.addInfo("SelGenericB", "1", "Integer", "\"stale\"");
    s.header.addInfo("Other", "1", "Integer", "\"kept\"");
    createAnnotators(info, format, &algo, false, s.header, s.annotators);
    VCFRecord record;
    AnnotationContext context;
    for (const auto& a : s.annotators) a->annotate(record, context);
    for (const auto& v : record.INFO["SelTrace"]) s.trace += v + " ";
    return s;
}

}  // namespace

TEST(AnnotatorSelectionTest, RegistriesKeepEveryBuilderInRegistrationOrder) {
    auto range = infoBuilders().equal_range("SelGenericA");
    std::vector<AnnotatorBuilder*> builders;
    for (auto it = range.first; it != range.second; ++it) builders.push_back(it->second);
    EXPECT_EQ(builders, (std::vector<AnnotatorBuilder*>{&gGeneric, &gSpecific}));
    EXPECT_EQ(formatBuilders().count("SelFormatOnly"), 1u);
    EXPECT_EQ(infoBuilders().count("SelFormatOnly"), 0u);
}

TEST(AnnotatorSelectionTest, HighestScoreWinsAndEqualScoresKeepTheEarlier) {
    AlgoContext ctx;
    PlainAlgo plain(ctx);
    SpecialChild child(ctx);
    EXPECT_EQ(pickAnnotatorBuilder(infoBuilders(), "SelGenericA", &plain), &gGeneric);
    EXPECT_EQ(pickAnnotatorBuilder(infoBuilders(), "SelGenericA", &child), &gSpecific);
    EXPECT_EQ(pickAnnotatorBuilder(infoBuilders(), "SelGenericA", nullptr), &gGeneric);
    EXPECT_EQ(pickAnnotatorBuilder(infoBuilders(), "SelEqual", &plain), &gFirstEqual);
    // A name that no builder offers yields nullptr.
    EXPECT_EQ(pickAnnotatorBuilder(infoBuilders(), "SelNone", &plain), nullptr);
    // Because the specific builder scores 0 for a PlainAlgo, the generic builder wins with plain.
    // With the child it scores 10, enough to beat the generic builder.
    EXPECT_EQ(gSpecific.score(&plain), 0);
    EXPECT_EQ(gSpecific.score(&child), 10);
}

TEST(AnnotatorSelectionTest, OneAnnotatorPerBuilderInRegistrationOrder) {
    AlgoContext ctx;
    PlainAlgo plain(ctx);
    SpecialAlgo special(ctx);
    // Names in set order (SelAlpha first) but annotators in builder order.
    Selected s = select({"SelAlpha", "SelEqual", "SelGenericA", "SelGenericB"},
                        {"SelFormatOnly"}, plain);
    // With PlainAlgo the generic builder takes SelGenericA, SelGenericB and SelFormatOnly in one
    // annotator, builder 3 takes SelEqual and builder 4 only SelAlpha. That gives three
    // annotators, traced in registration order.
    ASSERT_EQ(s.annotators.size(), 3u);
    EXPECT_EQ(s.trace, "1:SelGenericA+SelGenericB+SelFormatOnly+ 3:SelEqual+ 4:SelAlpha+ ");
    // The specific builder takes SelGenericA; the generic one keeps SelGenericB.
    Selected t = select({"SelGenericA", "SelGenericB"}, {}, special);
    EXPECT_EQ(t.trace, "1:SelGenericB+ 2:SelGenericA+ ");
    const std::string text = headerText(t.header);
    EXPECT_NE(text.find("ID=SelGenericA,Number=A,Type=Float,Description=\"special A\""),
              std::string::npos) << text;
    EXPECT_NE(text.find("ID=SelGenericB,Number=1,Type=Integer,Description=\"generic B\""),
              std::string::npos) << text;
    // The stale description was replaced. Nothing about SelFormatOnly was written because this
    // selection did not request it.
    EXPECT_EQ(text.find("stale"), std::string::npos) << text;
    EXPECT_NE(text.find("ID=Other"), std::string::npos) << text;
    EXPECT_EQ(text.find("SelFormatOnly"), std::string::npos) << text;
}

TEST(AnnotatorSelectionTest, SettersWriteOnlyServedNames) {
    AlgoContext ctx;
    PlainAlgo plain(ctx);
    Selected s = select({"SelGenericA"}, {}, plain);
    ASSERT_EQ(s.annotators.size(), 1u);
    VCFRecord record;
    AnnotationContext context;
    s.annotators[0]->annotate(record, context);
    // Only the served name appears; SelNotServed, which annotate also set, is dropped.
    EXPECT_EQ(record.INFO["SelGenericA"], std::vector<std::string>{"7"});
    EXPECT_EQ(record.INFO.count("SelNotServed"), 0u);
    const Annotator& a = *s.annotators[0];
    a.setInfoDouble(record, "SelGenericA", 0.125);
    a.setInfo(record, "SelGenericA", "%s", "x");
    a.setFormatf(record, "S1", "SelGenericA", "%d", 1);
    // Setters append rather than replace: first 7 from annotate, then 0.125 written with two
    // decimals as "0.12", then "x". The FORMAT setter writes nothing because SelGenericA is not
    // served as a FORMAT name.
    EXPECT_EQ(record.INFO["SelGenericA"], (std::vector<std::string>{"7", "0.12", "x"}));
    EXPECT_TRUE(record.FORMAT.empty());
}
