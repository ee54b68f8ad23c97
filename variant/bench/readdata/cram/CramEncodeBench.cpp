// Encoding BAM records to CRAM 3.0 on one thread with the default options, written to
// HX_BENCH_CRAM_OUT (/dev/null without it). HX_BENCH_BAM and HX_BENCH_BAM_REF name the input
// and its reference (cram-encode.sh runs it against `samtools view -C`); SIM001.bam and its
// reference otherwise.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "readdata/bam/BamHeader.h"
#include "readdata/bam/BamImpl.h"
#include "readdata/cram/CramEncode.h"
#include "readdata/cram/CramFile.h"
#include "readdata/cram/CramRef.h"
#include "readdata/fasta/FAHandle.h"

namespace {

// Uses the environment variable's path if it is set. Otherwise it cuts __FILE__ at its last
// "/bench/" and looks for the file under tests/data/sim.
std::string dataFile(const char* env, const char* fallback) {
    if (const char* v = getenv(env)) return v;
    std::string here = __FILE__;
    return here.substr(0, here.rfind("/bench/")) + "/tests/data/sim/" + fallback;
}

struct Input {
    std::string header;
    std::vector<BamRecordPtr> records;
    int64_t bases = 0;
};

const Input& input() {
    // Loads the whole BAM once, on first call, so that the timed loop only encodes records that
    // are already in memory.
    static Input in = [] {
        Input r;
        BAMImpl bam(dataFile("HX_BENCH_BAM", "SIM001.bam"));
        bam.open("r");
        if (bam.readHeader() < 0) abort();
        r.header.assign(bam.getHeader()->text, bam.getHeader()->l_text);
        for (;;) {
            BamRecord* b = nullptr;
            int64_t n = bam.readRecord(&b);
            // A negative count is an error and aborts; zero ends the loop. Either way the buffer
            // from this last call holds no kept record and is freed.
            if (n <= 0) {
                bam_free(b);
                if (n < 0) abort();
                break;
            }
            r.bases += b->l_qseq;
            r.records.emplace_back(b);
        }
        bam.close();
        return r;
    }();
    return in;
}

void BM_CramEncode(benchmark::State& state) {
    const Input& in = input();
    static FAHandle fa(dataFile("HX_BENCH_BAM_REF", "ref.fa"));
    CramRef* cache = CramRef::getForReference(&fa);
    for (auto _ : state) {
        const char* out = getenv("HX_BENCH_CRAM_OUT");
        // Each iteration opens a fresh output, so the header and all records are written again
        // every time; without HX_BENCH_CRAM_OUT the bytes go to /dev/null.
        cram_fd* fd = cram_open(out ? out : "/dev/null", "wc");
        if (!fd) abort();
        cram_set_header_refs(fd, sam_hdr_parse(in.header.c_str(), in.header.size()));
        // Every iteration reads reference sequence through the same cache, which is built once
        // from fa.
        fd->refs->source = cache;
        if (cram_write_SAM_hdr(fd, fd->header) < 0) abort();
        for (const BamRecordPtr& b : in.records)
            if (cram_put_bam_seq(fd, b.get()) < 0) abort();
        // Closing happens inside the loop, so whatever it still writes is part of the measured
        // time.
        if (cram_close(fd) < 0) abort();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.records.size()));
    // The byte rate counts read bases, summed from l_qseq at load time, not bytes written to the
    // file.
    state.SetBytesProcessed(int64_t(state.iterations()) * in.bases);
}
BENCHMARK(BM_CramEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
