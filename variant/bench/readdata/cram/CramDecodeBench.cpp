// Decoding a CRAM file to BamRecords: on one thread, and on 8 threads each with its own
// descriptor over a share of the containers, all reading the reference through one cache.
// HX_BENCH_CRAM and HX_BENCH_CRAM_REF name the file and its reference (cram-decode.sh runs
// them against samtools on a 30x file); SIM001.cram and its reference otherwise.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramFile.h"
#include "readdata/cram/CramRecordCursor.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramSeek.h"
#include "readdata/cram/CramSlice.h"
#include "readdata/fasta/FAHandle.h"

namespace {

std::string dataFile(const char* env, const char* fallback) {
    if (const char* v = getenv(env)) return v;
    std::string here = __FILE__;
    return here.substr(0, here.rfind("/bench/")) + "/tests/data/sim/" + fallback;
}

FAHandle& reference() {
    static FAHandle fa(dataFile("HX_BENCH_CRAM_REF", "ref.fa"));
    return fa;
}

cram_fd* openWith(CramRef* cache) {
    cram_fd* fd = cram_open(dataFile("HX_BENCH_CRAM", "SIM001.cram").c_str(), "rb");
    if (!fd) abort();
    fd->refs->source = cache;
    return fd;
}

void BM_CramDecode(benchmark::State& state) {
    CramRef* root = CramRef::getForReference(&reference());
    BamRecordPtr b(bam_alloc());
    int64_t records = 0;
    for (auto _ : state) {
        cram_fd* fd = openWith(root);
        while (cram_read_bam_record(fd, b.get()) >= 0) ++records;
        if (fd->err) abort();
        cram_close(fd);
    }
    state.SetItemsProcessed(records);
}
BENCHMARK(BM_CramDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// Positions of the data containers, from their headers.
std::vector<int64_t> containerPositions() {
    cram_fd* fd = openWith(nullptr);
    std::vector<int64_t> out;
    while (cram_container* c = cram_read_container(fd)) {
        if (c->num_records > 0) out.push_back(c->position);
        ioh_seek(fd->fp, c->position + c->offset + c->length, SEEK_SET);
        cram_free_container(c);
    }
    cram_close(fd);
    return out;
}

// Records of one container: every slice entered in turn, nothing read past it.
int64_t decodeContainer(cram_fd* fd, int64_t position, BamRecord* b) {
    if (cram_seek_to_slice(fd, position, 0, 0) < 0) abort();
    int64_t n = 0;
    for (;;) {
        cram_container* c = fd->ctr;
        if (!c) break;
        if (c->curr_rec >= int(c->slices[0]->recs.crecs.size()) &&
            c->curr_slice >= int(c->landmarks.size()))
            break;
        if (cram_read_bam_record(fd, b) < 0) break;
        ++n;
    }
    if (fd->err) abort();
    return n;
}

void BM_CramDecodeParallel(benchmark::State& state) {
    const int threads = int(state.range(0));
    CramRef* root = CramRef::getForReference(&reference());
    const std::vector<int64_t> positions = containerPositions();
    std::atomic<int64_t> records{0};
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                CramRef* cache = CramRef::cloneForThread(root);
                cram_fd* fd = openWith(cache);
                BamRecordPtr b(bam_alloc());
                const size_t from = positions.size() * size_t(t) / size_t(threads);
                const size_t to = positions.size() * size_t(t + 1) / size_t(threads);
                int64_t n = 0;
                for (size_t i = from; i < to; ++i) n += decodeContainer(fd, positions[i], b.get());
                records += n;
                cram_close(fd);
                delete cache;
            });
        }
        for (std::thread& th : pool) th.join();
    }
    state.SetItemsProcessed(records.load());
}
BENCHMARK(BM_CramDecodeParallel)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
