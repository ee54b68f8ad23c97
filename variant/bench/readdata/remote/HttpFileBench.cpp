// Sequential reading of one object through IOHandle: a remote URL against the same bytes
// in a local file. The server is set up by https_read.sh, which passes the URL and the
// local copy in HX_BENCH_URL and HX_BENCH_LOCAL.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "readdata/io/IOHandle.h"

namespace {

void readWhole(benchmark::State& state, const char* variable) {
    const char* target = getenv(variable);
    if (!target || !*target) {
        state.SkipWithError("set by variant/bench/readdata/remote/https_read.sh");
        return;
    }
    std::vector<char> buf(1 << 20);
    int64_t total = 0;
    for (auto _ : state) {
        auto h = IOHandle::open(target, "r");
        if (!h) {
            state.SkipWithError(IOHandle::openErrorText(target));
            return;
        }
        int64_t n;
        while ((n = h->read(buf.data(), buf.size())) > 0) total += n;
        if (n < 0) {
            state.SkipWithError("read failed");
            return;
        }
    }
    state.SetBytesProcessed(total);
}

void BM_SequentialReadRemote(benchmark::State& state) { readWhole(state, "HX_BENCH_URL"); }
void BM_SequentialReadLocal(benchmark::State& state) { readWhole(state, "HX_BENCH_LOCAL"); }

BENCHMARK(BM_SequentialReadRemote)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SequentialReadLocal)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
