#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "SWTestSupport.h"
#include "algo/assembler/SWCapture.h"
#include "algo/assembler/SWEngine.h"
#include "base/Exception.h"

using namespace swtest;

namespace {

// Every kind, then the automatic choice, which runs the AVX2 fill where there is one.
std::vector<std::unique_ptr<SWEngine>> allEngines() {
    std::vector<std::unique_ptr<SWEngine>> engines;
    for (const char* kind : engineKinds()) engines.push_back(SWEngine::createKind(kind));
    if (cpuFeatures().avx2) {
        engines.push_back(std::make_unique<SWEngineRASSE4>(true));
        engines.push_back(std::make_unique<SWEngineARSSE4>(true));
    }
    return engines;
}

std::string label(const SWEngine& engine) {
    const auto* ra = dynamic_cast<const SWEngineRASSE4*>(&engine);
    const auto* ar = dynamic_cast<const SWEngineARSSE4*>(&engine);
    return std::string(engine.kind()) + ((ra && ra->wide()) || (ar && ar->wide()) ? " avx2" : "");
}

const SWParameters kStandard{200, -150, -260, -11};
const SWParameters kLocalSet{1, -4, -6, -1};

}  // namespace

// Every kind against the reference engine on pairs full of equal-scoring alignments, under
// every strategy; the reference result is checked against a score recomputed from its CIGAR.
TEST(SmithWatermanEngines, EveryKindAgreesWithTheReferenceEngine) {
    auto engines = allEngines();
    PairMaker maker(20240601);
    const auto& sets = testParameterSets();
    const int32_t strategies[] = {ClipEnds, GlobalEnds, FreeRefEnd, Local};
    for (int c = 0; c < 2500; ++c) {
        const int maxLen = c % 100 == 0 ? 700 : c % 10 == 0 ? 200 : 40;
        const auto pair = maker.pair(maxLen);
        const SWParameters& p = sets[c % sets.size()];
        for (int32_t strategy : strategies) {
            const Outcome want = alignWith(*engines[0], pair.ref, pair.alt, p, strategy);
            const Cigar cigar = parseCigarString(want.cigar);
            ASSERT_EQ(cigar.getReadLength(), pair.alt.size()) << want;
            ASSERT_EQ(cigarScore(pair.ref, pair.alt, want, p), want.score)
                << pair.ref << " " << pair.alt << " strategy " << strategy << ": " << want;
            if (strategy == GlobalEnds) {
                ASSERT_EQ(cigar.getReferenceLength(), pair.ref.size());
            }
            for (size_t e = 1; e < engines.size(); ++e)
                ASSERT_EQ(alignWith(*engines[e], pair.ref, pair.alt, p, strategy), want)
                    << label(*engines[e]) << " ref " << pair.ref << " alt " << pair.alt
                    << " strategy " << strategy << " set " << p.match;
        }
    }
}

// Scores far beyond 16 bits (long pairs), and parameter sets whose cell differences do not
// fit a 16-bit lane, must not wrap in the vector kinds.
TEST(SmithWatermanEngines, VectorKindsNeverWrap) {
    auto engines = allEngines();
    PairMaker maker(7);
    // the standard set on long pairs; the largest scores the 16-lane and the 8-lane fills
    // still take; and scores they must leave to a narrower or the scalar fill
    const SWParameters sets[] = {kStandard,
                                 {780, -780, -800, -20},
                                 {1000, -1000, -1200, -400},
                                 {1300, -1300, -1300, -20},
                                 {2000, -2000, -2500, -500},
                                 {3000, -3000, -9000, -2000},
                                 {30000, -1, -2, -1},
                                 {5, -4, -2, -6}};  // extending costs more than opening
    for (const SWParameters& p : sets) {
        for (int c = 0; c < 3; ++c) {
            const std::string ref = maker.reference(p.match == kStandard.match ? 800 : 90);
            const std::string alt = maker.mutate(ref, 3);
            for (int32_t strategy : {ClipEnds, GlobalEnds, FreeRefEnd, Local}) {
                const Outcome want = alignWith(*engines[0], ref, alt, p, strategy);
                for (size_t e = 1; e < engines.size(); ++e)
                    ASSERT_EQ(alignWith(*engines[e], ref, alt, p, strategy), want)
                        << label(*engines[e]) << " set " << p.match << " strategy " << strategy;
            }
        }
    }
}

