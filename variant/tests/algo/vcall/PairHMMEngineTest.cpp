// Every engine against an independent forward algorithm, and the properties the column
// reuse must keep: results independent of the haplotypes' order, of which haplotypes came
// before, and of the engine's capacities.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <numeric>

#include "PairHMMTestSupport.h"
#include "algo/vcall/PairHMMEngines.h"

using namespace phmmtest;

namespace {

// One generated input for every engine test: haplotypes, reads and the gap continuation value,
// which is passed both to RawQualityModel and to referenceFor. It is 10 unless a scenario raises
// it; the extreme-qualities scenario sets 40.
struct Case {
    std::vector<std::string> haps;
    std::vector<TestRead> reads;
    uint8_t gcp = 10;
};

// The index of a scenario in scenarios() is also the key of its cached case and reference and part
// of its generator seed, so the list's order matters.
struct Scenario {
    const char* name;
    std::function<void(Generator&, Case&)> build;
};

// Haplotypes that differ from a base sequence by one or two events each, so that sorted
// neighbours share prefixes and suffixes, and reads drawn from them with errors.
void variantsOf(Generator& g, Case& c, const std::string& base, int numHaps, int numReads,
                int minLen, int maxLen, double errorRate) {
    // The base itself is the first haplotype, so at least one haplotype carries no event at all.
    c.haps = {base};
    // Each added haplotype gets one event on the base and, with chance one half, a second event on
    // top of the first, so all haplotypes stay close to the base.
    while (static_cast<int>(c.haps.size()) < numHaps) {
        std::string h = g.mutate(base, g.uniform(5, static_cast<int>(base.size()) - 10));
        if (g.chance(0.5)) h = g.mutate(h, g.uniform(5, static_cast<int>(h.size()) - 10));
        c.haps.push_back(h);
    }
    // Each read picks its source haplotype uniformly, so reads spread over all haplotypes, each
    // with its own length and error rate.
    c.reads.resize(numReads);
    for (TestRead& t : c.reads)
        g.fillRead(t, c.haps[g.uniform(0, numHaps - 1)], g.uniform(minLen, maxLen), errorRate);
}

const std::vector<Scenario>& scenarios() {
    // Function-local static: built on first use and kept for the whole run, so every test and
    // every engine walks the same scenarios by the same indices.
    static const std::vector<Scenario> all = {
        {"random",
         [](Generator& g, Case& c) { variantsOf(g, c, g.randomBases(300), 6, 16, 90, 150, 0.01); }},
        {"repetitive",
         [](Generator& g, Case& c) {
             variantsOf(g, c, g.repetitiveBases(220), 6, 16, 60, 150, 0.01);
         }},
        {"unrelated short reads, haplotypes of several lengths",
         [](Generator& g, Case& c) {
             // These haplotypes are 30 to 90 bases and unrelated to the reads, which come without
             // errors from their own random 40-base sources.
             for (int a = 0; a < 5; ++a) c.haps.push_back(g.randomBases(g.uniform(30, 90)));
             c.reads.resize(16);
             for (TestRead& t : c.reads) g.fillRead(t, g.randomBases(40), g.uniform(12, 40), 0);
         }},
        {"N and other letters in reads and haplotypes",
         [](Generator& g, Case& c) {
             // N matches everything; any other letter only itself.
             variantsOf(g, c, g.randomBases(200), 5, 12, 60, 120, 0.01);
             // About 6% of letters are replaced, half of them by N and the rest by R or a
             // lower-case a, in haplotypes and in read bases alike.
             auto sprinkle = [&](std::string& s) {
                 for (char& b : s)
                     if (g.chance(0.06)) b = "NNRa"[g.uniform(0, 3)];
             };
             for (std::string& h : c.haps) sprinkle(h);
             for (TestRead& t : c.reads) sprinkle(t.read.seq);
         }},
        {"reads longer than the haplotypes",
         [](Generator& g, Case& c) {
             std::string source = g.randomBases(160);
             for (int a = 0; a < 4; ++a)
                 c.haps.push_back(source.substr(g.uniform(0, 100), g.uniform(8, 50)));
             c.reads.resize(12);
             for (TestRead& t : c.reads) g.fillRead(t, source, g.uniform(50, 100), 0.01);
         }},
        {"extreme qualities and a long gap extension",
         [](Generator& g, Case& c) {
             variantsOf(g, c, g.randomBases(150), 4, 12, 40, 120, 0.02);
             c.gcp = 40;
             for (TestRead& t : c.reads)
                 for (size_t i = 0; i < t.read.seq.size(); ++i) {
                     // Each position independently draws a base quality, an insertion quality and
                     // a deletion quality from these values with chance 0.2; the gap qualities go
                     // into the text fields offset by 33.
                     static const uint8_t kQ[] = {0, 1, 6, 60, 90, 127};
                     if (g.chance(0.2)) t.read.baseQuals[i] = kQ[g.uniform(0, 5)];
                     if (g.chance(0.2))
                         t.read.insText[i] = static_cast<char>(33 + kQ[g.uniform(0, 5)]);
                     if (g.chance(0.2))
                         t.read.delText[i] = static_cast<char>(33 + kQ[g.uniform(0, 5)]);
                 }
         }},
    };
    return all;
}

const Case& caseOf(size_t s) {
    // std::map keeps node addresses stable on insertion, so references returned earlier stay valid
    // after later scenarios are built.
    static std::map<size_t, Case> built;
    auto it = built.find(s);
    if (it == built.end()) {
        // Seeding with 1000 plus the index makes each scenario's case identical in every test and
        // every process.
        Generator g(1000 + static_cast<uint32_t>(s));
        Case c;
        scenarios()[s].build(g, c);
        it = built.emplace(s, std::move(c)).first;
    }
    return it->second;
}

// Reference values, row-major, computed once per scenario.
const std::vector<double>& referenceOf(size_t s) {
    // Cached per scenario because the reference is slow and every engine instance compares against
    // it; the order is reads outer and haplotypes inner, the same layout as computeMatrix, so cell
    // i is read i / haps and haplotype i % haps.
    static std::map<size_t, std::vector<double>> built;
    auto it = built.find(s);
    if (it == built.end()) {
        const Case& c = caseOf(s);
        std::vector<double> m;
        for (const ReadClip& clip : wholeClips(c.reads))
            for (const std::string& h : c.haps) m.push_back(referenceFor(clip, h, c.gcp));
        it = built.emplace(s, std::move(m)).first;
    }
    return it->second;
}

struct Engines {
    std::unique_ptr<PairHMM::Engine> primary, fallback;
    // Single-precision variants start with 'f' and get a double twin named with 'd' in its place,
    // e.g. "frhavx" gives "drhavx"; double variants have no fallback.
    explicit Engines(const std::string& variant) : primary(createEngineVariant(variant)) {
        if (variant[0] == 'f') fallback.reset(createEngineVariant("d" + variant.substr(1)));
    }
};

std::vector<double> computeMatrix(Engines& e, const Case& c, const std::vector<std::string>& haps) {
    std::vector<ReadClip> clips = wholeClips(c.reads);
    std::vector<Allele> alleles = allelesOf(haps);
    // The PairHMM is fresh for each matrix, while the engines in Engines live on across calls, so
    // anything an engine keeps between calls would show up as a changed cell.
    PairHMM hmm(std::make_unique<RawQualityModel>(c.gcp));
    std::vector<double> m(clips.size() * alleles.size(), 0.0);
    // Covers all reads from 0 to the clip count, with debug output off.
    computeReadLikelihoodsOn(*e.primary, e.fallback.get(), hmm, clips, alleles, m.data(), 0,
                             static_cast<uint32_t>(clips.size()), 0);
    return m;
}

bool singlePrecision(const std::string& name) { return name[0] == 'f'; }

class EachEngine : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        // A variant the processor cannot run is reported as skipped, not failed.
        if (!engineRuns(GetParam())) GTEST_SKIP() << "processor lacks " << GetParam();
    }
};

