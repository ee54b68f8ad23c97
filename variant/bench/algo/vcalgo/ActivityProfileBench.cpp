// Positions per second of the activity profile as a caller drives it: random activity for
// 1,000,000 positions added in windows of 1000 (a third of them 0), regions popped after
// every window and at the end. activity_vs_numpy.sh compares it with numpy.convolve over the
// same array ($HX_BENCH_ACTIVITY_OUT receives it, one value a line).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "algo/vcalgo/ActivityProfile.h"

namespace {

constexpr uint32_t kPositions = 1000000, kWindow = 1000;

const std::vector<double>& activity() {
    static const std::vector<double> values = [] {
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> u(0, 1);
        std::vector<double> v(kPositions);
        for (double& x : v) x = u(rng) < 0.33 ? 0.0 : u(rng);
        if (const char* out = getenv("HX_BENCH_ACTIVITY_OUT")) {
            if (FILE* f = fopen(out, "w")) {
                for (double x : v) fprintf(f, "%.17g\n", x);
                fclose(f);
            }
        }
        return v;
    }();
    return values;
}

void BM_ActivityProfile(benchmark::State& state) {
    const std::vector<double>& values = activity();
    ActivityProfile profile(50, 17.0, 1e-5);
    uint64_t regions = 0;
    for (auto _ : state) {
        profile.reset(0);
        uint32_t start, end;
        for (uint32_t w = 0; w < kPositions; w += kWindow) {
            profile.add(w, w + kWindow, values.data() + w, nullptr);
            while (profile.popRegion(start, end, 50, 300)) ++regions;
        }
        profile.finish(kPositions);
        while (profile.popRegion(start, end, 50, 300)) ++regions;
    }
    benchmark::DoNotOptimize(regions);
    state.SetItemsProcessed(int64_t(state.iterations()) * kPositions);
}
BENCHMARK(BM_ActivityProfile)->Unit(benchmark::kMillisecond);

}  // namespace
