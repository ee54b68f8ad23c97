// The read-by-allele likelihood matrix: precision fallback, excluded rows, chunking,
// debug output, the engine choice per thread, and the floating-point state left behind.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "PairHMMTestSupport.h"
#include "algo/vcall/HaploModel.h"
#include "base/Exception.h"

using namespace phmmtest;

namespace {

// A region: haplotypes differing by small events, reads drawn from them, and a few reads
// drawn from nowhere whose likelihoods fall below the single-precision range.
struct Region {
    // The four haplotypes; reads are drawn from the first three or from nowhere.
    std::vector<std::string> haps;
    std::vector<TestRead> reads;
    explicit Region(uint32_t seed, int numReads = 12) {
        Generator g(seed);
        std::string base = g.randomBases(160);
        // The base, two mutants at 50 and 110, and one mutated at both 30 and 90.
        haps = {base, g.mutate(base, 50), g.mutate(base, 110), g.mutate(g.mutate(base, 30), 90)};
        reads.resize(numReads);
        for (size_t r = 0; r < reads.size(); ++r) {
            // Reads 3, 7 and 11 come from their own random 80 bases with no errors and match no
            // haplotype; the others cycle r % 4 over haplotypes 0, 1 and 2, so haplotype 3 never
            // sources a read.
            if (r % 4 == 3)
                g.fillRead(reads[r], g.randomBases(80), 60, 0);
            else
                g.fillRead(reads[r], haps[r % haps.size()], g.uniform(70, 120), 0.01);
        }
    }
    // Built anew on each call from the reads as they are at that moment, so edits made to reads
    // before this call are seen.
    std::vector<ReadClip> clips() const { return wholeClips(reads); }
    std::vector<Allele> alleles() const { return allelesOf(haps); }
};

// Takes ownership of the engine created by name; the pointer is empty for an unknown name.
std::unique_ptr<PairHMM::Engine> engine(const char* name) {
    return std::unique_ptr<PairHMM::Engine>(createPairHMMEngine(name));
}

TEST(PairHMMFallback, ThresholdIsMinus64Point12) {
    // Cells just below -64.12, far below it and minus infinity are redone; just above it, zero and
    // NaN are not, because every comparison with NaN is false.
    const struct {
        double value;
        bool redo;
    } cases[] = {{-64.13, true},
                 {-64.11, false},
                 {-200.0, true},
                 {0.0, false},
                 {-std::numeric_limits<double>::infinity(), true},
                 {std::nan(""), false}};
    for (const auto& c : cases) EXPECT_EQ(needsDoublePrecision(c.value), c.redo) << c.value;
}

// A read unrelated to the haplotype, with costly gaps, has a likelihood far below what
// single precision holds at the engines' scale; only the double-precision twin gets it right.
TEST(PairHMMFallback, SinglePrecisionCellsBelowTheThresholdAreRedone) {
    Region region(3);
    // Read 3 is one of the unrelated reads; quality 40 on every base makes each mismatch costly,
    // which drives the reference below -100.
    region.reads[3].read.baseQuals.assign(region.reads[3].read.baseQuals.size(), 40);
    const ReadClip clip = region.clips()[3];
    const std::vector<std::string> haps = {region.haps[0]};
    const double want = referenceFor(clip, haps[0], 40);
    ASSERT_LT(want, -100.0);
    PairHMM hmm(std::make_unique<RawQualityModel>(40));
    const std::vector<Allele> alleles = allelesOf(haps);
    for (const std::string& name : kEngineVariants) {
        // Only single-precision variants that run here; the twin's name swaps the leading 'f' for
        // 'd'.
        if (name[0] != 'f' || !engineRuns(name)) continue;
        SCOPED_TRACE(name);
        std::unique_ptr<PairHMM::Engine> single(createEngineVariant(name));
        std::unique_ptr<PairHMM::Engine> twin(createEngineVariant("d" + name.substr(1)));
        double alone = 0, redone = 0;
        // The same single engine is run twice, once without a fallback and once with its twin.
        computeReadLikelihoodsOn(*single, nullptr, hmm, {clip}, alleles, &alone, 0, 1, 0);
        computeReadLikelihoodsOn(*single, twin.get(), hmm, {clip}, alleles, &redone, 0, 1, 0);
        // Without the twin the single-precision value is off by at least 0.01.
        EXPECT_FALSE(std::fabs(alone - want) < 1e-2) << alone;
        EXPECT_NEAR(redone, want, 1e-4);
    }
}

// Counts what the matrix asks of the fallback; the arithmetic is a double engine's.
class CountingEngine : public PairHMM::Engine {
public:
    // Wraps a real engine that does all the arithmetic, counting calls as they pass through.
    explicit CountingEngine(const char* name) : inner_(createPairHMMEngine(name)) {}
    void setup(int32_t maxRead, int32_t maxHap, int32_t scratchBytes) override {
        ++setups;
        // Both the base class's setup and the inner engine's run, with the same capacities.
        Engine::setup(maxRead, maxHap, scratchBytes);
        inner_->setup(maxRead, maxHap, scratchBytes);
    }
    void setPosition(int32_t readLen, uint32_t p, uint8_t base, uint8_t ins, uint8_t del,
                     uint8_t gcp) override {
        // A read is counted each time position 0 is set.
        if (p == 0) ++reads;
        inner_->setPosition(readLen, p, base, ins, del, gcp);
    }
    double compute(int32_t readLen, const char* read, int32_t hapLen, const char* hap,
                   bool debug) override {
        ++computes;
        return inner_->compute(readLen, read, hapLen, hap, debug);
    }
    const char* name() const override { return inner_->name(); }

