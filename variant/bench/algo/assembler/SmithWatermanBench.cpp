// Smith-Waterman throughput in cell updates per second (CIGAR included) on haplotype-sized
// pairs: 300 to 600 bases, the alt a copy of the reference with a few SNPs and indels.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/HaplotypeCigar.h"
#include "algo/assembler/SWEngine.h"

// CIGARs of the haplotypes of one window: 32 haplotypes of 300 to 600 bases with one or two
// events each, in one batch (one prepared alignment, rows reused across sorted haplotypes) and
// one at a time (anchored alignment of each).
struct Window {
    // seqs holds (pointer, length) views into haps, in the form calculateCigars takes.
    std::string ref;
    std::vector<std::string> haps;
    std::vector<std::pair<const char*, int32_t>> seqs;
};

const std::vector<Window>& windows() {
    static const std::vector<Window> all = [] {
        std::mt19937 rng(7);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        // 8 windows of 32 haplotypes: 256 haplotypes per pass.
        std::vector<Window> v(8);
        for (Window& w : v) {
            w.ref.assign(static_cast<size_t>(pick(300, 600)), 'A');
            for (char& c : w.ref) c = "ACGT"[pick(0, 3)];
            for (int h = 0; h < 32; ++h) {
                std::string hap = w.ref;
                // Each haplotype gets one or two events at 20..size-20, so the ends stay anchored.
                // An event is either a substitution, which may redraw the same base, or a deletion
                // of 1..6 bases.
                for (int e = pick(1, 2); e > 0; --e) {
                    const size_t pos =
                        static_cast<size_t>(pick(20, static_cast<int>(hap.size()) - 20));
                    if (pick(0, 1))
                        hap[pos] = "ACGT"[pick(0, 3)];
                    else
                        hap.erase(pos, static_cast<size_t>(pick(1, 6)));
                }
                w.haps.push_back(hap);
            }
            // The views are taken only after haps stops growing, so their pointers stay valid.
            for (const auto& h : w.haps)
                w.seqs.emplace_back(h.data(), static_cast<int32_t>(h.size()));
        }
        return v;
    }();
    return all;
}