TEST(SmithWatermanEngines, WorkedExamples) {
    struct Case {
        const char* ref;
        const char* alt;
        SWParameters params;
        int32_t strategy;
        Outcome want;
    };
    const Case cases[] = {
        {"ACGTACGTAC", "ACGTACGTAC", kStandard, ClipEnds, {"10M", 0, 2000, 10, 10}},
        {"ACGTACGT", "GGACGTACGT", kStandard, GlobalEnds, {"2I8M", 0, 1600 - 271, 8, 10}},
        {"ACGTACGT", "GGACGTACGT", kStandard, ClipEnds, {"2S8M", 0, 1600, 8, 10}},
        // the gap goes left of the run: the traceback prefers the diagonal
        {"AAAAT", "AAAT", kStandard, GlobalEnds, {"1D4M", 0, 540, 5, 4}},
        {"AAAAT", "AAAT", kStandard, ClipEnds, {"4M", 1, 800, 5, 4}},
        // every inner cell negative: the end is an edge cell and the alt is clipped whole
        {"AAAAA", "CCC", kStandard, ClipEnds, {"3S", 0, 0, 0, 3}},
        // the edge cell of the last alt column wins: a gap of two beats any alignment
        {"CC", "AA", kStandard, FreeRefEnd, {"2I", 0, -271, 0, 2}},
        {"CC", "AA", kStandard, GlobalEnds, {"2M", 0, -300, 2, 2}},
        // no positive cell
        {"AAAA", "CCC", kLocalSet, Local, {"3S", 0, 0, 0, 0}},
        {"TTTTACGTTTT", "GGACGGG", kLocalSet, Local, {"2S3M2S", 4, 3, 7, 5}},
    };
    auto engines = allEngines();
    for (const Case& c : cases)
        for (auto& engine : engines)
            EXPECT_EQ(alignWith(*engine, c.ref, c.alt, c.params, c.strategy), c.want)
                << label(*engine) << " " << c.ref << " " << c.alt << " strategy " << c.strategy;
}

TEST(SmithWatermanEngines, ChoiceFollowsTheProcessor) {
    const CpuFeatures none, sse2{true, false, false}, all{true, true, true};
    const CpuFeatures noSsse3{true, false, true};
    EXPECT_STREQ(chooseEngineKind(nullptr, all), "sse4-ar");
    EXPECT_STREQ(chooseEngineKind(nullptr, noSsse3), "sse2-ar");
    EXPECT_STREQ(chooseEngineKind(nullptr, sse2), "sse2-ar");
    EXPECT_STREQ(chooseEngineKind(nullptr, none), "base-ar");
    // a forced vector kind the processor lacks becomes the scalar kind of its loop order
    EXPECT_STREQ(chooseEngineKind("sse4-ra", sse2), "base-ra");
    EXPECT_STREQ(chooseEngineKind("sse4-ar", noSsse3), "base-ar");
    EXPECT_STREQ(chooseEngineKind("sse2-ar", none), "base-ar");
    for (const char* kind : engineKinds()) EXPECT_STREQ(chooseEngineKind(kind, all), kind);
    // the automatic choice runs the AVX2 fill where there is one; a named kind never does
    EXPECT_EQ(label(*SWEngine::createKind(nullptr)),
              cpuFeatures().avx2 ? "sse4-ar avx2" : chooseEngineKind(nullptr, cpuFeatures()));
    EXPECT_EQ(label(*SWEngine::createKind("sse4-ar")), chooseEngineKind("sse4-ar", cpuFeatures()));
    try {
        chooseEngineKind("sse5", all);
        FAIL() << "no error for an unknown kind";
    } catch (const InvalidArgument& e) {
        EXPECT_NE(std::string(e.what()).find("swimpl"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("'sse5'"), std::string::npos) << e.what();
    }
}

// Each thread builds its engine from `swimpl` once and keeps it; a bad value is an error.
TEST(SmithWatermanEngines, ThreadEngineComesFromTheEnvironment) {
    auto kindOnNewThread = [](const char* swimpl) {
        if (swimpl)
            setenv("swimpl", swimpl, 1);
        else
            unsetenv("swimpl");
        std::string kind;
        std::thread t([&] {
            try {
                SWEngine* first = SWEngine::create();
                SWPairwiseAlignment a(ClipEnds), b(GlobalEnds);  // both reuse the engine
                kind = first == SWEngine::create() ? first->kind() : "two engines";
            } catch (const InvalidArgument& e) {
                kind = e.what();
            }
        });
        t.join();
        unsetenv("swimpl");
        return kind;
    };
    EXPECT_EQ(kindOnNewThread("base-ra"), "base-ra");
    EXPECT_EQ(kindOnNewThread("orig"), "orig");
    EXPECT_EQ(kindOnNewThread(nullptr), chooseEngineKind(nullptr, detectCpuFeatures()));
    EXPECT_NE(kindOnNewThread("fast").find("'fast'"), std::string::npos);
}

TEST(SmithWatermanEngines, CaptureWritesTheFirstAlignmentsOnly) {
    FILE* out = tmpfile();
    ASSERT_TRUE(out);
    SWCapture capture(2, out);
    SWEngineOrig engine(&capture);
    const std::string ref = std::string(70, 'A') + "CGT";
    engine.prepare(ref.data(), static_cast<int32_t>(ref.size()), 12, kStandard, ClipEnds);
    for (const char* alt : {"AAAACGT", "AACG", "AAAA"}) {
        Cigar cigar;
        SWResult r(&cigar);
        r.reset();
        engine.align(alt, static_cast<int32_t>(strlen(alt)), r, -1);
    }
    rewind(out);
    std::string text;
    char buf[256];
    while (fgets(buf, sizeof buf, out)) text += buf;
    fclose(out);
    EXPECT_EQ(text, ">ref 0 200,-150,-260,-11 12\n" + std::string(60, 'A') + "\n" +
                        std::string(10, 'A') + "CGT\n" +
                        ">seq1 7M 66,1400,73,7\nAAAACGT\n"
                        ">seq2 4M 68,800,72,4\nAACG\n");
}
