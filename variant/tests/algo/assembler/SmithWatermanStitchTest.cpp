#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "SWTestSupport.h"
#include "algo/assembler/SWEngine.h"

using namespace swtest;

namespace {

const SWParameters kStandard{200, -150, -260, -11};

// Haplotypes of one window: copies of the reference with a few events each, sorted so that
// neighbours share beginnings, as the CIGAR utilities hand them over, and some unrelated ones.
std::vector<std::string> haplotypes(PairMaker& maker, const std::string& ref, int count,
                                    const std::string& pad) {
    std::vector<std::string> haps;
    for (int h = 0; h < count; ++h) {
        std::string hap = maker.uniform(0, 5) ? maker.mutate(ref, maker.uniform(0, 3))
                                              : maker.pair(static_cast<int>(ref.size())).alt;
        haps.push_back(pad + hap + pad);
    }
    if (maker.uniform(0, 3)) std::sort(haps.begin(), haps.end());
    if (count > 2) haps[1] = haps[0];  // an alt equal to the previous one reuses every row
    return haps;
}

// Where the common end of a haplotype and the next one begins, as the CIGAR utilities hint.
int32_t endHint(const std::string& cur, const std::string* next) {
    if (!next) return -1;
    int32_t a = static_cast<int32_t>(cur.size()) - 1, b = static_cast<int32_t>(next->size()) - 1;
    int32_t last = static_cast<int32_t>(cur.size());
    while (a >= 0 && b >= 0) {
        last = a;
        if (cur[static_cast<size_t>(a)] != (*next)[static_cast<size_t>(b)]) break;
        --a;
        --b;
    }
    return last + 1;
}

}  // namespace

// Stitched alignments, with and without reuse of rows and with any split, give exactly the
// pairwise alignment of the same pair.
TEST(SmithWatermanStitch, EqualsThePairwiseAlignment) {
    PairMaker maker(99);
    auto reference = SWEngine::createKind("orig");
    const auto& sets = testParameterSets();
    for (int batch = 0; batch < 400; ++batch) {
        const char* kind = batch % 3 == 0 ? "base-ar" : batch % 3 == 1 ? "sse2-ar" : "sse4-ar";
        auto engine = SWEngine::createKind(kind);
        auto* ar = dynamic_cast<SWEngineAR*>(engine.get());
        ASSERT_TRUE(ar);
        const int mode = batch % 4 == 3 ? 2 : 1;
        ar->setStitchMode(mode);
        // padded as the CIGAR utilities pad, or bare and tiny, where edge cells and ties decide
        const std::string pad = batch % 2 ? "NNNNNNNNNN" : "";
        const std::string window = maker.reference(maker.uniform(1, batch % 2 == 0    ? 12
                                                                    : batch % 10 == 1 ? 250
                                                                                      : 60));
        const std::string ref = pad + window + pad;
        const auto haps = haplotypes(maker, window, maker.uniform(1, 20), pad);
        size_t longest = 0;
        for (const auto& h : haps) longest = std::max(longest, h.size());
        const SWParameters& p = sets[static_cast<size_t>(batch) % sets.size()];
        const int32_t strategy = batch % 5 == 1   ? GlobalEnds
                                 : batch % 5 == 2 ? FreeRefEnd
                                                  : ClipEnds;
        engine->prepare(ref.data(), static_cast<int32_t>(ref.size()), static_cast<int32_t>(longest),
                        p, strategy);
        for (size_t h = 0; h < haps.size(); ++h) {
            const std::string& alt = haps[h];
            int32_t hint = endHint(alt, h + 1 < haps.size() ? &haps[h + 1] : nullptr);
            if (batch % 7 == 6) hint = maker.uniform(-1, static_cast<int>(alt.size()) + 1);
            Cigar cigar;
            SWResult r(&cigar);
            r.reset();
            engine->align(alt.data(), static_cast<int32_t>(alt.size()), r, hint);
            ASSERT_EQ(outcomeOf(r), alignWith(*reference, ref, alt, p, strategy))
                << kind << " mode " << mode << " strategy " << strategy << " batch " << batch
                << " alt " << h << "\nref " << ref << "\nalt " << alt;
        }
    }
}

