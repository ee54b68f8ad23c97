// K-mers interned per second: every window of the region harness's assembly inputs (the
// reference first, then the read runs) k-merised into a fresh table per window and k-mer
// size, as the graph assemblers do. The inputs come from
// `region_harness --dump-inputs` (records "<window>_<n>", n 0 the reference) named by
// HX_KMER_BENCH_INPUT; kmer_vs_jellyfish.sh makes them and times jellyfish on the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "algo/assembler/KmerTable.h"

namespace {

struct BenchWindow {
    std::vector<std::string> sequences;  // the reference first
};

const std::vector<BenchWindow>& benchWindows() {
    static const std::vector<BenchWindow> all = [] {
        std::vector<BenchWindow> windows;
        const char* path = std::getenv("HX_KMER_BENCH_INPUT");
        if (!path) return windows;
        std::ifstream in(path);
        std::string line, window;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            if (line[0] == '>') {
                const std::string name = line.substr(1, line.rfind('_') - 1);
                if (windows.empty() || name != window) windows.emplace_back();
                window = name;
                windows.back().sequences.emplace_back();
            } else if (!windows.empty()) {
                windows.back().sequences.back() += line;
            }
        }
        return windows;
    }();
    return all;
}

void BM_KmerizeHarnessInputs(benchmark::State& state) {
    const int64_t k = state.range(0);
    const auto& windows = benchWindows();
    if (windows.empty()) {
        state.SkipWithError("HX_KMER_BENCH_INPUT names no harness inputs");
        return;
    }
    std::vector<AssemblySequence> sequences;
    std::vector<size_t> firstOfWindow;
    int64_t kmersPerPass = 0;
    for (const BenchWindow& w : windows) {
        firstOfWindow.push_back(sequences.size());
        for (size_t i = 0; i < w.sequences.size(); ++i) {
            AssemblySequence s;
            s.bases = w.sequences[i].data();
            s.stop = int32_t(w.sequences[i].size());
            s.isRef = i == 0;
            sequences.push_back(s);
            if (s.stop >= k) kmersPerPass += s.stop - k + 1;
        }
    }
    firstOfWindow.push_back(sequences.size());
    std::vector<int32_t> ids;
    for (auto _ : state) {
        for (size_t w = 0; w + 1 < firstOfWindow.size(); ++w) {
            KmerTable table;
            for (size_t i = firstOfWindow[w]; i < firstOfWindow[w + 1]; ++i)
                if (sequences[i].stop >= k) table.kmerize(sequences[i], k, ids);
            benchmark::DoNotOptimize(table.size());
        }
    }
    state.SetItemsProcessed(state.iterations() * kmersPerPass);
}
BENCHMARK(BM_KmerizeHarnessInputs)->Arg(10)->Arg(25)->Unit(benchmark::kMillisecond);

}  // namespace
