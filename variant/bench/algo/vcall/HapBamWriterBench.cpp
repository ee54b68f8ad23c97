// The haplotype BAM of every mapped read of $HX_BENCH_BAM (default: the committed 5x slice
// under $HX_TEST_DATA)
// written as a caller run would: eight part writers on their own threads (one shard each,
// records queued and written in order), then the parts merged in order by the main writer,
// whose blocks are compressed on an eight-thread pool, and the index written. The output
// stays at $HX_BENCH_HAPBAM_OUT when set, for the samtools peer in hapbam_vs_samtools.sh.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algo/vcall/HapBamWriter.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/reads/ReadHeader.h"

namespace {

constexpr int kThreads = 8;

struct Input {
    Input() {
        const char* given = getenv("HX_BENCH_BAM");
        const char* data = getenv("HX_TEST_DATA");
        path = given && *given ? given : std::string(data ? data : "variant/tests/data") + "/sim/SIM001.bam";
        handle = BAMHandle::open(path, nullptr, false);
        header = std::make_unique<ReadHeader>(std::vector<BAMHandle*>{handle.get()}, nullptr);
        BamRecord* b = nullptr;
        while (handle->readRecord(&b) > 0) {
            if (b->tid < 0) continue;
            // One region per read start, as tight regions of a caller would give.
            char zh[48];
            snprintf(zh, sizeof zh, "A%d_%d_H0", b->pos, b->pos + 1);
            bam_aux_add(b, "ZH", 'Z', int(strlen(zh) + 1), reinterpret_cast<const uint8_t*>(zh));
            records.emplace_back(b);
            b = nullptr;
        }
        bam_free(b);
    }
    std::string path;
    std::unique_ptr<BAMHandle> handle;
    std::unique_ptr<ReadHeader> header;
    std::vector<BamRecordPtr> records;
};

const Input& input() {
    static Input in;
    return in;
}

void BM_HapBamAllReads(benchmark::State& state) {
    const Input& in = input();
    char dirTemplate[] = "/tmp/hx_hapbam_XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    const char* keep = getenv("HX_BENCH_HAPBAM_OUT");
    const std::string out = keep && *keep ? keep : dir + "/hap.bam";
    OutputHeaderModel model(in.header.get());
    for (auto _ : state) {
        HapBamWriter main(in.header.get(), model, {});
        std::vector<std::string> parts(kThreads);
        std::vector<std::thread> walkers;
        const size_t n = in.records.size();
        for (int t = 0; t < kThreads; ++t) {
            parts[size_t(t)] = dir + "/part" + std::to_string(t) + ".bam";
            walkers.emplace_back([&, t] {
                HapBamWriter part(main);
                part.open(parts[size_t(t)]);
                for (size_t i = n * size_t(t) / kThreads; i < n * size_t(t + 1) / kThreads; ++i)
                    part.add(bam_clone(in.records[i].get()));
                part.close();
            });
        }
        for (std::thread& w : walkers) w.join();
        thread_coop pool;
        for (int i = 0; i < kThreads; ++i) pool.addWorker([](int) {});
        main.open(out, &pool);
        for (const std::string& p : parts) main.merge(p);
        main.close();
        pool.join();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.records.size()));
    state.counters["records"] = double(in.records.size());
    if (!(keep && *keep)) {
        unlink(out.c_str());
        unlink((out + ".bai").c_str());
    }
    rmdir(dir.c_str());
}
BENCHMARK(BM_HapBamAllReads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
