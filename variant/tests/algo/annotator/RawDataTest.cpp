// The raw GVCF accumulators: merge rules and texts of each kind, and texts from inputs that do
// not fit (malformed numbers, allele indices beyond the fields, maps of two sizes).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algo/annotator/AnnotatorRegistry.h"
#include "algo/annotator/RawData.h"

namespace {

// One call to accumulate: the allele map passed with the text, the text itself, and whether
// accumulate is expected to return true for it.
struct Input {
    std::vector<int> map;
    std::string text;
    bool accepted;
};

// One accumulator kind under test: the label shown by SCOPED_TRACE, a factory giving a fresh
// accumulator, the inputs fed to it in order, and the value print must give.
struct Case {
    const char* label;
    std::function<Annotator::RawData*()> make;
    std::vector<Input> inputs;
    const char* printed;  // null: print returns false
};

// Each factory returns a new heap object that the caller owns; the test wraps it in a unique_ptr.
Annotator::RawData* median() { return new MedianRawData("M"); }
Annotator::RawData* sum() { return new SumRawData("S"); }
Annotator::RawData* asInt2() { return new ASSumRawData<int>("T", 2); }
Annotator::RawData* asDouble1() { return new ASSumRawData<double>("D", 1); }
Annotator::RawData* kv() { return new ASKVRawData("K"); }

// An empty allele map, passed with size 0, for the sum and median cases, whose texts carry no
// per-allele fields.
const std::vector<int> kNone;

TEST(RawData, MergesAndPrintsEachKind) {
    // Worked example, per-allele pairs: map {0,1} adds 1,2 to allele 0 and 3,4 to allele 1, then
    // map {0,-1} adds 5,6 to allele 0 and uses no field for allele 1, so print gives 6,8|3,4.
    // Rejected inputs still show what the accumulator holds afterwards, as in item overflow, where
    // the sum stays at 2147483647,0.
    const std::vector<Case> cases = {
        {"sum of integers", sum, {{kNone, "3", true}, {kNone, "4", true}}, "7"},
        {"sum with a point", sum, {{kNone, "3", true}, {kNone, "4.5", true}}, "7.500"},
        {"empty sum", sum, {}, nullptr},
        {"sum of empty texts", sum, {{kNone, "", true}}, nullptr},
        {"sum refuses trailing text", sum, {{kNone, "5x", false}}, nullptr},
        // Sums of squared mapping qualities over many samples pass 2^31.
        {"64-bit sum", sum, {{kNone, "2147483647", true}, {kNone, "3600", true}},
         "2147487247"},
        {"upper median", median,
         {{kNone, "10", true}, {kNone, "30", true}, {kNone, "20", true}, {kNone, "40", true}},
         "30"},
        {"median of one real", median, {{kNone, "1.5", true}}, "1.500"},
        {"sign is not a digit", median, {{kNone, "-5", true}}, "-5.000"},
        {"median of an empty text", median, {{kNone, "", true}}, "0"},
        {"median refuses garbage", median, {{kNone, "abc", false}}, nullptr},
        {"64-bit median", median, {{kNone, "5000000000", true}}, "5000000000"},
        {"per-allele pairs", asInt2, {{{0, 1}, "1,2|3,4", true}, {{0, -1}, "5,6|7,8", true}},
         "6,8|3,4"},
        {"three items for one allele", asInt2, {{{0, 1}, "1,2,3|4,5", false}}, "0,0|0,0"},
        {"one item for one allele", asInt2, {{{0}, "1|2", false}}, "0,0"},
        {"base-0 integers", asInt2, {{{0}, "0x10,010", true}}, "16,8"},
        {"reordered doubles", asDouble1, {{{1, 0}, "2.5|7", true}}, "7.000|2.500"},
        {"allele index beyond the fields", asDouble1, {{{0, 2}, "1|2", false}}, "1.000|0.000"},
        {"maps of two sizes", asDouble1, {{{0, 1}, "1|2", true}, {{0, 1, 2}, "1|2|3", false}},
         "1.000|2.000"},
        {"item overflow", asInt2, {{{0}, "2147483647,0", true}, {{0}, "1,0", false}},
         "2147483647,0"},
        {"histograms", kv, {{{0, 1}, "20,3,30,1|25,2", true}, {{0, 1}, "20,1|", true}},
         "20,4,30,1|25,2"},
        {"odd item count", kv, {{{0}, "20,3,30", false}}, "20,3"},
        {"histogram index beyond the fields", kv, {{{0, 1}, "20,3", false}}, "20,3|"},
        {"histogram maps of two sizes", kv, {{{0}, "1,1", true}, {{0, 1}, "1,1|2,2", false}},
         "1,1"},
        {"histogram garbage", kv, {{{0}, "x,1", false}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<Annotator::RawData> raw(c.make());
        // The second round runs the same inputs after reset, so any state left over from the first
        // round would change the accepted flags or the printed value.
        for (int round = 0; round < 2; ++round) {  // reset gives a fresh accumulator
            raw->reset();
            for (const Input& in : c.inputs) {
                // Texts are not NUL-terminated: a trailing byte must not be read.
                const std::string padded = in.text + "9";
                EXPECT_EQ(raw->accumulate(in.map.data(), in.map.size(), padded.data(),
                                          in.text.size()),
                          in.accepted)
                    << in.text;
            }
            // Sentinel values show that a print returning false leaves both outputs untouched.
            std::string name = "unchanged", value = "unchanged";
            const bool printed = raw->print(name, value);
            EXPECT_EQ(printed, c.printed != nullptr);
            if (c.printed) {
                EXPECT_EQ(value, c.printed);
                // A successful print must also write the name.
                EXPECT_NE(name, "unchanged");
            } else {
                EXPECT_EQ(value, "unchanged");
                EXPECT_EQ(name, "unchanged");
            }
        }
    }
}

// The accumulator each builder hands out for a raw annotation.
TEST(RawData, BuildersHandOutTheirKinds) {
    // One raw annotation: its name, the text accumulated for it, its expected printed form, and
    // whether it is looked up among the FORMAT builders instead of the INFO builders.
    struct Expect {
        const char* name;
        const char* text;     // accumulated with the map (0, 1)
        const char* printed;  // null: no raw form
        bool format = false;  // a FORMAT annotation
    };
    const Expect expects[] = {
        {"DP", "3", "3"},
        {"RAW_MQ", "3600", "3600"},
        {"AS_RAW_MQ", "3600|900", "3600.000|900.000"},
        {"QD", nullptr, nullptr},
        {"MQ0", "2", "2"},
        {"AS_RAW_MQRankSum", "60,3|50,2", "60,3|50,2"},
        {"MQRankSum", "1.5", "1.500"},
        {"AS_SB_TABLE", "10,12|3,0", "10,12|3,0"},
        {"FS", "2", "2"},
        {"AC", nullptr, nullptr},
        {"InbreedingCoeff", nullptr, nullptr},
        {"RPA", nullptr, nullptr},
        {"PGT", "2", "2", true},
        {"PID", "7", "7", true},
    };
    // Every text is accumulated once with this two-allele map, and its length comes from strlen.
    const int map[] = {0, 1};
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.name);
        AnnotatorBuilder* builder =
            pickAnnotatorBuilder(e.format ? formatBuilders() : infoBuilders(), e.name, nullptr);
        ASSERT_NE(builder, nullptr);
        std::unique_ptr<Annotator::RawData> raw(builder->createRawData(e.name));
        // Builders of annotations with no raw form, such as QD, AC, InbreedingCoeff and RPA, must
        // return null here.
        ASSERT_EQ(raw != nullptr, e.printed != nullptr);
        if (!raw) continue;
        ASSERT_TRUE(raw->accumulate(map, 2, e.text, strlen(e.text)));
        std::string name, value;
        ASSERT_TRUE(raw->print(name, value));
        // The printed name must be the annotation name the accumulator was created with.
        EXPECT_EQ(name, e.name);
        EXPECT_EQ(value, e.printed);
    }
}

}  // namespace
