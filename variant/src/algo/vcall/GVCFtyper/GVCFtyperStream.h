// The streaming mode of joint genotyping: walkers only report the windows of their shards;
// the merge thread reads every input once through one reader each on an I/O pool, cuts the
// contigs into tasks, genotypes the tasks on a pool of its own and writes them in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/GVCFtyper/GVCFtyper.h"
#include "algo/vcall/GVCFtyper/ShardOrderGate.h"
#include "base/ThreadCoop.h"
#include "readdata/interval/GenomicInterval.h"

class FAHandle;
class MallocIOHandle;

// Site marks of a streamed task: a variant record starts here, a variant record that began
// earlier in the task covers it, or (modes other than variant) some other record covers it.
enum StreamMark : uint8_t { kVariantStart = 1, kVariantInside = 2, kCovered = 4 };

// One range of a contig to genotype, with every input's records over it.
struct GVCFtyper::StreamTask {
    const char* contig = nullptr;  // null: no task
    uint32_t start = 0, end = 0;
    // Bounds of the positions that need work; after trimming, the range genotyped.
    std::atomic<int32_t> firstStart{0}, lastEnd{0};
    uint32_t refStart = 0, refEnd = 0;
    bool contigEnd = false;  // the task ends where the contig ends
    std::string bases;
    std::vector<const VCFEvent*> known;
    std::vector<std::vector<const VCFEvent*>> records;  // per input, in file order
    std::vector<uint8_t> marks;                          // per position, StreamMark bits
    struct Entry {
        int32_t start, end;
        std::string text;
    };
    std::vector<Entry> output;
    std::vector<std::future<void>> futures;
    std::atomic<bool> busy{false};
};

// Sets the marks of one input's records on a task and widens the task's bounds. Several
// inputs mark one task at once: bits and bounds change only atomically.
void markSites(GVCFtyper::StreamTask& task, const std::vector<const VCFEvent*>& records,
               bool variantOnly);

// The window bounds one walker visited in a shard: the shard start, then each window end.
struct GVCFtyper::StreamResult : Algo::Result {
    std::vector<uint32_t> steps;
};

class GVCFtyper::StreamEngine : public Algo::Engine {
public:
    StreamEngine(AlgoContext& walkerCtx, GVCFtyper& algo, Streamer& streamer);
    void begin() override;
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> end() override;

private:
    Streamer& streamer_;
    std::vector<uint32_t> steps_;
};

// Genotypes streamed tasks on one thread of the genotyping pool, capturing records as text.
class GVCFtyper::StreamHandler : public GVCFtyper::Engine {
public:
    StreamHandler(AlgoContext& ctx, GVCFtyper& algo, const GenomicIntervalMap& intervals);
    ~StreamHandler() override;
    void exec(uint32_t, uint32_t) override;
    void process(StreamTask& task);
    void writeRecord(VCFRecord& rec) override;

private:
    const GenomicIntervalMap& intervals_;
    std::unique_ptr<MallocIOHandle> text_;
    StreamTask* task_ = nullptr;
    // Per input, its first record that may still cover the current position.
    std::vector<size_t> cursors_;
};

class GVCFtyper::Streamer {
public:
    Streamer(AlgoContext& ctx, GVCFtyper& algo);
    // Stops the pools; close() must have run for the output to be complete.
    ~Streamer();

    // Walker side: the shard-order gate.
    ShardOrderGate& gate() { return gate_; }
    // Merge thread: one shard's window bounds, in shard order.
    void submit(const Shard& shard, std::vector<uint32_t>& steps);
    // Genotypes and writes everything pending and gives the output back to the algo.
    void close();

private:
    void submitShard(const Shard& shard, std::vector<uint32_t>& steps);
    // Starts the task [nextStart_, end) loading on the I/O pool.
    void load(uint32_t end);
    // Waits for the loading task's readers, trims it and queues it for genotyping.
    void submitLoading();
    void loadAndSubmit(uint32_t end);
    void writeFront();
    void writeAll();
    void writeTask(StreamTask& task);
    void beginContig(const char* contig);
    void endContig();
    void fetchReference(StreamTask& task, uint32_t from, uint32_t to);
    void stopPools();

    AlgoContext& ctx_;
    GVCFtyper& algo_;
    std::unique_ptr<VCFWriter> output_;
    std::unique_ptr<VCFCache> dbsnp_;
    std::unique_ptr<VCFCache> given_;
    std::unique_ptr<FAHandle> reference_;
    GenomicIntervalMap intervals_;
    const char* contig_ = nullptr;
    uint32_t nextStart_ = 0, loadedEnd_ = 0;
    ShardOrderGate gate_;
    std::unique_ptr<StreamTask> loading_;
    std::deque<std::unique_ptr<StreamTask>> queue_;
    std::vector<std::unique_ptr<StreamHandler>> handlers_;
    bool failed_ = false;
    // Last, so that they stop before the tasks and handlers their work points at go away.
    std::unique_ptr<thread_coop> genoPool_;
    std::unique_ptr<thread_coop> ioPool_;
};
