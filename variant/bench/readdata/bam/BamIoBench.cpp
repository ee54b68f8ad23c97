// BAM throughput: sequential decode of a file, writing records with pooled compression, and
// joining part files at the speed of a plain copy. The samtools side of a comparison is
// timed outside: HX_BENCH_KEEP=1 keeps the synthetic input (its path is printed) for
// `samtools view -c -@0` and `samtools view -b -@2`; HX_BENCH_BAM names another input.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/ThreadCoop.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/bam/BamRecordOps.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/bam/ParallelBamWriter.h"

namespace {

// 300,000 reads, split evenly over the two contigs.
constexpr int kReads = 300000;
constexpr int kParts = 8;

// Lets a unique_ptr release records with bam_free.
struct FreeRecord {
    void operator()(BamRecord* b) const { bam_free(b); }
};
using RecordPtr = std::unique_ptr<BamRecord, FreeRecord>;

// Uses TMPDIR when set and not empty, otherwise /tmp.
std::string tempBase() {
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp");
}

// Paired 150-base reads over two contigs with binned qualities and the usual tags, sorted.
class BenchReads {
public:
    // The header text and the target arrays both describe the same two contigs of 200,000,000
    // bases.
    BenchReads() {
        static const char text[] =
            "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chrA\tLN:200000000\n"
            "@SQ\tSN:chrB\tLN:200000000\n@RG\tID:grp1\tSM:bench\n";
        header_ = bam_header_alloc();
        // The length excludes the array's terminating NUL.
        header_->l_text = sizeof text - 1;
        header_->text = strdup(text);
        header_->n_targets = 2;
        header_->target_name = static_cast<char**>(calloc(2, sizeof(char*)));
        header_->target_len = static_cast<uint32_t*>(calloc(2, sizeof(uint32_t)));
        for (int i = 0; i < 2; ++i) {
            header_->target_name[i] = strdup(i ? "chrB" : "chrA");
            header_->target_len[i] = 200000000;
        }
        std::mt19937 rng(7);
        std::string seq(150, 'A');
        std::vector<uint8_t> qual(150);
        // Five of the eight entries are 37, so a uniform pick gives 37 for five reads' bases in
        // eight.
        const uint8_t bins[] = {2, 12, 23, 37, 37, 37, 37, 37};
        // Length 150 shifted past the four operation bits, with operation 0, M.
        uint32_t cigar = 150u << 4;  // 150M
        std::vector<uint8_t> aux;
        int32_t pos = 10000;
        for (int i = 0; i < kReads; ++i) {
            int tid = i < kReads / 2 ? 0 : 1;
            // chrB restarts at position 10000, and each read moves 0 to 59 bases on, so each
            // contig's reads stay in order.
            if (i == kReads / 2) pos = 10000;
            pos += int32_t(rng() % 60);
            for (char& c : seq) c = "ACGT"[rng() % 4];
            for (uint8_t& q : qual) q = bins[rng() % 8];
            aux.clear();
            // Appends a tag as its two letters and type character followed by the value's raw
            // bytes. 'i' values take 4 bytes, and 'Z' strings include their NUL, so "150" takes 4
            // bytes and "grp1" takes 5.
            auto tag = [&](const char* t, char type, const void* v, size_t n) {
                aux.insert(aux.end(), {uint8_t(t[0]), uint8_t(t[1]), uint8_t(type)});
                aux.insert(aux.end(), static_cast<const uint8_t*>(v),
                           static_cast<const uint8_t*>(v) + n);
            };
            // AS drops 5 per mismatch: an NM of 2 gives 140.
            int32_t nm = int32_t(rng() % 3), as = 150 - 5 * nm;
            tag("NM", 'i', &nm, 4);
            tag("AS", 'i', &as, 4);
            tag("MD", 'Z', "150", 4);
            tag("RG", 'Z', "grp1", 5);
            // Neighbouring reads i and i+1 (for even i) share the i/2 part of the name.
            std::string name =
                "bench:1:" + std::to_string(i / 2) + ":" + std::to_string(rng() % 30000);
            RecordPtr b(bam_alloc());
            // Even reads get flag 99 and template length 350, odd reads get flag 147 and -350, and
            // each read's mate lies on the same contig at pos + 200.
            bam_set_fields(b.get(), name.c_str(), int(name.size()), i % 2 ? 147 : 99, tid, pos,
                           pos + 150, 60, 1, reinterpret_cast<const BamCigarWord*>(&cigar), tid,
                           pos + 200, i % 2 ? -350 : 350, 150, seq.c_str(), qual.data(),
                           int32_t(aux.size()), aux.data());
            b->end = pos + 150;
            reads_.push_back(std::move(b));
        }
    }
    ~BenchReads() { bam_header_destroy(header_); }

