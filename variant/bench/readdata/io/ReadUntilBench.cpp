// Line reading through the buffered handles: the inner loop of every text reader.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "readdata/io/IOHandle.h"

namespace {

// About 100 MB of VCF-like lines in a temporary file, made once per run.
class LineFile {
public:
    // mkstemp reserves a unique name, and its descriptor is closed because IOHandle reopens the
    // path for writing. Lines are added until at least 100,000,000 bytes are written, so the file
    // ends up slightly larger.
    LineFile() {
        const char* tmp = getenv("TMPDIR");
        path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/hx_bench_lines_XXXXXX";
        int fd = mkstemp(path_.data());
        if (fd < 0) abort();
        close(fd);
        auto out = IOHandle::open(path_, "w");
        std::string line;
        for (int64_t i = 0; bytes_ < 100 * 1000 * 1000; ++i) {
            // One line in five (i % 5 == 0) carries the shorter GT-only sample, so line lengths
            // vary. Positions rise by 13 per line, and DP cycles from 0 to 96.
            line = "chr1\t" + std::to_string(1000 + i * 13) +
                   "\t.\tA\tG\t50\tPASS\tDP=" + std::to_string(i % 97) +
                   (i % 5 ? "\tGT:AD:DP\t0/1:12,9:21\n" : "\tGT\t1/1\n");
            out->write(line.data(), line.size());
            bytes_ += int64_t(line.size());
        }
        if (out->close() != 0) abort();
    }
    ~LineFile() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }
    int64_t bytes() const { return bytes_; }

private:
    std::string path_;
    int64_t bytes_ = 0;
};

const LineFile& lineFile() {
    static LineFile file;
    return file;
}

void readLines(benchmark::State& state, const char* scheme) {
    const LineFile& file = lineFile();
    char line[4096];
    for (auto _ : state) {
        auto h = IOHandle::open(scheme + file.path(), "r");
        if (!h) {
            state.SkipWithError("cannot open the line file");
            return;
        }
        int64_t lines = 0;
        while (h->read_until(line, sizeof line - 1, '\n') > 0) ++lines;
        benchmark::DoNotOptimize(lines);
    }
    // Each iteration reads the whole file once, so the bytes processed are the iteration count
    // times the file's size.
    state.SetBytesProcessed(state.iterations() * file.bytes());
}

void BM_ReadUntilPosix(benchmark::State& state) { readLines(state, ""); }
void BM_ReadUntilMemmap(benchmark::State& state) { readLines(state, "mmap://"); }

BENCHMARK(BM_ReadUntilPosix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadUntilMemmap)->Unit(benchmark::kMillisecond);

}  // namespace
