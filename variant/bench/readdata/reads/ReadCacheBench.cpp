// Merged read stream throughput: two inputs walked contig by contig in walker-sized windows,
// each window fetched once, as a walker does. The inputs are the simulated test BAM twice;
// HX_BENCH_BAM names another indexed BAM.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"

namespace {

std::string benchBam() {
    if (const char* path = getenv("HX_BENCH_BAM")) return path;
    std::string here = __FILE__;
    return here.substr(0, here.rfind("/bench/")) + "/tests/data/sim/SIM001.bam";
}

void BM_ReadCacheMergeTwoInputs(benchmark::State& state) {
    const std::string path = benchBam();
    std::vector<std::unique_ptr<BAMHandle>> handles;
    std::vector<BAMHandle*> inputs;
    for (int i = 0; i < 2; ++i) {
        handles.push_back(BAMHandle::open(path, nullptr, true));
        inputs.push_back(handles.back().get());
    }
    ReadCache primary(inputs, {});
    const uint32_t step = uint32_t(state.range(0));
    uint64_t reads = 0;
    std::vector<Read*> list;
    for (auto _ : state) {
        std::unique_ptr<ReadCache> cache = primary.clone(nullptr);
        for (const Contig& c : primary.header().contigs) {
            cache->setContig(c.name);
            for (uint32_t s = 0; s < c.length; s += step) {
                cache->advance(s, s + step);
                list.clear();
                cache->fetch(s, s + step, 0, list);
                benchmark::DoNotOptimize(list.data());
            }
        }
        reads += cache->readCount();
    }
    state.SetItemsProcessed(int64_t(reads));
}
BENCHMARK(BM_ReadCacheMergeTwoInputs)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
