// Read-threading assembly of every window of the committed 30x slice (k-mer sizes 10 and 25,
// prune factor 2) against the pair-HMM scoring of the same window's reads against the
// haplotypes it assembled: regions per second at 1 and 8 threads, and the medians of the
// per-region CPU times with their ratio (assembly / pair-HMM).
#include <benchmark/benchmark.h>

#include "ReadThreadingAssembler.h"
#include "SliceRegions.h"

namespace {

// Per region: the assembled haplotypes' bases and their alleles.
struct Slice {
    std::unique_ptr<harness::Harness> harness = slicebench::loadSlice();
    std::vector<std::unique_ptr<slicebench::RegionHaplotypes>> haplotypes;

    Slice() {
        harness::ReadThreadingAssembler assembler;
        for (const auto& region : harness->regions()) {
            AssemblyResultSet set;
            assembler.assemble(*region, set);
            haplotypes.push_back(std::make_unique<slicebench::RegionHaplotypes>(set));
        }
    }
};

const Slice& slice() {
    static const Slice s;
    return s;
}

void assembleRegion(const harness::Region& region) {
    harness::ReadThreadingAssembler assembler;
    AssemblyResultSet set;
    assembler.assemble(region, set);
    benchmark::DoNotOptimize(set.size());
}

void BM_AssembleRegions(benchmark::State& state) {
    const Slice& s = slice();
    for (auto _ : state)
        for (const auto& region : s.harness->regions()) assembleRegion(*region);
    state.counters["regions"] = benchmark::Counter(double(state.iterations() * s.harness->regions().size()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AssembleRegions)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(8);

void BM_PairHmmRegions(benchmark::State& state) {
    const Slice& s = slice();
    PairHMM hmm(3);
    std::vector<double> matrix;
    for (auto _ : state)
        for (size_t i = 0; i < s.harness->regions().size(); ++i) {
            slicebench::scoreRegion(hmm, *s.harness->regions()[i], s.haplotypes[i]->alleles, matrix);
            benchmark::DoNotOptimize(matrix.data());
        }
    state.counters["regions"] = benchmark::Counter(double(state.iterations() * s.harness->regions().size()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PairHmmRegions)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(8);

// Per-region CPU times (best of five), their medians and totals, as counters.
void BM_PerRegionMedians(benchmark::State& state) {
    const Slice& s = slice();
    PairHMM hmm(3);
    std::vector<double> matrix;
    std::vector<double> assemble, score;
    for (auto _ : state) {
        assemble.clear();
        score.clear();
        for (size_t i = 0; i < s.harness->regions().size(); ++i) {
            const harness::Region& region = *s.harness->regions()[i];
            assemble.push_back(slicebench::bestCpuMicros([&] { assembleRegion(region); }));
            score.push_back(slicebench::bestCpuMicros([&] {
                slicebench::scoreRegion(hmm, region, s.haplotypes[i]->alleles, matrix);
                benchmark::DoNotOptimize(matrix.data());
            }));
        }
    }
    using slicebench::median;
    state.counters["assemble_median_us"] = median(assemble);
    state.counters["pairhmm_median_us"] = median(score);
    state.counters["median_ratio"] = median(assemble) / median(score);
    state.counters["total_ratio"] = slicebench::total(assemble) / slicebench::total(score);
    state.counters["regions"] = double(assemble.size());
}
BENCHMARK(BM_PerRegionMedians)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
