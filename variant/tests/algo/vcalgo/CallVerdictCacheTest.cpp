// The verdict cache against the decision it stands for: every case is decided straight and
// through the cache twice (a miss, then a hit), and all three must agree on the verdict,
// QUAL (or leaving it alone) and the ALTs dropped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "algo/vcalgo/CallVerdictCache.h"
#include "base/Log10Math.h"

namespace {

// Builds a span over the literal's own characters, with the length taken from strlen and nothing
// copied, so only string literals are passed to it.
AlleleSpan span(const char* s) { return {s, int32_t(strlen(s))}; }

// One decision to replay. mode and model are VariantCallAlgo values, and an ALT spelled
// "<NON_REF>" is turned into NON_REF_ALLELE instead of a text span.
struct Case {
    const char* name;
    int mode, model;
    std::vector<const char*> alts;
    std::vector<std::vector<int>> pls;  // per sample, empty for no data
    bool isSnp;
};

// Turns each PL into a log10 likelihood by multiplying by -0.1, so PLs 300, 0, 400 become -30, 0,
// -40. A sample listed with no PLs gets an empty values vector.
std::vector<SampleLikelihoods> likelihoods(const Case& c) {
    std::vector<SampleLikelihoods> samples(c.pls.size());
    for (size_t s = 0; s < c.pls.size(); ++s)
        for (int pl : c.pls[s]) samples[s].values.push_back(-0.1 * pl);
    return samples;
}

// Gives one character per ALT: 'x' where the decision left a span of length zero or less, '.'
// where it kept the ALT. For example, {"T", "G"} with G dropped gives ".x". Comparing these
// strings checks which ALTs were dropped without comparing pointers.
std::string dropped(const std::vector<AlleleSpan>& alts) {
    std::string text;
    for (const AlleleSpan& alt : alts) text += alt.length <= 0 ? 'x' : '.';
    return text;
}

TEST(CallVerdictCacheTest, AgreesWithTheDecisionOnMissAndHit) {
    using V = VariantCallAlgo;
    const Case cases[] = {
        {"confident SNP", V::VARIANT, V::COALESCENT, {"T"}, {{300, 0, 400}}, true},
        {"reference only", V::VARIANT, V::COALESCENT, {"T"}, {{0, 90, 255}}, true},
        {"weak second ALT dropped", V::VARIANT, V::COALESCENT, {"T", "G"},
         {{300, 0, 400, 310, 420, 430}}, true},
        {"GVCF keeps failing ALTs", V::GVCF, V::COALESCENT, {"T", "<NON_REF>"},
         {{300, 0, 400, 310, 420, 430}}, true},
        {"reference record", V::CONFIDENT, V::COALESCENT, {"T"}, {{0, 60, 200}}, true},
        {"indel prior", V::ALL, V::COALESCENT, {"AT"}, {{40, 0, 80}}, false},
        {"multinomial", V::VARIANT, V::MULTINOMIAL, {"T", "AT"},
         {{200, 0, 300, 210, 310, 320}, {0, 30, 90, 33, 95, 99}}, true},
        {"no sample with data", V::GVCF, V::COALESCENT, {"<NON_REF>"}, {{}, {}}, true},
        {"no ALT", V::VARIANT, V::COALESCENT, {}, {{0}}, true},
    };
    // Called once, before any priors are built or any decision is taken.
    growMathTables(9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Priors are rebuilt for each case from its own model, so multinomial and coalescent cases
        // never share them.
        VariantCallAlgo::Priors priors;
        VariantCallAlgo::multinomialPriors(priors, c.model);
        AlleleCount count;
        // Each case gets a fresh cache, so hits() counts only this case's two rounds: a miss, then
        // a hit.
        CallVerdictCache cache;
        const AlleleSpan ref = span("A");
        std::vector<AlleleSpan> original;
        for (const char* alt : c.alts)
            original.push_back(strcmp(alt, "<NON_REF>") == 0 ? NON_REF_ALLELE : span(alt));
        const std::vector<SampleLikelihoods> samples = likelihoods(c);

        // The decision edits its ALT list in place, so it works on a copy, and `original` stays
        // whole for each cached round.
        std::vector<AlleleSpan> alts = original;
        // The -1 sentinel lets the QUAL check below also confirm that the cache leaves QUAL
        // untouched wherever the decision does.
        double qual = -1;
        // The two 30s are the thresholds. The first one is the call confidence that the next test
        // varies.
        const int verdict = VariantCallAlgo::Engine::callAlleles(
            priors, count, false, ref, alts, samples, qual, c.mode, 30, 30, c.model, c.isSnp);
        // Each round starts from fresh copies of the ALTs and QUAL. A hit therefore has to
        // reproduce both the drops and the QUAL itself rather than inherit them from the previous
        // round.
        for (int round = 0; round < 2; ++round) {
            std::vector<AlleleSpan> cachedAlts = original;
            double cachedQual = -1;
            EXPECT_EQ(cache.callAlleles(priors, count, false, ref, cachedAlts, samples,
                                        cachedQual, c.mode, 30, 30, c.model, c.isSnp),
                      verdict);
            EXPECT_EQ(cachedQual, qual);  // -1 where the decision leaves QUAL alone
            EXPECT_EQ(dropped(cachedAlts), dropped(alts));
        }
        EXPECT_EQ(cache.hits(), 1u);
    }
}

TEST(CallVerdictCacheTest, KeysTellApartWhatTheDecisionReads) {
    // Same likelihoods, different priors (SNP vs indel), thresholds and modes: each its own
    // entry, and each answered as the decision answers it.
    growMathTables(3);
    VariantCallAlgo::Priors priors;
    AlleleCount count;
    CallVerdictCache cache;
    std::vector<SampleLikelihoods> samples(1);
    // These are the same three-genotype values as the PL cases above, here PLs 25, 0 and 60
    // already on the log10 scale.
    samples[0].values = {-2.5, 0, -6};
    // Each entry differs from the first one in a single field that the decision reads.
    struct Variant {
        bool isSnp;
        double callConf;
        int mode;
    };
    const Variant variants[] = {{true, 30, VariantCallAlgo::VARIANT},
                                {false, 30, VariantCallAlgo::VARIANT},
                                {true, 10, VariantCallAlgo::VARIANT},
                                {true, 30, VariantCallAlgo::ALL}};
    // On pass 0 all four variants miss and each adds an entry; on pass 1 all four hit. If the key
    // ignored one of these fields, two entries would merge, leaving fewer than 4 entries and more
    // than 4 hits.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Variant& v : variants) {
            std::vector<AlleleSpan> direct = {span("T")}, cached = direct;
            // Both start at 0, so they still compare equal when the decision leaves QUAL alone.
            double q1 = 0, q2 = 0;
            const int expected = VariantCallAlgo::Engine::callAlleles(
                priors, count, false, span("A"), direct, samples, q1, v.mode, v.callConf, 30,
                VariantCallAlgo::COALESCENT, v.isSnp);
            EXPECT_EQ(cache.callAlleles(priors, count, false, span("A"), cached, samples, q2,
                                        v.mode, v.callConf, 30, VariantCallAlgo::COALESCENT,
                                        v.isSnp),
                      expected);
            EXPECT_EQ(q2, q1);
        }
    }
    EXPECT_EQ(cache.size(), 4u);
    EXPECT_EQ(cache.hits(), 4u);
}

TEST(CallVerdictCacheTest, StartsAfreshWhenFull) {
    growMathTables(3);
    VariantCallAlgo::Priors priors;
    AlleleCount count;
    // Capacity 2 means the five different likelihood sets below give five distinct keys, more than
    // the cache may hold.
    CallVerdictCache cache(2);
    std::vector<SampleLikelihoods> samples(1);
    // PLs 10 to 14 give first values from -1.0 to -1.4, each a new key. The size is checked after
    // every insert, so the cache must start over instead of growing past 2.
    for (int pl = 10; pl < 15; ++pl) {
        samples[0].values = {-0.1 * pl, 0, -9};
        std::vector<AlleleSpan> alts = {span("T")};
        double qual = 0;
        cache.callAlleles(priors, count, false, span("A"), alts, samples, qual,
                          VariantCallAlgo::GVCF, 30, 30, VariantCallAlgo::COALESCENT, true);
        EXPECT_LE(cache.size(), 2u);
    }
}

}  // namespace