void BM_HaplotypeCigars(benchmark::State& state, bool batch) {
    int64_t haps = 0;
    for (auto _ : state) {
        for (const Window& w : windows()) {
            if (batch) {
                auto cigars =
                    calculateCigars(w.ref.data(), static_cast<int32_t>(w.ref.size()), w.seqs);
                benchmark::DoNotOptimize(cigars.data());
            } else {
                // One Cigar is reused for every call in the one-at-a-time mode.
                Cigar cigar;
                for (const auto& s : w.seqs)
                    benchmark::DoNotOptimize(calculateCigar(w.ref.data(),
                                                            static_cast<int32_t>(w.ref.size()),
                                                            s.first, s.second, cigar));
            }
            // Haplotypes are counted per window whichever mode runs, so both modes report the same
            // unit.
            haps += static_cast<int64_t>(w.seqs.size());
        }
    }
    // kIsRate divides the total by the elapsed time, giving haplotypes per second.
    state.counters["haplotypes"] =
        benchmark::Counter(static_cast<double>(haps), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_HaplotypeCigars, batch, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HaplotypeCigars, one_at_a_time, false)->Unit(benchmark::kMillisecond);

#ifdef HX_HAVE_PARASAIL
#include <parasail.h>
#endif

using namespace SMITHWATERMAN;

namespace {

struct Pair {
    std::string ref, alt;
};

const std::vector<Pair>& pairs() {
    static const std::vector<Pair> all = [] {
        std::mt19937 rng(42);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        std::vector<Pair> v;
        // 64 pairs are drawn from a fixed seed, so every run aligns the same inputs.
        for (int p = 0; p < 64; ++p) {
            std::string ref(static_cast<size_t>(pick(300, 600)), 'A');
            for (char& c : ref) c = "ACGT"[pick(0, 3)];
            std::string alt = ref;
            // The alt gets 1 to 6 events: a substitution, a duplication of the next 1..8 bases
            // inserted in place, or a deletion of 1..8 bases.
            for (int e = pick(1, 6); e > 0; --e) {
                const size_t pos = static_cast<size_t>(pick(0, static_cast<int>(alt.size()) - 10));
                switch (pick(0, 2)) {
                    case 0:
                        alt[pos] = "ACGT"[pick(0, 3)];
                        break;
                    case 1:
                        alt.insert(pos, alt.substr(pos, static_cast<size_t>(pick(1, 8))));
                        break;
                    default:
                        alt.erase(pos, static_cast<size_t>(pick(1, 8)));
                        break;
                }
            }
            v.push_back({ref, alt});
        }
        return v;
    }();
    return all;
}

// Cells are the sum of ref length x alt length over all pairs; a 400 by 405 pair adds 162000.
int64_t cellsPerPass() {
    int64_t cells = 0;
    for (const Pair& p : pairs()) cells += static_cast<int64_t>(p.ref.size()) * p.alt.size();
    return cells;
}

const SWParameters kStandard{200, -150, -260, -11};
const SWParameters kLocalSet{1, -4, -6, -1};

// kind null: the automatic choice (the AVX2 fill where the processor has AVX2).
void BM_Engine(benchmark::State& state, const char* kind, int32_t strategy,
               const SWParameters* params) {
    // A null kind asks for the automatic choice; the label later shows which engine was picked.
    auto engine = SWEngine::createKind(kind);
    Cigar cigar;
    SWResult r(&cigar);
    for (auto _ : state) {
        for (const Pair& p : pairs()) {
            // The result is reset before each alignment so no score or CIGAR carries over from the
            // previous pair.
            r.reset();
            engine->align(r, p.ref.data(), static_cast<int32_t>(p.ref.size()), p.alt.data(),
                          static_cast<int32_t>(p.alt.size()), *params, strategy);
            benchmark::DoNotOptimize(r.score);
        }
    }
    state.SetLabel(engine->kind());
    // kIsIterationInvariantRate multiplies the per-pass cells by the iteration count and divides
    // by the time, giving cells per second.
    state.counters["cells"] = benchmark::Counter(static_cast<double>(cellsPerPass()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

// Local alignment with the local scores: the same problem the striped aligner solves.
BENCHMARK_CAPTURE(BM_Engine, local_scalar, "base-ar", Local, &kLocalSet)
    ->Unit(benchmark::kMillisecond);
// Each registration times one engine kind on the same pairs, so the rows compare directly.
BENCHMARK_CAPTURE(BM_Engine, local_sse2, "sse2-ar", Local, &kLocalSet)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Engine, local_sse41, "sse4-ar", Local, &kLocalSet)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Engine, local_sse41_ra, "sse4-ra", Local, &kLocalSet)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Engine, local_auto, nullptr, Local, &kLocalSet)->Unit(benchmark::kMillisecond);
// Haplotype against reference as the callers align it: standard scores, clipped ends.
BENCHMARK_CAPTURE(BM_Engine, clip_orig, "orig", ClipEnds, &kStandard)
    ->Unit(benchmark::kMillisecond);
// The clipped-ends runs use the standard scores with these same engine kinds, to set against the
// orig engine above.
BENCHMARK_CAPTURE(BM_Engine, clip_scalar, "base-ar", ClipEnds, &kStandard)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Engine, clip_scalar_ra, "base-ra", ClipEnds, &kStandard)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Engine, clip_sse2, "sse2-ar", ClipEnds, &kStandard)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Engine, clip_sse41, "sse4-ar", ClipEnds, &kStandard)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Engine, clip_sse41_ra, "sse4-ra", ClipEnds, &kStandard)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Engine, clip_auto, nullptr, ClipEnds, &kStandard)
    ->Unit(benchmark::kMillisecond);