TEST_P(EachEngine, AgreesWithForwardReference) {
    Engines e(GetParam());
    for (size_t s = 0; s < scenarios().size(); ++s) {
        SCOPED_TRACE(scenarios()[s].name);
        const Case& c = caseOf(s);
        std::vector<double> got = computeMatrix(e, c, c.haps);
        const std::vector<double>& want = referenceOf(s);
        for (size_t i = 0; i < got.size(); ++i) {
            // Two infinities count as agreement; their difference is NaN, which ASSERT_NEAR would
            // reject.
            if (std::isinf(want[i]) && std::isinf(got[i])) continue;
            // The same absolute tolerance holds for single- and double-precision engines.
            ASSERT_NEAR(got[i], want[i], 1e-4)
                << "read " << i / c.haps.size() << " haplotype " << i % c.haps.size();
        }
    }
}

// Each haplotype alone (a fresh read each time, nothing reused) against all of them in one
// call; shuffled haplotypes and a duplicate give exactly the same cells.
TEST_P(EachEngine, ReuseAndOrderDoNotChangeResults) {
    Engines e(GetParam());
    // Single-precision results may round differently when haplotypes are computed alone, so they
    // get a looser bound than double.
    const double tol = singlePrecision(GetParam()) ? 2e-5 : 1e-10;
    Generator g(7);
    for (size_t s = 0; s < scenarios().size(); ++s) {
        SCOPED_TRACE(scenarios()[s].name);
        const Case& c = caseOf(s);
        const size_t numHaps = c.haps.size();
        std::vector<double> together = computeMatrix(e, c, c.haps);
        for (size_t a = 0; a < numHaps; ++a) {
            // With one haplotype the matrix has one column, so alone[r] is read r's cell for
            // haplotype a.
            std::vector<double> alone = computeMatrix(e, c, {c.haps[a]});
            for (size_t r = 0; r < c.reads.size(); ++r)
                ASSERT_NEAR(alone[r], together[r * numHaps + a], tol) << "haplotype " << a;
        }

        std::vector<size_t> perm(numHaps);
        std::iota(perm.begin(), perm.end(), 0);
        // Seeded by the scenario index so a failing permutation can be reproduced.
        std::shuffle(perm.begin(), perm.end(), std::mt19937(static_cast<uint32_t>(s)));
        std::vector<std::string> shuffled;
        for (size_t p : perm) shuffled.push_back(c.haps[p]);
        // A copy of the first shuffled haplotype in its own buffer widens the matrix to numHaps +
        // 1 columns and must equal column 0 exactly.
        shuffled.push_back(std::string(c.haps[perm[0]]));  // the same bases in another buffer
        std::vector<double> m = computeMatrix(e, c, shuffled);
        for (size_t r = 0; r < c.reads.size(); ++r) {
            for (size_t k = 0; k < numHaps; ++k)
                ASSERT_EQ(m[r * (numHaps + 1) + k], together[r * numHaps + perm[k]]);
            ASSERT_EQ(m[r * (numHaps + 1) + numHaps], m[r * (numHaps + 1)]);
        }
    }
}

