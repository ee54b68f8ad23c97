// BGZF decompression per codec on one thread, and compression with and without the pool.
// BGZF_BENCH_FILE names a BGZF file to decompress instead of the generated one (to compare
// with `bgzip -d` on the very same file).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/ThreadCoop.h"
#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/io/IOHandle.h"

namespace {

// About 128 MB of VCF-like text: varied numbers, so that it compresses about as well as
// real records.
const std::string& text() {
    static const std::string data = [] {
        std::string s;
        s.reserve(130u << 20);
        std::mt19937 rng(7);
        const char* bases = "ACGT";
        char line[256];
        int64_t pos = 10000;
        while (s.size() < (128u << 20)) {
            pos += 1 + rng() % 300;
            int dp = 5 + int(rng() % 60), ad = int(rng() % (dp + 1));
            int n = snprintf(line, sizeof line,
                             "chr%u\t%lld\t.\t%c\t%c\t%u.%02u\tPASS\tDP=%d;MQ=%u\tGT:AD:DP:GQ\t"
                             "0/1:%d,%d:%d:%u\n",
                             1 + unsigned(pos >> 27), (long long)pos, bases[rng() % 4],
                             bases[rng() % 4], unsigned(rng() % 3000), unsigned(rng() % 100), dp,
                             unsigned(20 + rng() % 41), dp - ad, ad, dp, unsigned(rng() % 100));
            s.append(line, size_t(n));
        }
        return s;
    }();
    return data;
}

// Swallows everything written to it.
class NullOutput : public IOHandle {
public:
    NullOutput() : IOHandle(true) {}
    std::unique_ptr<IOHandle> clone() override { return nullptr; }
    std::unique_ptr<IOHandle> openNew(const std::string&, const char*) override { return nullptr; }
    int close() override { return 0; }
    int64_t read(void*, size_t) override { return -1; }
    int64_t write(const void*, size_t count) override {
        written_ += int64_t(count);
        return int64_t(count);
    }
    int64_t seek(int64_t offset, int whence) override {
        return offset == 0 && whence == SEEK_CUR ? written_ : -1;
    }
    int64_t read_until(void*, size_t, int) override { return -1; }
    int flush() override { return 0; }

private:
    int64_t written_ = 0;
};

// The generated text compressed with bgzip's default level, in a temporary file.
class CompressedFile {
public:
    CompressedFile() {
        if (const char* given = getenv("BGZF_BENCH_FILE")) {
            path_ = given;
            return;
        }
        const char* tmp = getenv("TMPDIR");
        path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/hx_bench_bgzf_XXXXXX";
        int fd = mkstemp(path_.data());
        if (fd < 0) abort();
        close(fd);
        owned_ = true;
        BGZFHandle out(IOHandle::open(path_, "w"), -1);
        const std::string& t = text();
        if (out.write(t.data(), t.size()) != int64_t(t.size()) || out.close() != 0) abort();
    }
    ~CompressedFile() {
        if (owned_) unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool owned_ = false;
};

const CompressedFile& compressedFile() {
    static CompressedFile file;
    return file;
}

void BM_BgzfDecompress(benchmark::State& state) {
    const auto codec = BgzfCodec(state.range(0));
    state.SetLabel(bgzfCodecName(codec));
    std::vector<char> buf(1 << 16);
    int64_t bytes = 0;
    for (auto _ : state) {
        BGZFHandle in(IOHandle::open(compressedFile().path(), "r"), -1, codec);
        int64_t n, total = 0;
        while ((n = in.read(buf.data(), buf.size())) > 0) total += n;
        if (n < 0) {
            state.SkipWithError(in.errorText());
            return;
        }
        bytes += total;
    }
    state.SetBytesProcessed(bytes);
}

// Arguments: codec, pool workers (0: compressed on the writing thread).
void BM_BgzfCompress(benchmark::State& state) {
    const auto codec = BgzfCodec(state.range(0));
    const int workers = int(state.range(1));
    state.SetLabel(bgzfCodecName(codec));
    const std::string& t = text();
    thread_coop pool;
    for (int i = 0; i < workers; ++i) pool.addWorker(nullptr);
    for (auto _ : state) {
        BGZFHandle out(std::make_unique<NullOutput>(), -1, codec);
        if (workers > 0) out.startAsync(&pool, nullptr, nullptr, nullptr);
        // Record-sized writes, as the writers make them.
        for (size_t at = 0; at < t.size(); at += 4096) {
            out.write(t.data() + at, std::min<size_t>(4096, t.size() - at));
        }
        if (out.close() != 0) {
            state.SkipWithError(out.errorText());
            break;
        }
    }
    pool.join();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}

}  // namespace

BENCHMARK(BM_BgzfDecompress)
    ->Arg(int(BgzfCodec::kZlib))
    ->Arg(int(BgzfCodec::kLibdeflate))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BgzfCompress)
    ->ArgsProduct({{int(BgzfCodec::kZlib), int(BgzfCodec::kLibdeflate)}, {0, 1, 2, 4}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
