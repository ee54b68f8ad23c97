// Joining shard files into one VCF output (the merge thread's work: bytes appended per second,
// whole BGZF blocks copied without inflating or deflating them) and building a .tbi index
// (records indexed per second, then saved).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "readdata/io/IOHandle.h"
#include "readdata/index/Tabix.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

constexpr int kShards = 16;
constexpr int kRecordsPerShard = 40000;

std::string scratchDir() {
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/hx_bench_vcf_XXXXXX";
    if (!mkdtemp(dir.data())) abort();
    return dir;
}

// Shard files of one contig written once per format through writer clones, with their
// results kept so that every iteration can append them again.
class ShardFiles {
public:
    explicit ShardFiles(const std::string& extension) : dir_(scratchDir()), ext_(extension) {
        VCFWriter main("bench");
        main.open(dir_ + "/seed" + ext_);
        std::unique_ptr<VCFWriter> clone = main.clone();
        std::mt19937 rng(1);
        uint32_t pos = 0;
        char line[256];
        for (int s = 0; s < kShards; ++s) {
            std::string path = dir_ + "/shard" + std::to_string(s) + ext_;
            clone->open(path);
            clone->beginContig("chr1");
            for (int i = 0; i < kRecordsPerShard; ++i) {
                pos += 1 + rng() % 200;
                int n = snprintf(
                    line, sizeof line,
                    "chr1\t%u\trs%u\tA\tG\t%u.00\tPASS\tDP=%u;AF=0.5\tGT:AD:DP\t0/1:%u,%u:%u\n",
                    pos + 1, pos, uint32_t(rng() % 1000), uint32_t(rng() % 90),
                    uint32_t(rng() % 40), uint32_t(rng() % 40), uint32_t(rng() % 80));
                clone->output()->write(line, size_t(n));
                clone->indexRecord(int32_t(pos), int32_t(pos + 1));
            }
            results_.emplace_back(std::make_unique<VCFWriter::Result>());
            clone->endContig(*results_.back());
            clone->close();
            paths_.push_back(path);
            bytes_ += IOHandle::fileSize(path);
        }
        main.close();
    }
    ~ShardFiles() {
        if (system(("rm -rf '" + dir_ + "'").c_str()) != 0) {
        }
    }

    // Appends every shard to a fresh output; its index is merged, not rebuilt.
    void appendAll() {
        VCFWriter main("bench");
        main.open(dir_ + "/out" + ext_);
        for (size_t s = 0; s < paths_.size(); ++s) {
            // The writer takes a result's index over; hand it a copy-free loan.
            GenomeIndex::ContigIndex* ci = results_[s]->ci.get();
            Loan loan(ci);
            main.appendTempFile(&loan, paths_[s]);
        }
        main.close();
    }

    int64_t bytes() const { return bytes_; }

private:
    struct Loan : VCFWriter::Result {
        explicit Loan(GenomeIndex::ContigIndex* index) { ci.reset(index); }
        ~Loan() override { (void)ci.release(); }
    };

    std::string dir_;
    std::string ext_;
    std::vector<std::string> paths_;
    std::vector<std::unique_ptr<VCFWriter::Result>> results_;
    int64_t bytes_ = 0;
};

void appendShards(benchmark::State& state, ShardFiles& files) {
    for (auto _ : state) files.appendAll();
    state.SetBytesProcessed(state.iterations() * files.bytes());
}

// Made at first use, removed at exit.
void BM_AppendShardsBgzf(benchmark::State& state) {
    static ShardFiles files(".vcf.gz");
    appendShards(state, files);
}
void BM_AppendShardsPlain(benchmark::State& state) {
    static ShardFiles files(".vcf");
    appendShards(state, files);
}
BENCHMARK(BM_AppendShardsBgzf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendShardsPlain)->Unit(benchmark::kMillisecond);

// Records of a whole-genome VCF's density on one long contig: one every 300 bases on average,
// 60-byte lines, with a deletion now and then.
void BM_TabixBuild(benchmark::State& state) {
    const int records = int(state.range(0));
    std::vector<uint32_t> starts, ends;
    std::mt19937 rng(2);
    uint32_t pos = 0;
    for (int i = 0; i < records; ++i) {
        pos += 1 + rng() % 600;
        starts.push_back(pos);
        ends.push_back(pos + (rng() % 20 == 0 ? 2 + rng() % 50 : 1));
    }
    std::string dir = scratchDir();
    for (auto _ : state) {
        Tabix index({"vcf"});
        auto ci = index.newContigIndex("chr1");
        int64_t offset = 0;
        ci->start(offset);
        for (int i = 0; i < records; ++i) {
            // Virtual offsets of 60-byte lines in blocks of 65280 bytes.
            offset += 60;
            ci->add(starts[size_t(i)], ends[size_t(i)], (offset / 65280) << 16 | (offset % 65280));
        }
        index.addContigIndex(std::move(ci));
        if (!index.save(dir + "/x.vcf.gz")) abort();
    }
    state.SetItemsProcessed(state.iterations() * records);
    if (system(("rm -rf '" + dir + "'").c_str()) != 0) {
    }
}
BENCHMARK(BM_TabixBuild)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
