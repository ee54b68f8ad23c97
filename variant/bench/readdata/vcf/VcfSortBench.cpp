// The external VCF sort of a large shuffled VCF, by thread count and output kind.
// VCFSORT_BENCH_LINES sets the number of data lines (default 1000000); VCFSORT_BENCH_DIR keeps
// the input and the outputs there (default: a scratch directory removed at exit), so that
// `bcftools sort` can be timed on the very same input and its output compared:
//     time bcftools sort -T $DIR -o $DIR/theirs.vcf $DIR/shuffled.vcf
//     cmp <(grep -v '^#' $DIR/sorted_8.vcf) <(grep -v '^#' $DIR/theirs.vcf)
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/ThreadCoop.h"
#include "readdata/interval/Contig.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfSorter.h"

namespace {

struct Input {
    std::string dir;
    std::string path;
    bool keep = false;
    std::vector<std::string> names;
    std::vector<Contig> contigs;
    int64_t lines = 0;
    int64_t bytes = 0;
};

// A human-like contig list; lines fall on contigs in proportion to their length, at unique
// positions, in random order.
const Input& input() {
    // Built once, on the first call, and shared by every benchmark case, so the shuffled file is
    // written a single time per process.
    static const Input data = [] {
        Input in;
        const char* dir = getenv("VCFSORT_BENCH_DIR");
        // A nonempty VCFSORT_BENCH_DIR is used as it is and kept. Otherwise mkdtemp replaces the
        // XXXXXX in pattern in place, so pattern becomes the new directory's name. Nothing can run
        // without a directory, so failure aborts.
        if (dir && *dir) {
            in.dir = dir;
            in.keep = true;
        } else {
            const char* tmp = getenv("TMPDIR");
            std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vcfsort_XXXXXX";
            if (!mkdtemp(pattern.data())) abort();
            in.dir = pattern;
        }
        in.path = in.dir + "/shuffled.vcf";
        const char* n = getenv("VCFSORT_BENCH_LINES");
        // When the variable is unset, the count is one million lines. Text that atoll cannot read
        // gives 0.
        in.lines = n ? atoll(n) : 1000000;
        const uint32_t lengths[] = {248956422, 242193529, 198295559, 190214555, 181538259,
                                    170805979, 159345973, 145138636, 138394717, 133797422,
                                    135086622, 133275309, 114364328, 107043718, 101991189,
                                    90338345,  83257441,  80373285,  58617616,  64444167,
                                    46709983,  50818468,  156040895, 57227415,  16569};
        // The 25 names line up with lengths: indexes 0 to 21 are chr1 to chr22, then chrX, chrY
        // and chrM.
        for (int i = 0; i < 25; ++i) {
            in.names.push_back(i < 22    ? "chr" + std::to_string(i + 1)
                               : i == 22 ? "chrX"
                               : i == 23 ? "chrY"
                                         : "chrM");
        }
        for (int i = 0; i < 25; ++i) in.contigs.push_back({in.names[i].c_str(), 0, lengths[i]});
        // The header declares each contig with its length, then the INFO and FORMAT keys that the
        // data lines use, then the column line for one sample.
        std::string header = "##fileformat=VCFv4.2\n";
        for (const Contig& c : in.contigs) {
            header += "##contig=<ID=" + std::string(c.name) +
                      ",length=" + std::to_string(c.length) + ">\n";
        }
        header +=
            "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
            "##INFO=<ID=MQ,Number=1,Type=Float,Description=\"Mapping quality\">\n"
            "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
            "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">\n"
            "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
            "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype quality\">\n"
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";
        // Positions: a stride walk per contig, so that they are unique, then shuffled.
        std::mt19937_64 rng(11);
        uint64_t total = 0;
        for (const Contig& c : in.contigs) total += c.length;
        struct Site {
            uint32_t contig, pos;
        };
        std::vector<Site> sites;
        sites.reserve(size_t(in.lines));
        for (uint32_t c = 0; c < 25; ++c) {
            // Each contig's share is its fraction of the total length, truncated. The product
            // needs 64 bits: 1000000 lines times 248956422 is about 2.5e14. Truncation drops a few
            // lines over the first 24 contigs, so the last contig takes whatever is left, and
            // sites.size() ends equal to lines.
            uint64_t count = uint64_t(in.lines) * in.contigs[c].length / total;
            if (c == 24) count = uint64_t(in.lines) - sites.size();
            // With stride = length / (count + 1), line k lands in window [k*stride, (k+1)*stride).
            // The windows don't overlap, so positions are unique, and the +1 makes them 1-based.
            // For example, length 16569 and count 5 give stride 2761, so k = 2 lands in
            // 5523..8283. The max keeps stride at 1 or more, and % length keeps a position within
            // its contig.
            uint32_t stride = std::max<uint32_t>(1, uint32_t(in.contigs[c].length / (count + 1)));
            for (uint64_t k = 0; k < count; ++k)
                sites.push_back(
                    {c, uint32_t(1 + (k * stride + rng() % stride) % in.contigs[c].length)});
        }
        // The shuffle uses the same seeded engine, so the file's content depends only on the line
        // count.
        std::shuffle(sites.begin(), sites.end(), rng);
        FILE* out = fopen(in.path.c_str(), "w");
        if (!out) abort();
        fputs(header.c_str(), out);
        const char* bases = "ACGT";
        for (const Site& s : sites) {
            // DP is 5..64 and the alt depth ad is 0..DP. AD is written as DP-ad,ad, so its two
            // values add up to DP.
            int dp = 5 + int(rng() % 60), ad = int(rng() % uint64_t(dp + 1));
            // Counts the characters of data lines only, not the header. The total feeds
            // SetBytesProcessed.
            in.bytes +=
                fprintf(out,
                        "%s\t%u\t.\t%c\t%c\t%u.%u\tPASS\tDP=%d;MQ=%u\tGT:AD:DP:GQ\t"
                        "0/1:%d,%d:%d:%u\n",
                        in.contigs[s.contig].name, s.pos, bases[rng() % 4], bases[rng() % 4],
                        unsigned(rng() % 3000), unsigned(1 + rng() % 9), dp,
                        unsigned(20 + rng() % 41), dp - ad, ad, dp, unsigned(rng() % 100));
        }
        fclose(out);
        return in;
    }();
    return data;
}

// A function-local static of BM_SortVcfText, so its destructor runs at exit. It removes the
// scratch directory unless the user asked to keep it.
struct Cleanup {
    ~Cleanup() {
        if (!input().keep) system(("rm -rf '" + input().dir + "'").c_str());
    }
};

void BM_SortVcfText(benchmark::State& state) {
    const Input& in = input();
    // Constructed after input() has finished building data, so it is destroyed before data. That
    // is why input() can still be used inside its destructor.
    static Cleanup cleanup;
    const int threads = int(state.range(0));
    const bool gz = state.range(1) != 0;
    // Each argument pair gets its own file: threads 8 with gz 0 writes sorted_8.vcf, the file the
    // header's cmp example reads.
    std::string out = in.dir + "/sorted_" + std::to_string(threads) + (gz ? ".vcf.gz" : ".vcf");
    std::string temp = in.dir + "/tmp";
    // The result is ignored, so a directory left by an earlier case, or a kept directory, is
    // reused.
    mkdir(temp.c_str(), 0700);
    for (auto _ : state) {
        // A fresh pool is built each iteration: workers are added, the sort runs, then the pool
        // joins. With threads 0, no pool is passed at all.
        thread_coop pool;
        for (int i = 0; i < threads; ++i) pool.addWorker(nullptr);
        sortVcfTextFile("sort", in.contigs, {in.path}, out, temp, nullptr,
                        threads > 0 ? &pool : nullptr);
        pool.join();
    }
    // kIsRate divides by elapsed time. With one iteration, this is lines per second of one
    // wall-clock sort, pool setup included.
    state.counters["lines/s"] = benchmark::Counter(double(in.lines) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.SetBytesProcessed(in.bytes * int64_t(state.iterations()));
}
// Six cases: threads 0, 4 and 8, each with plain and gzip output. Real time is used because the
// work runs on worker threads, not only the main thread.
BENCHMARK(BM_SortVcfText)
    ->ArgsProduct({{0, 4, 8}, {0, 1}})
    ->ArgNames({"threads", "gz"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
