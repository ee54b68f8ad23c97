// BGZF decompression per codec on one thread, and compression with and without the pool.
// BGZF_BENCH_FILE names a BGZF file to decompress instead of the generated one. The input is
// made before any timing. The "vs_bgzip" counters pair every iteration with bgzip on the same
// data, run right after it (outside its time): `bgzip -dc` of the same file for
// decompression, `bgzip -c` of the same text with as many threads for compression; above 1,
// ours is the faster.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// A temporary file, removed at exit.
std::string temporaryPath() {
    const char* tmp = getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/hx_bench_bgzf_XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) abort();
    close(fd);
    return path;
}

// The generated text compressed with bgzip's default level, and as plain text for bgzip to
// compress, in temporary files.
class BenchFiles {
public:
    BenchFiles() {
        const std::string& t = text();
        plain_ = temporaryPath();
        {
            auto out = IOHandle::open(plain_, "w");
            if (!out || out->write(t.data(), t.size()) != int64_t(t.size()) || out->close() != 0)
                abort();
        }
        if (const char* given = getenv("BGZF_BENCH_FILE")) {
            compressed_ = given;
        } else {
            compressed_ = temporaryPath();
            ownedCompressed_ = true;
            BGZFHandle out(IOHandle::open(compressed_, "w"), -1);
            if (out.write(t.data(), t.size()) != int64_t(t.size()) || out.close() != 0) abort();
        }
        haveBgzip_ = system("command -v bgzip > /dev/null") == 0;
    }
    ~BenchFiles() {
        unlink(plain_.c_str());
        if (ownedCompressed_) unlink(compressed_.c_str());
    }
    const std::string& compressed() const { return compressed_; }
    const std::string& plain() const { return plain_; }

    // Seconds bgzip takes for the arguments and file, output to /dev/null; 0 without bgzip
    // or when it fails.
    double bgzipSeconds(const std::string& arguments, const std::string& path) const {
        if (!haveBgzip_) return 0;
        auto start = std::chrono::steady_clock::now();
        std::string command = "bgzip " + arguments + " '" + path + "' > /dev/null";
        if (system(command.c_str()) != 0) return 0;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    std::string compressed_;
    std::string plain_;
    bool ownedCompressed_ = false;
    bool haveBgzip_ = false;
};

const BenchFiles& benchFiles() {
    static BenchFiles files;
    return files;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sums of our seconds and bgzip's over the iterations, for the vs_bgzip counter.
struct PeerTimes {
    double ours = 0;
    double peer = 0;
    bool peerRan = true;

    // Ends the iteration begun at `start`, then runs the peer (its seconds) untimed.
    template <typename Peer>
    void add(benchmark::State& state, std::chrono::steady_clock::time_point start, Peer runPeer) {
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        ours += seconds;
        const double peerSeconds = runPeer();
        peerRan = peerRan && peerSeconds > 0;
        peer += peerSeconds;
    }
    void report(benchmark::State& state) const {
        if (peerRan && ours > 0) state.counters["vs_bgzip"] = peer / ours;
    }
};

void BM_BgzfDecompress(benchmark::State& state) {
    const auto codec = BgzfCodec(state.range(0));
    state.SetLabel(bgzfCodecName(codec));
    std::vector<char> buf(1 << 16);
    const BenchFiles& files = benchFiles();
    int64_t bytes = 0;
    PeerTimes times;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        BGZFHandle in(IOHandle::open(files.compressed(), "r"), -1, codec);
        int64_t n, total = 0;
        while ((n = in.read(buf.data(), buf.size())) > 0) total += n;
        if (n < 0) {
            state.SkipWithError(in.errorText());
            return;
        }
        bytes += total;
        times.add(state, start, [&] { return files.bgzipSeconds("-dc", files.compressed()); });
    }
    state.SetBytesProcessed(bytes);
    times.report(state);
}

// Reading through peek without a copy, with the next blocks inflated on a helper thread
// (argument 1) or not (0): the reader's side of the VCF scan.
void BM_BgzfPeekReadAhead(benchmark::State& state) {
    const BenchFiles& files = benchFiles();
    int64_t bytes = 0;
    PeerTimes times;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        BGZFHandle in(IOHandle::open(files.compressed(), "r"), -1);
        if (state.range(0) && in.setReadAhead(true) != 0) {
            state.SkipWithError("no read-ahead");
            return;
        }
        const char* data = nullptr;
        int64_t n, total = 0;
        while ((n = in.peek(data)) > 0) {
            benchmark::DoNotOptimize(data);
            in.consume(size_t(n));
            total += n;
        }
        if (n < 0) {
            state.SkipWithError(in.errorText());
            return;
        }
        bytes += total;
        times.add(state, start, [&] { return files.bgzipSeconds("-dc", files.compressed()); });
    }
    state.SetBytesProcessed(bytes);
    times.report(state);
}

// Arguments: codec, pool workers (0: compressed on the writing thread).
void BM_BgzfCompress(benchmark::State& state) {
    const auto codec = BgzfCodec(state.range(0));
    const int workers = int(state.range(1));
    state.SetLabel(bgzfCodecName(codec));
    const std::string& t = text();
    const BenchFiles& files = benchFiles();
    const std::string peerArguments = "-c -@ " + std::to_string(std::max(workers, 1));
    thread_coop pool;
    for (int i = 0; i < workers; ++i) pool.addWorker(nullptr);
    PeerTimes times;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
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
        times.add(state, start, [&] { return files.bgzipSeconds(peerArguments, files.plain()); });
    }
    pool.join();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
    times.report(state);
}

}  // namespace

BENCHMARK(BM_BgzfDecompress)
    ->Arg(int(BgzfCodec::kZlib))
    ->Arg(int(BgzfCodec::kLibdeflate))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BgzfPeekReadAhead)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BgzfCompress)
    ->ArgsProduct({{int(BgzfCodec::kZlib), int(BgzfCodec::kLibdeflate)}, {0, 1, 2, 4}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
