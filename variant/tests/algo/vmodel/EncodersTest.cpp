// The built-in category lists against their rules, encoder indices, the name tables and the
// selection of model columns by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "algo/vmodel/DNAModelData.h"
#include "base/Exception.h"

namespace {

using Names = std::vector<std::string>;
// Digit order for baseTexts: A=0, C=1, G=2, T=3.
const std::string kBases = "ACGT";

Names sorted(Names list) {
    std::sort(list.begin(), list.end());
    return list;
}

// Texts of n bases; `keep` decides which enter the list.
template <typename Keep>
Names baseTexts(int n, Keep keep) {
    Names out;
    int total = 1;
    for (int i = 0; i < n; ++i) total *= 4;
    // Counts through all 4^n texts with the last base changing fastest. For n = 2, code 6 becomes
    // "CG": 6 % 4 = 2 gives G, then 1 gives C at the front.
    for (int code = 0; code < total; ++code) {
        std::string text;
        for (int i = n - 1, c = code; i >= 0; --i, c /= 4) text.insert(text.begin(), kBases[c % 4]);
        if (keep(text)) out.push_back(text);
    }
    return out;
}

Names categories(const DNAModelData::Encoder<std::string>& e) { return e.categories(); }

TEST(DNAModelEncodersTest, BuiltInListsFollowTheirRules) {
    // differ2 keeps two-base texts whose bases differ, ends3 keeps three-base texts whose first
    // and last bases differ, and notRun3 drops only the four three-base runs.
    auto differ2 = [](const std::string& t) { return t[0] != t[1]; };
    auto ends3 = [](const std::string& t) { return t[0] != t[2]; };
    auto notRun3 = [](const std::string& t) { return !(t[0] == t[1] && t[1] == t[2]); };

    Names alleles = baseTexts(1, [](const std::string&) { return true; });
    for (const std::string& t : baseTexts(2, differ2)) alleles.push_back(t);
    for (const std::string& t : baseTexts(3, ends3)) alleles.push_back(t);
    alleles = sorted(alleles);
    // "multi" is appended after sorting, so it is always last: 4 + 12 + 48 texts plus "multi"
    // gives 65.
    alleles.push_back("multi");

    // As strings, "" sorts first, then "10" to "14", then "4" to "9", then the bases. 1 + 11 + 4 +
    // 12 + 60 entries plus "multi" gives 89.
    Names units = {""};
    for (int n = 4; n <= 14; ++n) units.push_back(std::to_string(n));
    for (const std::string& t : baseTexts(1, [](const std::string&) { return true; }))
        units.push_back(t);
    for (const std::string& t : baseTexts(2, differ2)) units.push_back(t);
    for (const std::string& t : baseTexts(3, notRun3)) units.push_back(t);
    units = sorted(units);
    units.push_back("multi");

    // snpAlt holds each base alone and with each other base, 16 in all. refAlt pairs a REF with
    // one other base or two distinct others, 3 + 6 per base, 36 in all.
    Names snpAlt, refAlt;
    for (char r : kBases) {
        snpAlt.push_back(std::string(1, r));
        for (char a : kBases) {
            if (a == r) continue;
            snpAlt.push_back(std::string(1, r) + "," + a);
            refAlt.push_back(std::string(1, r) + "_" + a);
            for (char b : kBases) {
                if (b != r && b != a) refAlt.push_back(std::string(1, r) + "_" + a + "," + b);
            }
        }
    }

    const DNAModelData::SNPEncoders snp;
    const DNAModelData::INDELEncoders indel;
    EXPECT_EQ(alleles.size(), 65u);
    EXPECT_EQ(units.size(), 89u);
    EXPECT_EQ(categories(indel.REF), alleles);
    EXPECT_EQ(categories(indel.ALT), alleles);
    EXPECT_EQ(categories(indel.RU), units);
    EXPECT_EQ(categories(snp.ALT), sorted(snpAlt));
    EXPECT_EQ(categories(snp.REF_ALT), sorted(refAlt));
    EXPECT_EQ(snp.REF_ALT.categories().size(), 36u);
    EXPECT_EQ(categories(snp.REF), (Names{"A", "C", "G", "T"}));
    // AC's list is compared unsorted: "1,1" comes before "1".
    EXPECT_EQ(categories(snp.AC), (Names{"1,1", "1", "2"}));
    EXPECT_EQ(categories(indel.AC), (Names{"1,1", "1", "2"}));
    EXPECT_EQ(categories(snp.AC_MLEAF), (Names{"1,1_[0.5, 0.5]", "1_[0.5]", "2_[0.5]", "2_[1.0]"}));
}

TEST(DNAModelEncodersTest, IndicesOfCategoriesAndOfOtherTexts) {
    const DNAModelData::SNPEncoders snp;
    const DNAModelData::INDELEncoders indel;
    struct Case {
        const DNAModelData::Encoder<std::string>* encoder;
        const char* text;
        int index;
    };
    // Any text outside an encoder's list encodes as the list's size. "2,1" and "" give 3 for AC,
    // "N" gives 4 for REF, "AA" gives 65 for indel REF and "AAA" gives 89 for RU. In RU, "ACA" is
    // 17: "" 0, "10"-"14" 1-5, "4"-"9" 6-11, then A, AAC, AAG, AAT, AC.
    const Case cases[] = {
        {&snp.AC, "1,1", 0},
        {&snp.AC, "2", 2},
        {&snp.AC, "2,1", 3},
        {&snp.AC, "", 3},
        {&snp.REF, "T", 3},
        {&snp.REF, "N", 4},
        {&snp.ALT, "T,G", 15},
        {&snp.ALT, "G,G", 16},
        {&snp.REF_ALT, "A_C", 0},
        {&snp.REF_ALT, "T_G,C", 35},
        {&snp.REF_ALT, "A_A", 36},
        {&snp.AC_MLEAF, "1_[0.5]", 1},
        {&snp.AC_MLEAF, "2_[1.0]", 3},
        {&snp.AC_MLEAF, "1_[1.0]", 4},
        {&indel.REF, "A", 0},
        {&indel.REF, "multi", 64},
        {&indel.REF, "AA", 65},
        {&indel.REF, "CCC", 65},
        {&indel.ALT, "ACA", 65},
        {&indel.ALT, "A,C", 65},
        {&indel.RU, "", 0},
        {&indel.RU, "10", 1},
        {&indel.RU, "4", 6},
        {&indel.RU, "12", 3},
        {&indel.RU, "multi", 88},
        {&indel.RU, "AAA", 89},
        {&indel.RU, "ACA", 17},
    };
    for (const Case& c : cases) EXPECT_EQ(c.encoder->encode(c.text), c.index) << c.text;
    // The DB encoders take a bool: false gives 0 and true gives 1.
    EXPECT_EQ(snp.DB.encode(false), 0);
    EXPECT_EQ(snp.DB.encode(true), 1);
    EXPECT_EQ(indel.DB.encode(true), 1);
    // A repeated category keeps its first position and counts once.
    const DNAModelData::Encoder<std::string> repeated({"x", "y", "x"});
    EXPECT_EQ(repeated.encode("x"), 0);
    // "z" gets 2, the number of distinct entries, not 3.
    EXPECT_EQ(repeated.encode("z"), 2);
}

TEST(DNAModelEncodersTest, NameTablesAndLayouts) {
    EXPECT_EQ(DNAModelData::baseFeatureNames.size(), 69u);
    EXPECT_EQ(DNAModelData::baseFeatureNames.front(), "QUAL");
    EXPECT_EQ(DNAModelData::baseFeatureNames.back(), "NB_AD_diff_DP_MEAN_1000");
    const Names snp = DNAModelData::defaultSnpFeatures(),
                indel = DNAModelData::defaultIndelFeatures();
    ASSERT_EQ(snp.size(), 71u);
    ASSERT_EQ(indel.size(), 74u);
    EXPECT_EQ(snp[69], "REF_ALT_inter");
    EXPECT_EQ(indel[73], "RU");
    // None of these five names is in either default list, although the layouts below give them
    // positions.
    for (const Names* list : {&snp, &indel}) {
        for (const char* name : {"GC", "DB_present", "RPA_0", "RPA_1_d", "RPA_2_d"}) {
            EXPECT_EQ(std::count(list->begin(), list->end(), name), 0) << name;
        }
    }
    // Layout positions do not follow default-list order: REF_ALT_inter is at 69 in the SNP default
    // list, while the SNP layout puts GC at 69 and DB_present at 70.
    const auto& s = DNAModelData::snpLayout();
    const auto& i = DNAModelData::indelLayout();
    ASSERT_EQ(s.names.size(), 73u);
    ASSERT_EQ(i.names.size(), 79u);
    EXPECT_EQ(s.positions.at("GC"), 69);
    EXPECT_EQ(s.positions.at("DB_present"), 70);
    EXPECT_EQ(s.positions.at("AC_MLEAF_inter"), 72);
    EXPECT_EQ(i.positions.at("RPA_0"), 76);
    EXPECT_EQ(i.positions.at("RPA_2_d"), 78);
    EXPECT_EQ(i.positions.count("REF_ALT_inter"), 0u);
}

TEST(DNAModelEncodersTest, SelectorPicksNamedColumnsAndRefusesUnknownNames) {
    DNAModelData::VariantFeatures snp, indel;
    snp.kind = 0;
    indel.kind = 1;
    DNAModelData::buildFeatureVector(snp);
    DNAModelData::buildFeatureVector(indel);
    // Filling each value with its index makes every selected value show the column it came from.
    for (size_t k = 0; k < snp.values.size(); ++k) snp.values[k] = double(k);
    for (size_t k = 0; k < indel.values.size(); ++k) indel.values[k] = double(k) + 0.5;

    std::vector<double> row;
    DNAModelData::FeatureSelector picked({"GC", "QUAL", "DB_present"});
    picked.select(snp, row);
    // GC, QUAL and DB_present are at 69, 0 and 70, returned in the selector's order, not the
    // layout's.
    EXPECT_EQ(row, (std::vector<double>{69, 0, 70}));
    picked.select(indel, row);
    // The same names sit at the same positions in an INDEL row, shown with its 0.5 offset.
    EXPECT_EQ(row, (std::vector<double>{69.5, 0.5, 70.5}));

    // An empty name list selects every column unchanged.
    DNAModelData::FeatureSelector all({});
    all.select(indel, row);
    EXPECT_EQ(row, indel.values);

    DNAModelData::FeatureSelector rpa({"RPA_0", "RU"});
    rpa.select(indel, row);
    // RU is at INDEL position 75 and RPA_0 at 76.
    EXPECT_EQ(row, (std::vector<double>{76.5, 75.5}));
    try {
        // The SNP layout has no RU, so select throws InvalidArgument instead of filling row.
        rpa.select(snp, row);
        FAIL() << "RU selected from a SNP row";
    } catch (const InvalidArgument& e) {
        EXPECT_NE(std::string(e.what()).find(
                      "DNAModel: model file does not match the software version. You may want "
                      "to use a newer software version."),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