// The start and end weights depend on the engine's haplotype capacity, never the result.
TEST_P(EachEngine, ResultDoesNotDependOnCapacity) {
    // Driven by hand with no fallback, so the capacities passed to setup are the only thing that
    // changes.
    std::unique_ptr<PairHMM::Engine> engine(createEngineVariant(GetParam()));
    const Case& c = caseOf(0);
    const StringRead& r = c.reads[0].read;
    const std::string& hap = c.haps[1];
    const int32_t R = r.len, L = static_cast<int32_t>(hap.size());
    RawQualityModel model(c.gcp);
    ReadClip clip;
    clip.read = &r;
    clip.eoff = R;
    double values[2];
    // The first capacities fit the read and haplotype exactly; the second exceed them in both
    // sizes, e.g. a 150-base haplotype gives 305.
    const int32_t capacities[2][2] = {{R, L}, {R + 17, 2 * L + 5}};
    for (int k = 0; k < 2; ++k) {
        engine->setup(capacities[k][0], capacities[k][1], 0);
        // The read is prepared again after each setup, before compute is called.
        model.prepareRead(clip, *engine, false);
        values[k] = engine->compute(R, r.seq.data(), L, hap.data(), false);
    }
    EXPECT_NEAR(values[0], values[1], singlePrecision(GetParam()) ? 1e-5 : 1e-10);
    // The double reference also holds the engine to the right answer, not only to a consistent
    // one.
    EXPECT_NEAR(values[0], referenceFor(clip, hap, c.gcp), 1e-4);
}

