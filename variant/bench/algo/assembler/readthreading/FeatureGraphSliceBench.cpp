// Feature-graph assembly of every window of the committed 30x slice with the default
// parameters, against the pair-HMM scoring of the window's reads against the haplotypes it
// assembled and against the read-threading assembler on the same window: regions per second
// at 1 and 8 threads, and per-region CPU times (best of five) with their ratios.
#include <benchmark/benchmark.h>

#include "ReadThreadingAssembler.h"
#include "SliceRegions.h"
#include "algo/assembler/FeatureGraphAssembler.h"

namespace {

using slicebench::bestCpuMicros;
using slicebench::median;
using slicebench::total;

const harness::Harness& slice() {
    static const std::unique_ptr<harness::Harness> h = slicebench::loadSlice();
    return *h;
}

void assembleFeatureGraph(const FeatureGraphParam& param, const harness::Region& region, AssemblyResultSet& set) {
    FeatureGraphAssembler(&param, 0).assemble(*region.refHaplotype, region.clips, set);
}

// Mode bit 1: soft-clip extension.
FeatureGraphParam modeParam(int64_t mode) {
    FeatureGraphParam param;
    param.extendSoftClip = mode & 1;
    return param;
}

void BM_FeatureGraphRegions(benchmark::State& state) {
    const harness::Harness& h = slice();
    const FeatureGraphParam param = modeParam(state.range(0));
    for (auto _ : state)
        for (const auto& region : h.regions()) {
            AssemblyResultSet set;
            assembleFeatureGraph(param, *region, set);
            benchmark::DoNotOptimize(set.size());
        }
    state.counters["regions"] =
        benchmark::Counter(double(state.iterations() * h.regions().size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FeatureGraphRegions)->ArgName("mode")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Threads(1)->Threads(8);

// Per region: feature-graph assembly, the pair-HMM over the reads and its haplotypes, and
// read-threading assembly, all in CPU time on this thread. The ratios are those of the
// medians, of the totals and the median of the per-region ratios.
void BM_FeatureGraphPerRegion(benchmark::State& state) {
    const harness::Harness& h = slice();
    const FeatureGraphParam param = modeParam(state.range(0));
    PairHMM hmm(3);
    std::vector<double> matrix, fg, hmmTimes, rt, ratios;
    size_t haplotypes = 0;
    for (auto _ : state) {
        fg.clear();
        hmmTimes.clear();
        rt.clear();
        ratios.clear();
        haplotypes = 0;
        for (const auto& region : h.regions()) {
            AssemblyResultSet assembled;
            assembleFeatureGraph(param, *region, assembled);
            const slicebench::RegionHaplotypes haps(assembled);
            haplotypes += haps.alleles.size();
            fg.push_back(bestCpuMicros([&] {
                AssemblyResultSet set;
                assembleFeatureGraph(param, *region, set);
                benchmark::DoNotOptimize(set.size());
            }));
            hmmTimes.push_back(bestCpuMicros([&] {
                slicebench::scoreRegion(hmm, *region, haps.alleles, matrix);
                benchmark::DoNotOptimize(matrix.data());
            }));
            rt.push_back(bestCpuMicros([&] {
                harness::ReadThreadingAssembler assembler;
                AssemblyResultSet set;
                assembler.assemble(*region, set);
                benchmark::DoNotOptimize(set.size());
            }));
            if (hmmTimes.back() > 0) ratios.push_back(fg.back() / hmmTimes.back());
        }
    }
    state.counters["fg_median_us"] = median(fg);
    state.counters["pairhmm_median_us"] = median(hmmTimes);
    state.counters["rt_median_us"] = median(rt);
    state.counters["fg_to_pairhmm_median"] = median(fg) / median(hmmTimes);
    state.counters["fg_to_pairhmm_total"] = total(fg) / total(hmmTimes);
    state.counters["fg_to_pairhmm_region_median"] = median(ratios);
    state.counters["fg_to_rt_total"] = total(fg) / total(rt);
    state.counters["haplotypes_per_region"] = double(haplotypes) / double(std::max<size_t>(fg.size(), 1));
    state.counters["regions"] = double(fg.size());
}
BENCHMARK(BM_FeatureGraphPerRegion)->ArgName("mode")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
