// Reference reads: random short fetches (the callers' look-ups around reads and variants) and
// windows read one after the other (a walker moving along a contig).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "readdata/fasta/FAHandle.h"
#include "readdata/io/IOHandle.h"

namespace {

constexpr uint32_t kContigLength = 20 * 1000 * 1000;
constexpr int kContigs = 3;
constexpr uint32_t kLineBases = 60;

// A 60 Mbp FASTA file (three contigs, 60 bases a line) and its index, made once per run.
class RefFile {
public:
    RefFile() {
        const char* tmp = getenv("TMPDIR");
        path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/hx_bench_ref_XXXXXX";
        int fd = mkstemp(path_.data());
        if (fd < 0) abort();
        close(fd);
        auto out = IOHandle::open(path_, "w");
        FaiTable table;
        std::mt19937 rng(1);
        uint64_t offset = 0;
        std::string line;
        for (int c = 0; c < kContigs; ++c) {
            std::string name = "chr" + std::to_string(c + 1);
            std::string header = ">" + name + " synthetic\n";
            out->write(header.data(), header.size());
            offset += header.size();
            table.entries[name] = FaiEntry{c, kContigLength, kLineBases, kLineBases + 1, offset};
            table.names.push_back(name);
            for (uint32_t done = 0; done < kContigLength; done += kLineBases) {
                line.clear();
                for (uint32_t i = 0; i < kLineBases && done + i < kContigLength; ++i) {
                    line += "ACGTacgtN"[rng() % 9];
                }
                line += '\n';
                out->write(line.data(), line.size());
                offset += line.size();
            }
        }
        if (out->close() != 0) abort();
        FAHandle::writeIndex(table, path_ + ".fai");
    }
    ~RefFile() {
        unlink(path_.c_str());
        unlink((path_ + ".fai").c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const RefFile& refFile() {
    static RefFile file;
    return file;
}

// Random 300-base fetches anywhere in the genome; arg 1 reads through a memory mapping.
void BM_FetchRandom300(benchmark::State& state) {
    std::string scheme = state.range(0) ? "mmap://" : "";
    FAHandle fa(scheme + refFile().path());
    std::mt19937 rng(7);
    std::vector<std::pair<const char*, uint32_t>> starts(1 << 16);
    const char* names[kContigs] = {"chr1", "chr2", "chr3"};
    for (auto& s : starts) s = {names[rng() % kContigs], uint32_t(rng() % kContigLength)};
    char buf[300];
    size_t i = 0;
    for (auto _ : state) {
        const auto& [name, start] = starts[i++ & (starts.size() - 1)];
        if (fa.fetch(name, start, start + 300, buf) < 0) {
            state.SkipWithError("fetch failed");
            return;
        }
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FetchRandom300)->Arg(0)->Arg(1);

// A whole contig in consecutive windows of the given size: reads on without seeking.
void BM_FetchSequential(benchmark::State& state) {
    FAHandle fa(refFile().path());
    const uint32_t window = uint32_t(state.range(0));
    std::vector<char> buf(window);
    uint32_t pos = 0;
    for (auto _ : state) {
        if (pos >= kContigLength) pos = 0;
        if (fa.fetch("chr2", pos, pos + window, buf.data()) < 0) {
            state.SkipWithError("fetch failed");
            return;
        }
        benchmark::DoNotOptimize(buf.data());
        pos += window;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * window);
}
BENCHMARK(BM_FetchSequential)->Arg(1000)->Arg(100000);

}  // namespace
