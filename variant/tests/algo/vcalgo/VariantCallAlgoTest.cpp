// The shared routines of the callers' base: priors, Dirichlet parameters, variant-type mask,
// reference-build guess, GQ bands, option words and the editing of requested annotations.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "VariantCallProbe.h"
#include "base/Exception.h"
#include "support/LogLines.h"

namespace {

// Each band list that parses successfully ends with INT_MAX; "5" becomes {5, kMax}, and a lone
// 2147483647 becomes only {kMax}.
constexpr int kMax = INT_MAX;

// Entry i for i ≥ 1 is heterozygosity/i, so the defaults give 0.001 and 0.0005, and entry 0 is
// log10 of one minus their sum. The vector is cached per allele count in priors, so a repeated
// call returns the same object.
TEST(VariantCallAlgoTest, Log10PriorsAreCachedAndTheirSumChecked) {
    VariantCallAlgo::Priors priors;
    const std::vector<double>& two = VariantCallAlgo::getLog10Priors(priors, 2, true);
    ASSERT_EQ(two.size(), 3u);
    EXPECT_DOUBLE_EQ(two[1], std::log10(0.001));
    EXPECT_DOUBLE_EQ(two[2], std::log10(0.0005));
    EXPECT_DOUBLE_EQ(two[0], std::log10(1 - 0.0015));
    EXPECT_EQ(&VariantCallAlgo::getLog10Priors(priors, 2, true), &two);
    EXPECT_EQ(VariantCallAlgo::getLog10Priors(priors, 0, false), std::vector<double>{0.0});
    const std::vector<double>& indel = VariantCallAlgo::getLog10Priors(priors, 1, false);
    EXPECT_DOUBLE_EQ(indel[1], std::log10(0.000125));

    // Here the sum is 0.5 × 2.0833 ≈ 1.042. The call throws, logs a hint, and leaves count 4 out
    // of the cache.
    priors.heterozygosity = 0.5;  // 1/2 (1 + 1/2 + 1/3 + 1/4) > 1
    testing::internal::CaptureStderr();
    try {
        VariantCallAlgo::getLog10Priors(priors, 4, true);
        ADD_FAILURE() << "no exception";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Error: Invalid sum of priors");
    }
    EXPECT_EQ(hxtest::logMessages(testing::internal::GetCapturedStderr()),
              "The heterozygosity value is set too high, please reduce it to below 0.48\n");
    EXPECT_EQ(priors.snpPriors.count(4), 0u);
}

TEST(VariantCallAlgoTest, DirichletParameters) {
    VariantCallAlgo::Priors priors;
    // The same priors object is reused, so the MULTINOMIAL call overwrites the values that the
    // COALESCENT call left.
    VariantCallAlgo::multinomialPriors(priors, VariantCallAlgo::COALESCENT);
    EXPECT_EQ(priors.alpha0, 0);
    VariantCallAlgo::multinomialPriors(priors, VariantCallAlgo::MULTINOMIAL);
    EXPECT_DOUBLE_EQ(priors.alpha0, 10);
    EXPECT_DOUBLE_EQ(priors.alphaSnp, 0.01);
    EXPECT_DOUBLE_EQ(priors.alphaIndel, 0.00125);
}

TEST(VariantCallAlgoTest, VariantTypeMask) {
    auto span = [](const char* s) { return AlleleSpan{s, int32_t(strlen(s))}; };
    struct Case {
        const char* ref;
        std::vector<const char*> alts;
        int mask;
    } cases[] = {{"A", {"G", "AT", "."}, 11}, {"A", {"A", ""}, 0}, {"AC", {"GT"}, 4},
                 {"A", {}, 0},                {"AC", {"A"}, 2},   {"A", {"G."}, 8}};
    for (const Case& c : cases) {
        std::vector<AlleleSpan> alts;
        for (const char* a : c.alts) alts.push_back(span(a));
        EXPECT_EQ(VariantCallAlgo::variantTypeMask(span(c.ref), alts), c.mask) << c.ref;
    }
}

TEST(VariantCallAlgoTest, ReferenceBuildFromPath) {
    // "/hg19/b37.fa" gives hg19, so the whole path is searched and an hg19 match is taken before
    // b37; no match gives "unknown".
    const std::pair<const char*, const char*> cases[] = {
        {"/ref/human_v37.fa", "b37"}, {"/ref/GRCh38.fa", "hg38"}, {"/hg19/b37.fa", "hg19"},
        {"/ref/hg18.fa", "hg18"},     {"b36.fasta", "b36"},       {"/ref/sim.fa", "unknown"}};
    for (const auto& [path, build] : cases)
        EXPECT_STREQ(VariantCallAlgo::guessReferenceBuild(path), build) << path;
}

TEST(VariantCallAlgoTest, GQBands) {
    std::vector<int> expected;
    // "1-60" gives 1..59, since a range excludes its end; "60-99/10" gives 60, 70, 80, 90; "99"
    // then closes the list before kMax.
    for (int i = 1; i < 60; ++i) expected.push_back(i);
    expected.insert(expected.end(), {60, 70, 80, 90, 99, kMax});
    struct Case {
        const char* text;
        bool ok;
        std::vector<int> bands;  // also what a failed parse keeps
        const char* bad;
    } cases[] = {
        {"1-60,60-99/10,99", true, expected, ""},
        {"5", true, {5, kMax}, ""},
        {"2147483647", true, {kMax}, ""},
        {"1-3,50-70/30", true, {1, 2, 50, kMax}, ""},
        {"1-3,2-5", false, {1, 2}, "2-5"},
        {"10-20/0", false, {}, "10-20/0"},
        {"5x", false, {}, "5x"},
        {"1-60/10abc", false, {}, "1-60/10abc"},
        {"1-60/", false, {}, "1-60/"},
        {"3/2", false, {}, "3/2"},
        {"0", false, {}, "0"},
        {"-5", false, {}, "-5"},
        {"5-3", false, {}, "5-3"},
        {"1,,5", false, {1}, ""},
        {"1,", false, {1}, ""},
        {"", false, {}, ""},
        {" 5", false, {}, " 5"},
        {"2147483648", false, {}, "2147483648"},
        {"1-99999999999", false, {}, "1-99999999999"},
        {"1-2147483647", false, {}, "1-2147483647"},  // more bands than any GQ needs
    };
    for (const Case& c : cases) {
        // The list starts as {42} and no expected result keeps it, so parsing always clears the
        // list first; "unset" must be overwritten on each failure.
        std::vector<int> bands = {42};
        std::string bad = "unset";
        EXPECT_EQ(VariantCallAlgo::parseGQBands(c.text, bands, &bad), c.ok) << c.text;
        EXPECT_EQ(bands, c.bands) << c.text;
        if (!c.ok) { EXPECT_EQ(bad, c.bad) << c.text; }
    }
}

// parseCallerOption returns true for known names and false for unknown ones, and throws
// InvalidArgument for a bad value; a heterozygosity of 0 is accepted, while negative or infinite
// values and nan for the confidences are rejected.
TEST(VariantCallAlgoTest, OptionWords) {
    AlgoContext ctx;
    VariantCallProbe probe(ctx);
    EXPECT_EQ(probe.callConf, 30);
    EXPECT_EQ(probe.emitMode, VariantCallAlgo::VARIANT);
    EXPECT_EQ(probe.variantTypes, 3);
    EXPECT_TRUE(probe.parseCallerOption("emit_mode", "GVCF"));
    EXPECT_EQ(probe.emitMode, VariantCallAlgo::GVCF);
    EXPECT_TRUE(probe.parseCallerOption("genotype_model", "Multinomial"));
    EXPECT_EQ(probe.genotypeModel, VariantCallAlgo::MULTINOMIAL);
    EXPECT_TRUE(probe.parseCallerOption("call_conf", "10.5"));
    EXPECT_EQ(probe.callConf, 10.5);
    EXPECT_TRUE(probe.parseCallerOption("snp_heterozygosity", "0"));
    EXPECT_EQ(probe.priors.heterozygosity, 0);
    EXPECT_FALSE(probe.parseCallerOption("bogus", "1"));
    const std::pair<const char*, const char*> bad[][2] = {
        {{"emit_mode", "variants"}, {"VariantCallProbe: unknown emit mode variants", ""}},
        {{"genotype_model", "exact"}, {"VariantCallProbe: unknown genotype model exact", ""}},
        {{"call_conf", "abc"}, {"VariantCallProbe: invalid call_conf abc, a number expected", ""}},
        {{"emit_conf", "30x"}, {"VariantCallProbe: invalid emit_conf 30x, a number expected", ""}},
        {{"emit_conf", "nan"}, {"VariantCallProbe: invalid emit_conf nan, a number expected", ""}},
        {{"snp_heterozygosity", "-0.001"},
         {"VariantCallProbe: invalid snp_heterozygosity -0.001, a non-negative number expected",
          ""}},
        {{"indel_heterozygosity", "inf"},
         {"VariantCallProbe: invalid indel_heterozygosity inf, a non-negative number expected",
          ""}},
        {{"gq_bands", "1-5,x"}, {"VariantCallProbe: invalid gq_bands item 'x' in 1-5,x", ""}},
    };
    for (const auto& c : bad) {
        try {
            probe.parseCallerOption(c[0].first, c[0].second);
            ADD_FAILURE() << c[0].first << " " << c[0].second;
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(e.what(), "Error: " + std::string(c[1].first));
        }
    }
}

// Names registered by VariantCallProbe.cpp: VcProbeInfo (INFO), VcProbeFormat (FORMAT),
// VcProbeBoth (both), VcProbeOther (INFO, another builder).
TEST(VariantCallAlgoTest, AnnotationWords) {
    AlgoContext ctx;
    VariantCallProbe probe(ctx);
    using Set = std::set<std::string>;
    // The constructor requested the default annotations; start from none.
    EXPECT_EQ(probe.infoAnnotations.count("MQRankSum"), 1u);
    // "none" clears both sets, an empty word is skipped, and a name registered for both kinds ends
    // up only in the INFO set.
    probe.setAnnotations({"none", "VcProbeInfo", "", "VcProbeFormat", "VcProbeBoth"});
    EXPECT_EQ(probe.infoAnnotations, (Set{"VcProbeBoth", "VcProbeInfo"}));
    EXPECT_EQ(probe.formatAnnotations, (Set{"VcProbeFormat"}));
    // A "!" word removes the name and is accepted even when the name is not in either set.
    probe.setAnnotations({"!VcProbeBoth", "!VcProbeFormat", "!VcProbeOther"});
    EXPECT_EQ(probe.infoAnnotations, (Set{"VcProbeInfo"}));
    EXPECT_EQ(probe.formatAnnotations, Set{});
    // "none" also removes names added earlier in the same call, so only VcProbeOther is kept.
    probe.setAnnotations({"VcProbeFormat", "none", "VcProbeOther"});
    EXPECT_EQ(probe.infoAnnotations, (Set{"VcProbeOther"}));
    EXPECT_EQ(probe.formatAnnotations, Set{});

    testing::internal::CaptureStderr();
    try {
        // Names are case-sensitive, so "None" is unknown. Each unknown word is logged, the valid
        // ones are still applied, and a single InvalidArgument is thrown at the end.
        probe.setAnnotations({"Foo", "VcProbeInfo", "!Bar", "None"});
        ADD_FAILURE() << "no exception";
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Error: VariantCallProbe: unknown annotations");
    }
    EXPECT_EQ(hxtest::logMessages(testing::internal::GetCapturedStderr()),
              "VariantCallProbe: unknown annotation Foo\n"
              "VariantCallProbe: unknown annotation Bar\n"
              "VariantCallProbe: unknown annotation None\n");
    // The valid words were applied.
    EXPECT_EQ(probe.infoAnnotations, (Set{"VcProbeInfo", "VcProbeOther"}));
}

}  // namespace
