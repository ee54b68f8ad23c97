// A whole-file scan through the block-cached reader in adjacent windows, as an engine walks
// its contigs: 1.5 million records (about 230 MB of text) written once as BGZF with a ".tbi"
// and as plain text with an ".idx". The "vs_bgzip" counter is the time `bgzip -dc` takes to
// merely decompress the same .vcf.gz to /dev/null divided by the scan's time, both timed in
// every iteration one after the other (so that both see the same machine load): above 1, the
// scan (decompression, line cutting and window handling) is the faster. Pin the process with
// taskset to compare on given cores; bgzip runs on the same ones.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "readdata/io/IOHandle.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

constexpr int kRecordsPerContig = 500000;
const char* const kContigs[] = {"chr1", "chr2", "chr3"};
constexpr uint32_t kContigLength = 60000000;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class ScanFiles {
public:
    ScanFiles() {
        const char* tmp = getenv("TMPDIR");
        dir_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/hx_bench_vcfcache_XXXXXX";
        if (!mkdtemp(dir_.data())) abort();
        write(gz());
        write(plain());
        haveBgzip_ = system("command -v bgzip > /dev/null") == 0;
    }
    ~ScanFiles() {
        if (system(("rm -rf '" + dir_ + "'").c_str()) != 0) {
        }
    }

    std::string gz() const { return dir_ + "/scan.vcf.gz"; }
    std::string plain() const { return dir_ + "/scan.vcf"; }
    int64_t bytes() const { return bytes_; }
    // Decompression alone by bgzip: its seconds, 0 without bgzip or when it fails.
    double bgzipSeconds() const {
        if (!haveBgzip_) return 0;
        auto start = std::chrono::steady_clock::now();
        if (system(("bgzip -dc '" + gz() + "' > /dev/null").c_str()) != 0) return 0;
        return secondsSince(start);
    }

private:
    void write(const std::string& path) {
        std::string text = "##fileformat=VCFv4.2\n";
        for (const char* c : kContigs)
            text += "##contig=<ID=" + std::string(c) + ",length=" + std::to_string(kContigLength) +
                    ">\n";
        text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tNA12878\n";
        VCFHeader header;
        MemoryIOHandle in(text.data(), text.size());
        if (!header.read(in)) abort();
        VCFWriter writer("bench");
        writer.open(path);
        writer.writeHeader(header);
        std::mt19937 twister(3);
        auto rng = [&twister] { return uint32_t(twister()); };
        char line[512];
        bytes_ = int64_t(text.size());
        for (const char* contig : kContigs) {
            writer.beginContig(contig);
            uint32_t pos = 0;
            for (int i = 0; i < kRecordsPerContig; ++i) {
                pos += 1 + rng() % 200;
                bool deletion = rng() % 10 == 0;
                const char* ref = deletion ? "ACGTTG" : "A";
                uint32_t dp = 10 + rng() % 50, ad = rng() % dp;
                int n =
                    snprintf(line, sizeof line,
                             "%s\t%u\trs%u\t%s\tG\t%u.%u\tPASS\tAC=1;AF=0.500;AN=2;DP=%u;"
                             "FS=%u.%03u;MQ=60.00;QD=%u.%02u;SOR=0.%03u\tGT:AD:DP:GQ:PL\t"
                             "0/1:%u,%u:%u:%u:%u,0,%u\n",
                             contig, pos + 1, rng() % 100000000, ref, rng() % 3000, rng() % 100, dp,
                             rng() % 10, rng() % 1000, rng() % 40, rng() % 100, rng() % 1000, ad,
                             dp - ad, dp, rng() % 99, rng() % 2000, rng() % 2000);
                writer.output()->write(line, size_t(n));
                writer.indexRecord(int32_t(pos), int32_t(pos + (deletion ? 6 : 1)));
                bytes_ += n;
            }
            VCFWriter::Result result;
            writer.endContig(result);
            writer.index()->addContigIndex(std::move(result.ci));
        }
        writer.close();
    }

    std::string dir_;
    int64_t bytes_ = 0;
    bool haveBgzip_ = false;
};

ScanFiles& files() {
    static ScanFiles f;
    return f;
}

// With `paired`, bgzip decompresses the .vcf.gz after every scan, outside the scan's time.
void scan(benchmark::State& state, const std::string& path, bool paired) {
    const uint32_t window = uint32_t(state.range(0));
    std::vector<const VCFEvent*> events;
    uint64_t found = 0;
    double scanSeconds = 0, peerSeconds = 0;
    bool peerRan = paired;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        VCFCache cache(path, GenomeIndex::Param{});
        for (const char* contig : kContigs) {
            cache.setContig(contig);
            for (uint32_t beg = 0; beg < kContigLength; beg += window) {
                cache.fetch(beg, beg + window);
                events.clear();
                cache.getEvents(beg, beg + window, events);
                found += events.size();
            }
        }
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        scanSeconds += seconds;
        if (peerRan) {
            const double peer = files().bgzipSeconds();
            peerRan = peer > 0;
            peerSeconds += peer;
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * int64_t(std::size(kContigs)) * kRecordsPerContig);
    state.SetBytesProcessed(state.iterations() * files().bytes());
    if (peerRan) state.counters["vs_bgzip"] = peerSeconds / scanSeconds;
}

void BM_VCFCacheScanBgzf(benchmark::State& state) { scan(state, files().gz(), true); }
void BM_VCFCacheScanPlain(benchmark::State& state) { scan(state, files().plain(), false); }
BENCHMARK(BM_VCFCacheScanBgzf)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VCFCacheScanPlain)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