    // Public so tests can read the counts after the call.
    int setups = 0, reads = 0, computes = 0;

private:
    std::unique_ptr<PairHMM::Engine> inner_;
};

// The fallback is set up once per call and given each read once, however many of the read's
// cells it redoes, and still returns what a fresh engine gives for each cell alone. A read
// that underflowed far against one haplotype costs single precision no more cells.
TEST(PairHMMFallback, EachReadIsPreparedOnceForTheFallback) {
    Region region(3);
    // Quality 40 on every read pushes the unrelated reads below the threshold against every
    // haplotype.
    for (TestRead& t : region.reads) t.read.baseQuals.assign(t.read.baseQuals.size(), 40);
    PairHMM hmm(std::make_unique<RawQualityModel>(40));
    const std::vector<ReadClip> clips = region.clips();
    const std::vector<Allele> alleles = region.alleles();
    const size_t numAlleles = alleles.size();
    auto single = engine("frh");
    std::vector<double> alone(clips.size() * numAlleles, 0.0);
    computeReadLikelihoodsOn(*single, nullptr, hmm, clips, alleles, alone.data(), 0,
                             static_cast<uint32_t>(clips.size()), 0);
    int lowCells = 0, lowReads = 0;
    for (size_t r = 0; r < clips.size(); ++r) {
        int low = 0;
        for (size_t a = 0; a < numAlleles; ++a)
            low += needsDoublePrecision(alone[r * numAlleles + a]);
        // Each read is low either against all alleles or against none, which makes the counts
        // below exact per read.
        ASSERT_TRUE(low == 0 || low == static_cast<int>(numAlleles)) << "read " << r;
        lowCells += low;
        lowReads += low > 0;
    }
    // lowCells exceeding lowReads means at least one read needs more than one cell redone.
    ASSERT_GT(lowCells, lowReads);  // some read has several cells to redo

    CountingEngine primary("frh");
    CountingEngine fallback("drh");
    std::vector<double> m(clips.size() * numAlleles, 0.0);
    computeReadLikelihoodsOn(primary, &fallback, hmm, clips, alleles, m.data(), 0,
                             static_cast<uint32_t>(clips.size()), 0);
    EXPECT_EQ(fallback.setups, 1);
    EXPECT_EQ(fallback.reads, lowReads);
    EXPECT_EQ(fallback.computes, lowCells);
    const int cells = static_cast<int>(clips.size() * numAlleles);
    // The primary computes one cell of each low read and every cell of the others; if reads 3, 7
    // and 11 are low on all 4 alleles, that is 48 minus 12 plus 3, i.e. 39.
    EXPECT_EQ(primary.computes, cells - lowCells + lowReads);
    for (size_t i = 0; i < m.size(); ++i)
        if (!needsDoublePrecision(alone[i])) EXPECT_EQ(m[i], alone[i]) << "cell " << i;
    auto fresh = engine("drh");
    for (size_t r = 0; r < clips.size(); ++r)
        for (size_t a = 0; a < numAlleles; ++a) {
            // Each redone cell is checked against a fresh double engine given that read and allele
            // alone.
            if (!needsDoublePrecision(alone[r * numAlleles + a])) continue;
            double want = 0;
            computeReadLikelihoodsOn(*fresh, nullptr, hmm, {clips[r]}, {alleles[a]}, &want, 0, 1,
                                     0);
            EXPECT_NEAR(m[r * numAlleles + a], want, 1e-10) << "read " << r << " allele " << a;
        }
}

// A read far below the single-precision range against its first haplotype but fitting the
// next one: the fitting cell keeps its single-precision value, the other its double one.
TEST(PairHMMFallback, FittingHaplotypeAfterAnUnderflowKeepsSinglePrecision) {
    Generator g(11);
    const std::string fits = "T" + g.randomBases(150);
    // The unrelated haplotype comes first, so the underflow happens before the fitting one is
    // reached.
    const std::vector<std::string> haps = {"A" + g.randomBases(150), fits};  // this order
    std::vector<TestRead> reads(1);
    StringRead& read = reads[0].read;
    g.fillRead(reads[0], fits, 100, 0);
    read.baseQuals.assign(read.baseQuals.size(), 40);
    read.sync();
    const std::vector<ReadClip> clips = wholeClips(reads);
    const std::vector<Allele> alleles = allelesOf(haps);
    PairHMM hmm(std::make_unique<RawQualityModel>(40));
    const double unrelated = referenceFor(clips[0], haps[0], 40);
    // Far enough below the threshold that the single-precision engines cannot hold it.
    ASSERT_LT(unrelated, -70.0);

    for (const char* name : {"frh", "fhr", "frhavx", "fhravx"}) {
        if (!engineRuns(name)) continue;
        SCOPED_TRACE(name);
        auto fresh = engine(name);
        double fitsAlone = 0;
        computeReadLikelihoodsOn(*fresh, nullptr, hmm, clips, {alleles[1]}, &fitsAlone, 0, 1, 0);
        ASSERT_FALSE(needsDoublePrecision(fitsAlone));

        CountingEngine primary(name);
        // name + 1 drops the leading 'f', so the twin of "frhavx" is "drhavx".
        CountingEngine fallback(("d" + std::string(name + 1)).c_str());
        double row[2] = {0, 0};
        computeReadLikelihoodsOn(primary, &fallback, hmm, clips, alleles, row, 0, 1, 0);
        EXPECT_NEAR(row[0], unrelated, 1e-4);
        // Exactly the single-precision value the fitting cell gets alone, not a recomputed double
        // one.
        EXPECT_EQ(row[1], fitsAlone);
        // Two computes on each engine, even though only the first cell's value comes from the
        // fallback.
        EXPECT_EQ(primary.computes, 2);
        EXPECT_EQ(fallback.computes, 2);
    }
}

TEST(PairHMMMatrix, RowsMarkedNaNAreLeftAlone) {
    Region region(5, 6);
    const std::vector<ReadClip> clips = region.clips();
    const std::vector<Allele> alleles = region.alleles();
    auto model = std::make_unique<RawQualityModel>();
    // Kept as a raw pointer so its finished count can be read after the model is moved into the
    // PairHMM.
    RawQualityModel* seen = model.get();
    PairHMM hmm(std::move(model));
    const size_t A = alleles.size();
    std::vector<double> m(clips.size() * A, 7.0);
    // NaN in a row's first cell marks that read as excluded.
    m[1 * A] = m[4 * A] = std::nan("");
    auto e = engine("dhr");
    computeReadLikelihoodsOn(*e, nullptr, hmm, clips, alleles, m.data(), 0,
                             static_cast<uint32_t>(clips.size()), 0);
    for (size_t r : {1, 4}) {
        EXPECT_TRUE(std::isnan(m[r * A]));
        // The other cells of an excluded row keep their 7.0 fill.
        for (size_t a = 1; a < A; ++a) EXPECT_EQ(m[r * A + a], 7.0);
    }
    EXPECT_NEAR(m[2 * A + 1], referenceFor(clips[2], region.haps[1]), 1e-4);
    // The model finishes only the scored reads: 6 minus the 2 excluded, i.e. 4.
    EXPECT_EQ(seen->finished, static_cast<int>(clips.size()) - 2);
}

// Chunks of any size, on any threads, in any order give the matrix of one call.
TEST(PairHMMMatrix, ChunkingNeverChangesTheMatrix) {
    Region region(11, 14);
    const std::vector<ReadClip> clips = region.clips();
    const std::vector<Allele> alleles = region.alleles();
    PairHMM hmm(0);
    const int64_t A = static_cast<int64_t>(alleles.size());
    const int64_t cells = static_cast<int64_t>(clips.size()) * A;
    std::vector<double> whole(static_cast<size_t>(cells), 0.0);
    whole[2 * A] = std::nan("");  // an excluded read
    std::vector<double> start = whole;
    // Chunk size 0 with no runner gives the single-call matrix the chunked runs must reproduce.
    computeLikelihoodMatrix(hmm, clips, alleles, whole.data(), 0, nullptr, 0);

    // Runs every task on its own thread at once, so chunks finish in any order.
    const PairHMMTaskRunner onThreads = [](std::vector<std::function<void()>>& tasks) {
        std::vector<std::thread> threads;
        for (auto& t : tasks) threads.emplace_back(t);
        for (auto& t : threads) t.join();
    };
    // Runs the tasks last to first in the calling thread.
    const PairHMMTaskRunner backwards = [](std::vector<std::function<void()>>& tasks) {
        for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) (*it)();
    };
    for (const PairHMMTaskRunner* runner : {&onThreads, &backwards}) {
        // A negative size, one cell, exactly one row, a row plus one so chunks straddle rows, and
        // sizes near the whole matrix; with 14 reads and 4 alleles, A is 4 and cells is 56.
        for (int64_t chunk : {int64_t(-3), int64_t(1), A, A + 1, 3 * A - 1, cells - 1, cells}) {
            SCOPED_TRACE(chunk);
            std::vector<double> m = start;
            computeLikelihoodMatrix(hmm, clips, alleles, m.data(), chunk, runner, 0);
            for (int64_t i = 0; i < cells; ++i) {
                // The excluded read is compared by NaN-ness, since NaN never equals itself.
                if (std::isnan(whole[i])) {
                    ASSERT_TRUE(std::isnan(m[i])) << i;
                } else {
                    // Exact equality: chunking must not change a single bit.
                    ASSERT_EQ(m[i], whole[i]) << i;
                }
            }
        }
    }
}