// One instance per entry of kEngineVariants, each named after its variant.
INSTANTIATE_TEST_SUITE_P(PairHMM, EachEngine, ::testing::ValuesIn(kEngineVariants),
                         [](const auto& info) { return info.param; });

// The wider kernels do the AVX kernel's arithmetic, fused and over more lanes: cell by cell
// they stay within rounding of it.
TEST(PairHMMEngines, WiderKernelsAgreeWithTheAvxKernel) {
    if (!cpuHasAvx()) GTEST_SKIP() << "processor lacks AVX";
    // For each name the "_avx" variant is the baseline; the "_avx2" variant and the bare name are
    // compared against it when they run.
    for (const char* name : {"drhavx", "frhavx", "dhravx", "fhravx"}) {
        Engines avx(std::string(name) + "_avx");
        for (const std::string& wider : {std::string(name) + "_avx2", std::string(name)}) {
            if (!engineRuns(wider)) continue;
            Engines e(wider);
            SCOPED_TRACE(wider + " on " + e.primary->instructions());
            for (size_t s = 0; s < scenarios().size(); ++s) {
                SCOPED_TRACE(scenarios()[s].name);
                const Case& c = caseOf(s);
                std::vector<double> want = computeMatrix(avx, c, c.haps);
                std::vector<double> got = computeMatrix(e, c, c.haps);
                for (size_t i = 0; i < got.size(); ++i) {
                    if (std::isinf(want[i]) && std::isinf(got[i])) continue;
                    // Single-precision names get a wider bound than double ones.
                    ASSERT_NEAR(got[i], want[i], singlePrecision(name) ? 2e-5 : 1e-10) << i;
                }
            }
        }
    }
}

TEST(PairHMMEngines, AvxNamesRunTheWidestKernelTheProcessorHas) {
    CpuFeatures avx, noFma, avx2, avx512;
    avx.avx = noFma.avx = avx2.avx = avx512.avx = true;
    // avx2 without fma must still fall back to the plain AVX kernel; fma is needed for Avx2Fma,
    // and avx512f for Avx512.
    noFma.avx2 = avx2.avx2 = avx2.fma = avx512.avx2 = avx512.fma = avx512.avx512f = true;
    EXPECT_EQ(widestAvxKernel(avx), AvxKernel::Avx);
    EXPECT_EQ(widestAvxKernel(noFma), AvxKernel::Avx);
    EXPECT_EQ(widestAvxKernel(avx2), AvxKernel::Avx2Fma);
    EXPECT_EQ(widestAvxKernel(avx512), AvxKernel::Avx512);

    const struct {
        const char* variant;
        const char* instructions;
    } cases[] = {{"fhravx_avx", "avx"},       {"drhavx_avx", "avx"}, {"fhravx_avx2", "avx2+fma"},
                 {"drhavx_avx2", "avx2+fma"}, {"fhrsse", "sse4.1"},  {"frh", "plain"}};
    for (const auto& c : cases) {
        if (!engineRuns(c.variant)) continue;
        std::unique_ptr<PairHMM::Engine> e(createEngineVariant(c.variant));
        EXPECT_STREQ(e->instructions(), c.instructions) << c.variant;
        EXPECT_EQ(std::string(e->name()), engineName(c.variant));
    }
    if (cpuHasAvx()) {
        std::unique_ptr<PairHMM::Engine> best(createPairHMMEngine("fhravx"));
        // Indexed by the integer value of AvxKernel, so this table's order has to follow the
        // enum's.
        static const char* const kByKernel[] = {"avx", "avx2+fma", "avx512"};
        EXPECT_STREQ(best->instructions(),
                     kByKernel[static_cast<int>(widestAvxKernel(cpuFeatures()))]);
    }
}

TEST(PairHMMEngines, UnknownNameGivesNoEngine) {
    // Each of these, from the empty name to near misses of real variants, must give no engine
    // rather than a default.
    for (const char* name : {"", "fhrsse4", "FHR", "frhavx2", "hr"})
        EXPECT_EQ(createPairHMMEngine(name), nullptr) << name;
}

}  // namespace
