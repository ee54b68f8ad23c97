#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <vector>

#include "base/ThreadCoop.h"

namespace {

// Outer tasks each spawn inner tasks of a given amount of arithmetic and help until they
// are done: the pattern of walkers splitting their work into nested chunks.
void runNested(benchmark::State& state, int outer, int inner, int work) {
    const int workers = static_cast<int>(state.range(0));
    thread_coop pool;
    for (int i = 0; i < workers; ++i) pool.addWorker(nullptr);
    std::atomic<long> sink{0};

    for (auto _ : state) {
        std::vector<std::future<void>> roots;
        roots.reserve(outer);
        for (int o = 0; o < outer; ++o) {
            roots.push_back(pool.async([&] {
                std::vector<std::future<void>> children;
                children.reserve(inner);
                for (int i = 0; i < inner; ++i) {
                    children.push_back(pool.async([&sink, work] {
                        long x = 1;
                        for (int k = 0; k < work; ++k) x = x * 6364136223846793005L + k;
                        sink.fetch_add(x, std::memory_order_relaxed);
                    }));
                }
                for (auto& c : children) {
                    pool.help(0);
                    c.get();
                }
            }));
        }
        for (auto& r : roots) r.get();
    }
    pool.join();
    state.SetItemsProcessed(state.iterations() * (outer + outer * inner));
}

// One million empty tasks: the pool's own cost per task.
void BM_NestedTinyTasks(benchmark::State& state) { runNested(state, 1000, 1000, 0); }

// Tasks of some microseconds each: how the pool scales on useful work.
void BM_NestedSmallTasks(benchmark::State& state) { runNested(state, 100, 200, 20000); }

}  // namespace

BENCHMARK(BM_NestedSmallTasks)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedTinyTasks)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
