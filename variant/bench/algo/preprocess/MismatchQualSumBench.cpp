// Gapless mismatch cost of the realigner in compared bases per second: 150-base reads against
// a consensus at every offset of a window, without a limit and with the early-exit limit the
// offset search uses.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/preprocess/RealignConsensus.h"
#include "readdata/bam/BamRecordOps.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadGroupRecord.h"

namespace {

// Reads are 150 bases and the window 600, so a read can start at any of 451 offsets.
constexpr int kReadLength = 150;
constexpr int kWindow = 600;

struct Input {
    std::string window;
    std::vector<std::unique_ptr<BAMRead>> reads;
};

const Input& input() {
    static const Input made = [] {
        // The read group is static, so its address stays valid for the life of the cached reads
        // built from it.
        static ReadGroupRecord group;
        Input in;
        std::mt19937 rng(3);
        in.window.resize(kWindow);
        for (char& c : in.window) c = "ACGT"[rng() % 4];
        for (int i = 0; i < 64; ++i) {
            // The start is in [0, 449], so every read lies inside the window.
            const int pos = int(rng() % (kWindow - kReadLength));
            std::string bases = in.window.substr(size_t(pos), kReadLength);
            // Three random positions get a random base, which may repeat a position or keep the
            // same letter, so a read has at most three mismatches against its own span.
            for (int k = 0; k < 3; ++k) bases[rng() % kReadLength] = "ACGT"[rng() % 4];
            std::vector<uint8_t> quals(kReadLength);
            // Base qualities range from 2 to 40.
            for (uint8_t& q : quals) q = uint8_t(2 + rng() % 39);
            // This is one CIGAR operation with length 150 in the high bits and op code 0 (M) in
            // the low four bits, that is 150M.
            const uint32_t cigar = uint32_t(kReadLength) << 4;
            BamRecordPtr record(bam_alloc());
            bam_set_fields(record.get(), "r", 1, 0, 0, pos, pos + kReadLength, 60, 1, &cigar, -1, -1,
                           0, kReadLength, bases.c_str(), quals.data(), 0, nullptr);
            in.reads.push_back(std::make_unique<BAMRead>(record.get(), &group, 0));
        }
        return in;
    }();
    return made;
}

void scan(benchmark::State& state, bool limited) {
    const Input& in = input();
    int64_t bases = 0;
    for (auto _ : state) {
        for (const auto& read : in.reads) {
            // The offset-0 cost without a limit seeds best, so the limited scan starts with a
            // finite bound.
            int32_t best = mismatchQualSum(*read, in.window, 0, 0, 0, 0, INT32_MAX);
            // d runs from -pos up to 450-pos, so pos+d covers every start from 0 to 450 where the
            // read fits. For pos=100, d goes from -100 to 350, which is 451 offsets.
            for (int d = -read->pos; d + read->pos + kReadLength <= kWindow; ++d) {
                // In limited mode the current best is the early-exit bound; the full mode passes
                // INT32_MAX so every base is compared.
                const int32_t e = mismatchQualSum(*read, in.window, 0, 0, 0, d,
                                                  limited ? best : INT32_MAX);
                if (e < best) best = e;
                // 150 bases are counted per offset even when the limited call stops early. Both
                // modes therefore report the same nominal work, and their rates compare time
                // directly.
                bases += kReadLength;
            }
            benchmark::DoNotOptimize(best);
        }
    }
    // kIsRate divides the base count by the elapsed time.
    state.counters["bases/s"] = benchmark::Counter(double(bases), benchmark::Counter::kIsRate);
}

void BM_MismatchQualSumFull(benchmark::State& state) { scan(state, false); }
void BM_MismatchQualSumLimited(benchmark::State& state) { scan(state, true); }

BENCHMARK(BM_MismatchQualSumFull);
BENCHMARK(BM_MismatchQualSumLimited);

}  // namespace
