#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "base/Crc32.h"

namespace {

constexpr size_t kBufferSize = 64 * 1024;  // one BGZF block's worth

const std::vector<uint8_t>& buffer() {
    static const std::vector<uint8_t> data = [] {
        std::mt19937 rng(1);
        std::vector<uint8_t> v(kBufferSize);
        for (auto& b : v) b = static_cast<uint8_t>(rng());
        return v;
    }();
    return data;
}

void runCrc(benchmark::State& state, Crc32Fn fn) {
    const std::vector<uint8_t>& data = buffer();
    for (auto _ : state) benchmark::DoNotOptimize(fn(0, data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

void BM_Crc32Zlib(benchmark::State& state) { runCrc(state, crc32Zlib); }
void BM_Crc32Table(benchmark::State& state) { runCrc(state, crc32Slice8); }
void BM_Crc32Pclmul(benchmark::State& state) {
    if (!crc32PclmulSupported()) state.SetLabel("no PCLMULQDQ: zlib fallback");
    runCrc(state, crc32Pclmul);
}

void BM_Crc32StreamByBlock(benchmark::State& state) {
    const std::vector<uint8_t>& data = buffer();
    for (auto _ : state) {
        Crc32Stream s;
        s.init();
        for (size_t pos = 0; pos < data.size(); pos += 1000) {
            s.update(data.data() + pos, std::min<size_t>(1000, data.size() - pos));
        }
        benchmark::DoNotOptimize(s.final());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

BENCHMARK(BM_Crc32Zlib);
BENCHMARK(BM_Crc32Table);
BENCHMARK(BM_Crc32Pclmul);
BENCHMARK(BM_Crc32StreamByBlock);

}  // namespace