// Pairs whose best alignments end in several cells; every split must choose the pairwise end.
TEST(SmithWatermanStitch, EqualEndsChooseThePairwiseEnd) {
    struct Case {
        const char* ref;
        const char* alt;
        SWParameters params;
        const char* cigar;
    };
    const Case cases[] = {
        // ends one base either side of the diagonal on the last reference base: the first wins
        {"GAGAGA", "CAGAACACA", {2, -1, -2, -1}, "4M1D1M4S"},
        // nothing aligns: the whole alt clipped at the edge cell
        {"AAAAA", "CCC", kStandard, "3S"},
    };
    auto reference = SWEngine::createKind("orig");
    auto engine = SWEngine::createKind("base-ar");
    dynamic_cast<SWEngineAR&>(*engine).setStitchMode(2);
    for (const Case& c : cases) {
        const int32_t R = static_cast<int32_t>(strlen(c.ref)),
                      L = static_cast<int32_t>(strlen(c.alt));
        const Outcome want = alignWith(*reference, c.ref, c.alt, c.params, ClipEnds);
        EXPECT_EQ(want.cigar, c.cigar);
        engine->prepare(c.ref, R, L, c.params, ClipEnds);
        for (int32_t hint = -1; hint <= L; ++hint) {
            Cigar cigar;
            SWResult r(&cigar);
            r.reset();
            engine->align(c.alt, L, r, hint);
            EXPECT_EQ(outcomeOf(r), want) << c.ref << " " << c.alt << " split " << hint;
        }
    }
}

// Without stitching, for Local, and for scores whose gaps gain by being split, every alt is
// the engine's own pairwise alignment.
TEST(SmithWatermanStitch, PairwiseWhenStitchingIsOff) {
    PairMaker maker(5);
    auto reference = SWEngine::createKind("orig");
    const struct {
        int mode;
        int32_t strategy;
        SWParameters params;
        std::string ref;
    } cases[] = {{0, ClipEnds, kStandard, maker.reference(50)},
                 {1, Local, kStandard, maker.reference(50)},
                 {1, GlobalEnds, {5, -4, -2, -6}, "GGGC"}};
    for (const auto& c : cases) {
        auto engine = SWEngine::createKind("sse4-ar");
        dynamic_cast<SWEngineAR&>(*engine).setStitchMode(c.mode);
        engine->prepare(c.ref.data(), static_cast<int32_t>(c.ref.size()), 60, c.params, c.strategy);
        std::vector<std::string> alts = {"C"};
        for (int h = 0; h < 5; ++h) alts.push_back(maker.mutate(c.ref, 2));
        for (const std::string& alt : alts) {
            Cigar cigar;
            SWResult r(&cigar);
            r.reset();
            engine->align(alt.data(), static_cast<int32_t>(alt.size()), r, 0);
            EXPECT_EQ(outcomeOf(r), alignWith(*reference, c.ref, alt, c.params, c.strategy));
        }
    }
}

TEST(SmithWatermanStitchDeathTest, AltLongerThanPreparedStops) {
    auto engine = SWEngine::createKind("base-ar");
    dynamic_cast<SWEngineAR&>(*engine).setStitchMode(1);
    const std::string ref = "ACGTACGTAC";
    engine->prepare(ref.data(), 10, 6, kStandard, ClipEnds);
    Cigar cigar;
    SWResult r(&cigar);
    r.reset();
    engine->align("ACGTAC", 6, r, -1);  // exactly the prepared length
    EXPECT_EQ(cigarVectorToString(cigar), "6M");
    r.reset();
    EXPECT_DEATH(engine->align("ACGTACG", 7, r, -1), "alt_len <= max_len");
}
