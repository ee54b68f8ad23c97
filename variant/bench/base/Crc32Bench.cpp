/*
 * Measures CRC-32 speed over one 64 KiB block of random bytes for zlib's routine, the slice-by-8
 * table, the PCLMUL folding path and a streaming object fed in pieces. Every benchmark reads the
 * same block, built once on first use, and reports bytes per second as iterations times block
 * size.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "base/Crc32.h"

namespace {

constexpr size_t kBufferSize = 64 * 1024;  // one BGZF block's worth

const std::vector<uint8_t>& buffer() {
    // The fixed seed gives every run the same bytes.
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
    // Each call starts from CRC 0, so every iteration checksums the whole block afresh.
    for (auto _ : state) benchmark::DoNotOptimize(fn(0, data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

void BM_Crc32Zlib(benchmark::State& state) { runCrc(state, crc32Zlib); }
void BM_Crc32Table(benchmark::State& state) { runCrc(state, crc32Slice8); }
// With "vs_zlib": zlib's time over the same block, taken right after ours in every
// iteration, divided by ours (above 1, the folding path is the faster).
void BM_Crc32Pclmul(benchmark::State& state) {
    // Only the label changes: the same call is timed.
    if (!crc32PclmulSupported()) state.SetLabel("no PCLMULQDQ: zlib fallback");
    const std::vector<uint8_t>& data = buffer();
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, zlib{};
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        benchmark::DoNotOptimize(crc32Pclmul(0, data.data(), data.size()));
        const Clock::time_point t1 = Clock::now();
        benchmark::DoNotOptimize(crc32Zlib(0, data.data(), data.size()));
        const Clock::time_point t2 = Clock::now();
        // With UseManualTime, only the span from t0 to t1 counts as the iteration's time, so the
        // zlib call, which is timed just for the ratio, does not add to our figure.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        ours += t1 - t0;
        zlib += t2 - t1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
    if (ours.count() > 0) state.counters["vs_zlib"] = double(zlib.count()) / double(ours.count());
}

void BM_Crc32StreamByBlock(benchmark::State& state) {
    const std::vector<uint8_t>& data = buffer();
    for (auto _ : state) {
        Crc32Stream s;
        s.init();
        // 65536 bytes in 1000-byte steps make 65 full updates and a final 536-byte one, cut short
        // by the min.
        for (size_t pos = 0; pos < data.size(); pos += 1000) {
            s.update(data.data() + pos, std::min<size_t>(1000, data.size() - pos));
        }
        benchmark::DoNotOptimize(s.final());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

BENCHMARK(BM_Crc32Zlib);
BENCHMARK(BM_Crc32Table);
BENCHMARK(BM_Crc32Pclmul)->UseManualTime();
BENCHMARK(BM_Crc32StreamByBlock);

}  // namespace
