// Recalibration covariates and table writing: the keys of 150-base reads (collection and
// recalibration compute them for every read; target at least 2 million reads per second
// per thread) and writing the table of 4 read groups whose every cell was counted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

#include "algo/qcal/AlignQualBase.h"
#include "algo/qcal/QCalCovariates.h"

namespace {

constexpr int kReadLength = 150;
constexpr int kReadCount = 1024;

struct BenchRead {
    std::string bases;
    std::vector<uint8_t> quals;
    bool reverse;
    bool second;
};

std::vector<BenchRead> makeReads() {
    std::mt19937 random(7);
    std::vector<BenchRead> reads(kReadCount);
    for (BenchRead& r : reads) {
        r.bases.resize(kReadLength);
        r.quals.resize(kReadLength);
        for (int i = 0; i < kReadLength; ++i) {
            r.bases[i] = random() % 500 == 0 ? 'N' : "ACGT"[random() % 4];
            r.quals[i] = static_cast<uint8_t>(i > 140 && random() % 3 == 0 ? 2 : 10 + random() % 30);
        }
        r.reverse = random() % 2;
        r.second = random() % 2;
    }
    return reads;
}

// Context keys for M and I/D and the cycle keys of each read, as one read's work.
void BM_CovariateKeys(benchmark::State& state) {
    const int platform = static_cast<int>(state.range(0));
    const std::vector<BenchRead> reads = makeReads();
    AlignQualBase tables;
    int32_t mismatchContext[kReadLength], indelContext[kReadLength], indelCycles[kReadLength];
    size_t next = 0;
    for (auto _ : state) {
        const BenchRead& r = reads[next++ % reads.size()];
        int start, count;
        computeGoodSpan(r.quals.data(), kReadLength, &start, &count);
        computeContextCovariate(r.bases.data(), kReadLength, 2, 16, start, count, r.reverse, mismatchContext);
        computeContextCovariate(r.bases.data(), kReadLength, 3, 64, start, count, r.reverse, indelContext);
        const CycleKeys cycles = computeCycleCovariate(
            r.bases.data(), kReadLength, platform, r.second, r.reverse, tables.minCycle, tables.maxCycle,
            tables.maxCycle - tables.minCycle + 1, tables.args.maximum_cycle_value,
            tables.cycleRow(cycleVariant(r.reverse, r.second)), indelCycles);
        benchmark::DoNotOptimize(cycles);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("reads/s per thread; target >= 2e6");
}
BENCHMARK(BM_CovariateKeys)->Arg(0)->Arg(6);

void BM_WriteTable(benchmark::State& state) {
    AlignQualBase tables;
    for (int g = 0; g < 4; ++g) tables.getRGId(("rg" + std::to_string(g)).c_str(), nullptr, "ILLUMINA");
    std::mt19937_64 random(11);
    for (int g = 0; g < 4; ++g) {
        QCalDataUnit* cells = tables.cellsFor(g);
        for (int i = 0; i < tables.cellsPerReadGroup; ++i) {
            cells[i].observations = 1 + static_cast<int64_t>(random() % 100000);
            cells[i].errors = static_cast<int64_t>(random() % (cells[i].observations << 20));
        }
    }
    const char* tmp = getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qcal_bench_" + std::to_string(getpid()) + ".table";
    for (auto _ : state) tables.writeTable(path);
    std::remove(path.c_str());
}
BENCHMARK(BM_WriteTable)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
