// Recalibration covariates and table writing: the keys of 150-base reads (collection and
// recalibration compute them for every read; target at least 2 million reads per second
// per thread), writing the table of 4 read groups whose every cell was counted, and on the
// applying side the model build of a two-read-group table and the recalibration of a read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

#include "algo/qcal/AlignQualBase.h"
#include "algo/qcal/QCalCovariates.h"
#include "algo/qcal/ReadQualCal.h"
#include "base/ThreadCoop.h"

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

// Tables of groups read groups rg0, rg1, ... in which every cell was counted, with error
// rates up to 2^-errorShift.
void countEveryCell(AlignQualBase& tables, int groups, int errorShift, unsigned seed) {
    for (int g = 0; g < groups; ++g) tables.getRGId(("rg" + std::to_string(g)).c_str(), nullptr, "ILLUMINA");
    std::mt19937_64 random(seed);
    for (int g = 0; g < groups; ++g) {
        QCalDataUnit* cells = tables.cellsFor(g);
        for (int i = 0; i < tables.cellsPerReadGroup; ++i) {
            cells[i].observations = 1 + static_cast<int64_t>(random() % 100000);
            cells[i].errors = static_cast<int64_t>(random() % (cells[i].observations << (24 - errorShift)));
        }
    }
}

void BM_WriteTable(benchmark::State& state) {
    AlignQualBase tables;
    countEveryCell(tables, 4, 4, 11);
    const char* tmp = getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qcal_bench_" + std::to_string(getpid()) + ".table";
    for (auto _ : state) tables.writeTable(path);
    std::remove(path.c_str());
}
BENCHMARK(BM_WriteTable)->Unit(benchmark::kSecond)->UseRealTime();

std::string tempTable(const char* name) {
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/qcal_bench_" + name + std::to_string(getpid()) + ".table";
}

// The table file of two read groups in which every cell was counted.
std::string writeTwoGroupTable() {
    AlignQualBase tables;
    countEveryCell(tables, 2, 6, 5);
    // Insertion and deletion qualities are characters from '!' on: no cell below it.
    const int Y = tables.cycleSlotCount();
    for (int g = 0; g < 2; ++g)
        for (int e = 1; e < kEventTypes; ++e) {
            QCalDataUnit* block = tables.cellsFor(g) + tables.eventOffset(e);
            const int contexts = (1 << (2 * tables.contextSizeOf(e))) + 1;
            QCalDataUnit* contextCells = block + 1 + tables.qualityCount;
            QCalDataUnit* cycleCells = contextCells + tables.contextCellsOf(e);
            for (int q = 0; q < kIndelQualityOffset; ++q) {
                block[1 + q] = QCalDataUnit();
                std::fill(contextCells + q * contexts, contextCells + (q + 1) * contexts, QCalDataUnit());
                std::fill(cycleCells + q * Y, cycleCells + (q + 1) * Y, QCalDataUnit());
            }
        }
    const std::string path = tempTable("model");
    tables.writeTable(path);
    return path;
}

// Loading the table and building the lookup tables, serially (0) or on a pool of 2 (1).
void BM_ModelBuild(benchmark::State& state) {
    const std::string path = writeTwoGroupTable();
    thread_coop pool;
    if (state.range(0))
        for (int i = 0; i < 2; ++i) pool.addWorker([](int) {});
    for (auto _ : state) {
        ReadQualCal model(path, false);
        model.load(true);
        for (int g = 0; g < 2; ++g) model.getReadGroupIndex("rg" + std::to_string(g), "ILLUMINA");
        model.prepare(state.range(0) ? &pool : nullptr);
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_ModelBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Recalibrating the qualities, BI and BD of one 150-base read.
void BM_RecalibrateRead(benchmark::State& state) {
    const std::string path = writeTwoGroupTable();
    ReadQualCal model(path, false);
    model.load(false);
    model.getReadGroupIndex("rg0", "ILLUMINA");
    std::remove(path.c_str());
    const std::vector<BenchRead> reads = makeReads();
    std::vector<uint8_t> quals(kReadLength);
    std::string ins(kReadLength, 'N'), del(kReadLength, 'N');
    size_t next = 0;
    for (auto _ : state) {
        const BenchRead& r = reads[next++ % reads.size()];
        quals = r.quals;
        model.recalibrateBases(0, kReadLength, r.bases.data(), r.reverse, true, r.second, quals.data(), ins.data(),
                               del.data());
        benchmark::DoNotOptimize(quals.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecalibrateRead);

}  // namespace

BENCHMARK_MAIN();
