// Mate-table load rate in score-info lines per second: one window's lines (Illumina-style
// names, both ends of each pair) parsed and inserted, on the calling thread alone and with a
// pool of workers.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/preprocess/MateInfoByVcf.h"
#include "base/ThreadCoop.h"
#include "readdata/vcf/VCFEvent.h"

namespace {

// Each window owns its line text, the events parsed from that text, and the addresses of those
// events. The events are sized once before any address is taken, so the pointers handed to the
// table stay valid.
struct Window {
    std::vector<std::string> texts;
    std::vector<VCFEvent> events;
    std::vector<const VCFEvent*> pointers;
};

// Windows are cached by line count in a function-local map. The first call for a size builds the
// window and later calls return it, so setup stays outside the timed loop. The fixed seed 11 gives
// the same lines on every run.
const Window& window(size_t lines) {
    static std::map<size_t, std::unique_ptr<Window>> made;
    std::unique_ptr<Window>& w = made[lines];
    if (w) return *w;
    w = std::make_unique<Window>();
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> tile(1101, 2228), xy(1000, 30000), score(3000, 6000);
    w->texts.reserve(lines);
    for (size_t i = 0; i < lines; ++i) {
        const int pos = int(1000 + i / 4);
        const std::string name = "HVX01:1:HALVXBCXX:1:" + std::to_string(tile(rng)) + ":" +
                                 std::to_string(xy(rng)) + ":" + std::to_string(xy(rng));
        // After chr20, the position and five '*' fields comes one semicolon-separated field:
        // pos+5000, pos+5150, a score from 3000 to 6000, flag 145 on even lines and 97 on odd
        // ones, i%500+1, and the read name.
        w->texts.push_back("chr20\t" + std::to_string(pos) + "\t*\t*\t*\t*\t*\t" +
                           std::to_string(pos + 5000) + ";" + std::to_string(pos + 5150) + ";" +
                           std::to_string(score(rng)) + ";" + (i % 2 ? "97" : "145") + ";" +
                           std::to_string(i % 500 + 1) + ";" + name);
    }
    w->events.resize(lines);
    for (size_t i = 0; i < lines; ++i) {
        w->events[i].parse(&w->texts[i][0], w->texts[i].size());
        w->pointers.push_back(&w->events[i]);
    }
    return *w;
}

// With zero workers, load gets a null pool and runs on the calling thread alone. Otherwise the
// pool has workers whose bodies do nothing. The same table is loaded on every iteration, and the
// items count is iterations times lines.
void loadLines(benchmark::State& state, int workers) {
    const Window& w = window(size_t(state.range(0)));
    thread_coop pool;
    for (int i = 0; i < workers; ++i) pool.addWorker([](int) {});
    MateInfoByVcf table("bench");
    for (auto _ : state) {
        table.load(w.pointers, workers > 0 ? &pool : nullptr);
        benchmark::DoNotOptimize(table.size());
    }
    // The table is cleared and the pool joined only after timing ends.
    table.clear();
    pool.join();
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_MateTableLoad(benchmark::State& state) { loadLines(state, 0); }
void BM_MateTableLoadPool8(benchmark::State& state) { loadLines(state, 8); }

}  // namespace

// Each variant runs at 20,000 and at 200,000 lines.
BENCHMARK(BM_MateTableLoad)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MateTableLoadPool8)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