#ifdef HX_HAVE_PARASAIL
// One pass of the striped aligner over the pairs, CIGARs included.
void parasailPass(const parasail_matrix_t* matrix) {
    // parasail is given alt as the query and ref as the database, the reverse of our align
    // argument order.
    for (const Pair& p : pairs()) {
        parasail_result_t* res = parasail_sw_trace_striped_16(
            p.alt.data(), static_cast<int>(p.alt.size()), p.ref.data(),
            static_cast<int>(p.ref.size()), -kLocalSet.gap_open, -kLocalSet.gap_extend, matrix);
        parasail_cigar_t* cigar =
            parasail_result_get_cigar(res, p.alt.data(), static_cast<int>(p.alt.size()),
                                      p.ref.data(), static_cast<int>(p.ref.size()), matrix);
        // Both the CIGAR and the result are allocated per pair and freed here, so their cost is in
        // the timing.
        benchmark::DoNotOptimize(cigar->len);
        parasail_cigar_free(cigar);
        parasail_result_free(res);
    }
}

// Striped 16-bit local alignment with traceback and CIGAR, same pairs and scores (parasail
// takes positive penalties; a gap of k costs open + (k - 1) * extend, as ours).
void BM_ParasailStriped16(benchmark::State& state) {
    // The substitution matrix over ACGT uses our local match and mismatch scores.
    parasail_matrix_t* matrix = parasail_matrix_create("ACGT", kLocalSet.match, kLocalSet.mismatch);
    int agree = 0;
    // This check runs before the timed loop, so it adds nothing to the measured time.
    for (const Pair& p : pairs()) {  // the scores must match ours for the timing to compare
        parasail_result_t* res = parasail_sw_trace_striped_16(
            p.alt.data(), static_cast<int>(p.alt.size()), p.ref.data(),
            static_cast<int>(p.ref.size()), -kLocalSet.gap_open, -kLocalSet.gap_extend, matrix);
        Cigar cigar;
        SWResult r(&cigar);
        r.reset();
        // The scalar engine gives the score each parasail score is compared against.
        SWEngine::createKind("base-ar")->align(r, p.ref.data(), static_cast<int32_t>(p.ref.size()),
                                               p.alt.data(), static_cast<int32_t>(p.alt.size()),
                                               kLocalSet, Local);
        // A pair counts only when both scores are exactly equal.
        agree += parasail_result_get_score(res) == r.score;
        parasail_result_free(res);
    }
    for (auto _ : state) parasailPass(matrix);
    parasail_matrix_free(matrix);
    state.counters["cells"] = benchmark::Counter(static_cast<double>(cellsPerPass()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
    // The agreement is a fraction of the pairs, and is 1.0 only when all 64 scores agree.
    state.counters["score_agreement"] = static_cast<double>(agree) / pairs().size();
}
BENCHMARK(BM_ParasailStriped16)->Unit(benchmark::kMillisecond);

// Ours (the automatic choice) and the striped aligner in turns within one run, so that the
// ratio (their time over ours, above 1 when ours is faster) sees the same machine state.
void BM_LocalVersusParasail(benchmark::State& state) {
    parasail_matrix_t* matrix = parasail_matrix_create("ACGT", kLocalSet.match, kLocalSet.mismatch);
    // Only the automatic engine is set against parasail here.
    auto engine = SWEngine::createKind(nullptr);
    Cigar ourCigar;
    SWResult r(&ourCigar);
    double ours = 0, theirs = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        // Each iteration times our pass and then parasail's pass back to back, and adds each to
        // its own total.
        const auto t0 = Clock::now();
        for (const Pair& p : pairs()) {
            r.reset();
            engine->align(r, p.ref.data(), static_cast<int32_t>(p.ref.size()), p.alt.data(),
                          static_cast<int32_t>(p.alt.size()), kLocalSet, Local);
            benchmark::DoNotOptimize(r.score);
        }
        const auto t1 = Clock::now();
        parasailPass(matrix);
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    parasail_matrix_free(matrix);
    // Each side did the same cells, so the same count serves as the numerator for both.
    const double cells = static_cast<double>(cellsPerPass()) * state.iterations();
    // GCUPS is cells over seconds over 1e9; for example, 2e9 cells in 1 s gives 2.
    state.counters["ours_GCUPS"] = cells / ours / 1e9;
    state.counters["parasail_GCUPS"] = cells / theirs / 1e9;
    // For example, 0.015 s for parasail against 0.010 s for ours gives 1.5.
    state.counters["peer"] = theirs / ours;
}
BENCHMARK(BM_LocalVersusParasail)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