    BamHeader* header() const { return header_; }
    const std::vector<RecordPtr>& reads() const { return reads_; }

private:
    BamHeader* header_;
    std::vector<RecordPtr> reads_;
};

const BenchReads& benchReads() {
    static BenchReads reads;
    return reads;
}

// threads of 0 writes on the calling thread. Otherwise compression runs on a pool of that many
// workers, and done() must finish before the pool is joined.
void writeBam(const std::string& path, size_t from, size_t to, bool header, int threads,
              const WriterOptions& options = {}) {
    thread_coop pool;
    for (int i = 0; i < threads; ++i) pool.addWorker([](int) {});
    BamWriter w(path, options);
    w.open(nullptr, header ? benchReads().header() : nullptr, header, true);
    if (threads) w.startAsync(&pool);
    for (size_t i = from; i < to; ++i) {
        if (w.write(benchReads().reads()[i].get()) != 0) abort();
    }
    if (w.done() != 0) abort();
    pool.join();
}

// The file decoded by the decode benchmark.
class InputFile {
public:
    InputFile() {
        const char* given = getenv("HX_BENCH_BAM");
        if (given && *given) {
            path_ = given;
            return;
        }
        path_ = tempBase() + "/hx_bench_input.bam";
        // The file is removed at exit unless HX_BENCH_KEEP is set. A path from HX_BENCH_BAM
        // returns above and is never removed.
        owned_ = getenv("HX_BENCH_KEEP") == nullptr;
        writeBam(path_, 0, benchReads().reads().size(), true, 4);
        fprintf(stderr, "input: %s\n", path_.c_str());
    }
    ~InputFile() {
        if (owned_) {
            unlink(path_.c_str());
            unlink((path_ + ".bai").c_str());
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool owned_ = false;
};

const InputFile& inputFile() {
    static InputFile file;
    return file;
}

// Each iteration reopens the file and decodes it to the end into one reused record. readRecord's
// result counts as bytes while above 0, 0 ends the loop, and a negative value aborts.
void BM_BamDecode(benchmark::State& state) {
    const std::string& path = inputFile().path();
    RecordPtr holder(bam_alloc());
    int64_t records = 0, bytes = 0;
    for (auto _ : state) {
        std::unique_ptr<BAMHandle> in = BAMHandle::open(path, nullptr, false);
        if (in->readHeader() != 0) abort();
        BamRecord* b = holder.get();
        int64_t n;
        while ((n = in->readRecord(&b)) > 0) {
            ++records;
            bytes += n;
        }
        if (n < 0) abort();
    }
    state.counters["records/s"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_BamDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// Records in memory to a file, compressed on a pool of state.range(0) threads.
void BM_BamWrite(benchmark::State& state) {
    std::string path = tempBase() + "/hx_bench_write.bam";
    // Building the 300,000 reads here keeps that work out of the first timed iteration.
    benchReads();  // made before the clock starts
    int64_t bytes = 0;
    for (auto _ : state) {
        writeBam(path, 0, benchReads().reads().size(), true, int(state.range(0)));
        // Each record counts as its data_len plus 36 bytes: the bytes handed to the writer, not
        // the compressed size.
        for (const RecordPtr& b : benchReads().reads()) bytes += b->data_len + 36;
    }
    state.SetBytesProcessed(bytes);
    unlink(path.c_str());
    unlink((path + ".bai").c_str());
}
// Arg 0 compresses on the writing thread, and Arg 2 uses a pool of two.
BENCHMARK(BM_BamWrite)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Our reader into our writer with two pool threads: the work of samtools view -b -@2.
void BM_BamRewrite(benchmark::State& state) {
    const std::string& in = inputFile().path();
    std::string out = tempBase() + "/hx_bench_rewrite.bam";
    RecordPtr holder(bam_alloc());
    for (auto _ : state) {
        thread_coop pool;
        for (int i = 0; i < 2; ++i) pool.addWorker([](int) {});
        std::unique_ptr<BAMHandle> reader = BAMHandle::open(in, nullptr, false);
        BamWriter w(out, {});
        // The output takes its header straight from the input file.
        w.open(nullptr, reader->getHeader(), true, true);
        w.startAsync(&pool);
        BamRecord* b = holder.get();
        int64_t n;
        while ((n = reader->readRecord(&b)) > 0) {
            if (w.write(b) != 0) abort();
        }
        if (n < 0 || w.done() != 0) abort();
        pool.join();
    }
    unlink(out.c_str());
    unlink((out + ".bai").c_str());
}
// Fixed at three iterations, since each one reads and writes the whole file.
BENCHMARK(BM_BamRewrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Part files as shards leave them, written before each joining run (not timed).
struct Parts {
    std::vector<std::unique_ptr<ReadWriterPart>> parts;
    int64_t bytes = 0;

    // Writes kParts headerless parts at compression level 1, each holding a contiguous slice from
    // n*p/kParts to n*(p+1)/kParts, so 300,000 reads give 37,500 per part. bytes sums the parts'
    // sizes on disk.
    void make(const std::string& base) {
        parts.clear();
        bytes = 0;
        size_t n = benchReads().reads().size();
        for (int p = 0; p < kParts; ++p) {
            auto part = std::make_unique<ReadWriterPart>();
            part->path = base + "_part" + std::to_string(p);
            BamWriter w(part->path, {{"bam_compression", "1"}});
            w.open(nullptr, nullptr, false, true);
            for (size_t i = n * size_t(p) / kParts; i < n * size_t(p + 1) / kParts; ++i) {
                if (w.write(benchReads().reads()[i].get()) != 0) abort();
            }
            if (w.done() != 0) abort();
            // The writer's data is taken only after done() has finished the part.
            part->data = w.takeWriterData();
            FILE* f = fopen(part->path.c_str(), "r");
            fseek(f, 0, SEEK_END);
            bytes += ftell(f);
            fclose(f);
            parts.push_back(std::move(part));
        }
    }
};

void BM_JoinParts(benchmark::State& state) {
    std::string out = tempBase() + "/hx_bench_joined.bam";
    Parts parts;
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The parts are rebuilt each iteration because mergePart takes ownership of them.
        parts.make(out);
        state.ResumeTiming();
        ParallelBamWriter joined(out, {});
        joined.open(benchReads().header());
        for (auto& part : parts.parts) joined.mergePart(std::move(part));
        joined.close();
        // Throughput counts the parts' compressed bytes, the same measure BM_CopyParts uses.
        bytes += parts.bytes;
    }
    state.SetBytesProcessed(bytes);
    unlink(out.c_str());
    unlink((out + ".bai").c_str());
}
BENCHMARK(BM_JoinParts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same bytes copied as cat would copy them: the disk-copy speed joining should reach.
void BM_CopyParts(benchmark::State& state) {
    std::string out = tempBase() + "/hx_bench_copied.bam";
    Parts parts;
    // Copying only reads the parts, so one set made before the loop serves every iteration.
    parts.make(out);
    std::vector<char> buffer(262144);
    int64_t bytes = 0;
    for (auto _ : state) {
        FILE* o = fopen(out.c_str(), "w");
        for (auto& part : parts.parts) {
            FILE* in = fopen(part->path.c_str(), "r");
            size_t n;
            while ((n = fread(buffer.data(), 1, buffer.size(), in)) > 0)
                fwrite(buffer.data(), 1, n, o);
            fclose(in);
        }
        fclose(o);
        bytes += parts.bytes;
    }
    state.SetBytesProcessed(bytes);
    // These part files are removed here, after the last copy.
    for (auto& part : parts.parts) unlink(part->path.c_str());
    unlink(out.c_str());
}
BENCHMARK(BM_CopyParts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