TEST(PairHMMMatrix, DebugPrintsTheChosenCellsAndRows) {
    Region region(13, 2);
    // A 90-base exact piece of haplotype 2 with uniform qualities, so no cell needs the fallback
    // and all output comes from the primary engine.
    region.reads[1].read.seq = region.haps[2].substr(10, 90);  // no precision fallback
    region.reads[1].read.baseQuals.assign(90, 30);
    region.reads[1].read.insText.assign(90, 'I');
    region.reads[1].read.delText.assign(90, 'I');
    region.reads[1].read.sync();
    const std::vector<ReadClip> clips = region.clips();
    const std::vector<Allele> alleles = region.alleles();
    const int A = static_cast<int>(alleles.size());
    PairHMM hmm(0);
    (void)hmm.setParam({{"filterPoorlyModeledRead", 0}});
    const struct {
        int32_t debug;
        int alleleLines, sumLines, clipDumps;
    } cases[] = {{0, 0, 0, 0}, {-1, 2 * A, 2 * A, 2}, {A + 3, 1, A, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        auto e = engine("dhr");
        std::vector<double> m(clips.size() * alleles.size(), 0.0);
        ::testing::internal::CaptureStderr();
        // The same clip is passed twice, so two rows share one read.
        computeReadLikelihoodsOn(*e, nullptr, hmm, {clips[1], clips[1]}, alleles, m.data(), 0, 2,
                                 c.debug);
        std::string err = ::testing::internal::GetCapturedStderr();
        int alleleLines = 0, sumLines = 0, clipDumps = 0;
        std::string hapLine;
        for (size_t pos = 0; pos < err.size();) {
            size_t end = err.find('\n', pos);
            std::string line = err.substr(pos, end - pos);
            pos = end + 1;
            // Counts reference and haplotype lines and keeps the last one, to check which
            // haplotype was chosen.
            if (line.rfind("REF\t", 0) == 0 || line.rfind("HAP\t", 0) == 0) {
                ++alleleLines;
                hapLine = line;
            }
            sumLines += line.rfind("sum = ", 0) == 0;
            // Clip dumps are recognised by the read's name followed by that fixed field.
            clipDumps += line.rfind(region.reads[1].read.readName + "\t1-0\t", 0) == 0;
        }
        EXPECT_EQ(alleleLines, c.alleleLines);
        EXPECT_EQ(sumLines, c.sumLines);
        EXPECT_EQ(clipDumps, c.clipDumps);
        if (c.debug > 0) {
            EXPECT_EQ(hapLine, "HAP\t" + region.haps[(c.debug - 1) % A]);
        }
    }
}

TEST(PairHMMMatrix, UnusableInputsAreRejected) {
    Region region(17, 3);
    std::vector<ReadClip> clips = region.clips();
    std::vector<Allele> alleles = region.alleles();
    PairHMM hmm(0);
    std::vector<double> m(clips.size() * alleles.size(), 0.0);
    auto e = engine("dhr");
    auto run = [&](const std::vector<ReadClip>& c, const std::vector<Allele>& a, uint32_t first,
                   uint32_t last) {
        computeReadLikelihoodsOn(*e, nullptr, hmm, c, a, m.data(), first, last, 0);
    };
    // The last index 4 is past the 3 reads, and a first index above the last is refused too.
    EXPECT_THROW(run(clips, alleles, 2, 4), InvalidArgument);
    EXPECT_THROW(run(clips, alleles, 2, 1), InvalidArgument);
    std::vector<Allele> empty = alleles;
    // An allele of length zero makes the whole call invalid.
    empty[1].length = 0;
    EXPECT_THROW(run(clips, empty, 0, 3), InvalidArgument);
    // Empty, negative, reversed and past-the-end clip bounds on one read each reject the call.
    for (auto [soff, eoff] : {std::pair{0, 0}, {-1, 10}, {5, 4}, {0, 1000}}) {
        std::vector<ReadClip> bad = clips;
        bad[1].soff = soff;
        bad[1].eoff = eoff;
        EXPECT_THROW(run(bad, alleles, 0, 3), InvalidArgument) << soff << "-" << eoff;
    }
    // No alleles is not an error.
    EXPECT_NO_THROW(run(clips, {}, 0, 3));
}

// Runs fn on a new thread, which picks its engines afresh, with phmm set as given.
template <class Fn>
void onFreshThread(const char* phmm, Fn fn) {
    // phmm is read when a thread picks its engines, so it is set only around a new thread and the
    // process's own value, or its absence, is restored after.
    std::optional<std::string> saved;
    if (const char* v = getenv("phmm")) saved = v;
    if (phmm)
        setenv("phmm", phmm, 1);
    else
        unsetenv("phmm");
    std::thread(fn).join();
    if (saved)
        setenv("phmm", saved->c_str(), 1);
    else
        unsetenv("phmm");
}

TEST(PairHMMThreadEngines, PhmmNamesTheEngineAndItsTwin) {
    // The default engine is the best the processor runs: AVX, then SSE4.1, then plain.
    const char* best = cpuHasAvx() ? "fhravx" : cpuHasSse41() ? "frhsse" : "frh";
    const struct {
        const char* phmm;
        const char* primary;
        const char* fallback;
    } cases[] = {{nullptr, best, nullptr},
                 {"drh", "drh", nullptr},
                 {"fhr", "fhr", "dhr"},
                 {"frhsse", "frhsse", "drhsse"},
                 {"dhravx", "dhravx", nullptr}};
    for (const auto& c : cases) {
        // Cases whose engine cannot run on this processor are skipped.
        if (!engineRuns(c.primary)) continue;
        std::string primary, fallback;
        onFreshThread(c.phmm, [&] {
            PairHMMThreadEngines e = threadPairHMMEngines();
            primary = e.primary->name();
            fallback = e.fallback ? e.fallback->name() : "";
        });
        std::string twin = c.fallback ? c.fallback : "";
        // With phmm unset the default's twin is expected, e.g. "fhravx" gives "dhravx"; a phmm
        // naming a single engine gets its twin, a double one none.
        if (!c.phmm) twin = "d" + std::string(best + 1);
        EXPECT_EQ(primary, c.primary);
        EXPECT_EQ(fallback, twin);
    }
}

TEST(PairHMMThreadEngines, UnknownPhmmIsAnInvalidArgument) {
    Region region(19, 1);
    PairHMM hmm(0);
    std::string message;
    // An unknown engine name must surface as InvalidArgument from the likelihood call made on that
    // thread.
    onFreshThread("fhr-fast", [&] {
        double cell = 0;
        try {
            computeReadLikelihoods(hmm, region.clips(), region.alleles(), &cell, 0, 1, 0);
        } catch (const InvalidArgument& e) {
            message = e.what();
        }
    });
    // The message must name the variable and quote the offending value.
    EXPECT_NE(message.find("phmm"), std::string::npos) << message;
    EXPECT_NE(message.find("'fhr-fast'"), std::string::npos) << message;
}

// Vector engines flush denormals only while they compute; the thread's own setting, either
// way, is what later work sees.
TEST(PairHMMThreadEngines, FloatingPointControlIsRestored) {
    Region region(23, 4);
    PairHMM hmm(std::make_unique<RawQualityModel>());
    const std::vector<ReadClip> clips = region.clips();
    const std::vector<Allele> alleles = region.alleles();
    std::vector<double> m(clips.size() * alleles.size());
    // The starting MXCSR is kept for the end of the test and as the base of both settings tried.
    const unsigned original = _mm_getcsr();
    for (const std::string& name : kEngineVariants) {
        if (!engineRuns(name)) continue;
        // Each engine runs once with bits 0x8040 of the original cleared and once with bit 0x8000
        // set.
        for (unsigned csr : {original & ~0x8040u, original | 0x8000u}) {
            _mm_setcsr(csr);
            std::unique_ptr<PairHMM::Engine> e(createEngineVariant(name));
            computeReadLikelihoodsOn(*e, nullptr, hmm, clips, alleles, m.data(), 0,
                                     static_cast<uint32_t>(clips.size()), 0);
            // Masks off the low six bits, so only the control bits must come back as they were
            // set.
            const unsigned kControl = ~0x3Fu;  // not the exception flags the arithmetic raises
            EXPECT_EQ(_mm_getcsr() & kControl, csr & kControl) << name;
        }
        // With those bits cleared, 1e-30f times 1e-10f is about 1e-40, below the smallest normal
        // float, so it stays non-zero only if denormals are kept; volatile keeps the product from
        // being folded at compile time.
        _mm_setcsr(original & ~0x8040u);
        volatile float tiny = 1e-30f;
        EXPECT_NE(tiny * 1e-10f, 0.0f) << "denormals flushed after " << name;
    }
    // Leaves the thread with the floating-point control it had before the test.
    _mm_setcsr(original);
}

}  // namespace
