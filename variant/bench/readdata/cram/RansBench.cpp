// rANS orders 0 and 1, encoding and decoding on one thread, ours against htslib's coder
// (libhtscodecs), over the qualities and the bases of every SIM001 read: the payloads that
// dominate a CRAM file. HX_BENCH_BAM names another BAM to take them from.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "RansPeer.h"
#include "readdata/bam/BamBases.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CramRans.h"

namespace {

struct Payloads {
    std::string quals, bases;
};

// Built once on first use. It holds the qualities of every read, concatenated, and the bases of
// the same reads as letters, so each benchmark codes one large buffer.
const Payloads& payloads() {
    static const Payloads p = [] {
        std::string path;
        if (const char* env = getenv("HX_BENCH_BAM")) {
            path = env;
        } else {
            std::string here = __FILE__;
            path = here.substr(0, here.rfind("/bench/")) + "/tests/data/sim/SIM001.bam";
        }
        Payloads out;
        std::unique_ptr<BAMHandle> bam = BAMHandle::open(path, nullptr, false);
        if (!bam || bam->readHeader() != 0) abort();
        BamRecord* b = nullptr;
        std::string letters;
        // The same record buffer b is passed back on every call and freed once after the loop.
        while (bam->readRecord(&b) > 0) {
            out.quals.append(reinterpret_cast<char*>(bam_qual(b)), size_t(b->l_qseq));
            // letters is resized to the read's length so that bam_seq_to_text has room for l_qseq
            // letters.
            letters.resize(size_t(b->l_qseq));
            bam_seq_to_text(b->l_qseq, bam_seq(b), letters.data(), false);
            out.bases += letters;
        }
        bam_free(b);
        return out;
    }();
    return p;
}

// Kind 0 selects the qualities; any other value selects the bases.
const std::string& payload(int kind) { return kind == 0 ? payloads().quals : payloads().bases; }

// range(0): order; range(1): 0 qualities, 1 bases; range(2): 0 ours, 1 htscodecs.
void BM_RansEncode(benchmark::State& state) {
    const int order = int(state.range(0));
    const std::string& in = payload(int(state.range(1)));
    const bool peer = state.range(2) != 0;
    // The coders take a non-const input pointer, which is why the string's const data is cast.
    unsigned char* data = reinterpret_cast<unsigned char*>(const_cast<char*>(in.data()));
    size_t outSize = 0;
    for (auto _ : state) {
        unsigned int n = 0;
        unsigned char* out = peer ? peerRansCompress(data, unsigned(in.size()), &n, order)
                                  : rans_compress(data, unsigned(in.size()), &n, order);
        benchmark::DoNotOptimize(out);
        // Only the last iteration's output size is kept, and it feeds the ratio counter; for
        // example, 1000 input bytes coded into 250 give a ratio of 4.
        outSize = n;
        free(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.counters["ratio"] = double(in.size()) / double(outSize);
}

void BM_RansDecode(benchmark::State& state) {
    const int order = int(state.range(0));
    const std::string& in = payload(int(state.range(1)));
    const bool peer = state.range(2) != 0;
    // n receives the length of the peer's stream and is the input size for every decode.
    unsigned int n = 0;
    // Both decode the peer's stream, so that they read the very same bytes.
    unsigned char* stream = peerRansCompress(
        reinterpret_cast<unsigned char*>(const_cast<char*>(in.data())), unsigned(in.size()), &n,
        order);
    for (auto _ : state) {
        unsigned int outSize = 0;
        unsigned char* out = peer ? peerRansUncompress(stream, n, &outSize)
                                  : rans_uncompress(stream, n, &outSize);
        benchmark::DoNotOptimize(out);
        // outSize must equal the original payload length, so a decode that returns fewer bytes
        // counts as a failure.
        if (!out || outSize != in.size()) state.SkipWithError("decode failed");
        free(out);
    }
    // The stream is freed only after the loop, because every iteration decodes it again.
    free(stream);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// Registers all eight combinations of order, payload and coder; for example, {1, 0, 1} is order 1
// on the qualities with htscodecs.
void ransArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"order", "bases", "htscodecs"});
    for (int order : {0, 1})
        for (int kind : {0, 1})
            for (int peer : {0, 1}) b->Args({order, kind, peer});
    b->Unit(benchmark::kMillisecond);
}

// Both benchmarks use the same argument set, so the encode and decode rows line up.
BENCHMARK(BM_RansEncode)->Apply(ransArgs);
BENCHMARK(BM_RansDecode)->Apply(ransArgs);

}  // namespace
