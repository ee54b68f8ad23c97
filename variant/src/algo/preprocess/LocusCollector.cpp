/*
 * Registers the LocusCollector algo, parses its options and walks each shard in windows. For each
 * window it writes the score-info lines of the window's write range through the engine's sorted
 * writer. Each engine spills its lines as sorted runs in the walker's temp directory.
 * releaseEngine hands those runs to the shared map under a mutex, and finish merges them in contig
 * order into the output and deletes the run files. The destructor deletes any run files that
 * finish did not reach.
 */
#include "algo/preprocess/LocusCollector.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/preprocess/ScoreInfoRecords.h"
#include "base/Exception.h"
#include "base/TextParse.h"
#include "base/ThreadCoop.h"
#include "readdata/io/StagedOutput.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfTextMerge.h"

namespace {

// Buffered line text of one engine before it is sorted and spilled as a run.
constexpr int64_t kSpillBytes = 33554432;

const OptionEntry kOptions[] = {
    {"readahead", required_argument, 0, nullptr},
    {"readbehind", required_argument, 0, nullptr},
    {"fun", required_argument, 0, "Function (default: score_info)"},
    {"pair_start_dist_thr", required_argument, 0, nullptr},
    {"score_info_reduce", required_argument, 0, nullptr},
    {"fixmate", no_argument, 0, nullptr},
    {"block_size", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

TemplateAlgoBuilder<LocusCollector> gBuilder("LocusCollector");

}  // namespace

LocusCollector::LocusCollector(AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    if (ctx.intervals) throw InvalidArgument(name + ": interval not supported.");
    // Help mode prints usage and option help, then returns before any option is parsed or checked.
    if (ctx.mode == MODE_HELP) {
        supportedModes |= 1u << MODE_HELP;
        const std::string usage = "Usage for " + name +
                                  ":\n  driver -i input.bam [driver_options] \\\n         --algo " +
                                  name + " --fun score_info [algo_options] score.txt[.gz]\n\n";
        fputs(usage.c_str(), stderr);
        OptionTable(kOptions).printHelp(stderr, "Options for %s:\n", name.c_str());
        return;
    }
    parseOptions(argc, argv);
    // The fixmate function raises the level by 2, so --fixmate together with it gives 3. Any
    // nonzero level selects the fixmate flag mask.
    if (function_ == 1) fixmateLevel_ += 2;
    flagMask_ = fixmateLevel_ != 0 ? kDedupFixmateFlagMask : kDedupFlagMask;
    if (optind >= argc) throw InvalidArgument(name + ": missing output file");
    if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
    if (!ctx.readCache) throw InvalidArgument(formatMessage("%s: Missing bam input", name.c_str()));
    outputPath_ = argv[optind];
    refuseInputAsOutput(outputPath_);
    // The defaults are readahead 600 and readbehind twice readahead, so 1200 when neither option
    // is given.
    if (params_.readahead <= 0) params_.readahead = 600;
    if (params_.readbehind <= 0) params_.readbehind = 2 * params_.readahead;
    // The look-behind must keep every read of a window's write range in the cache.
    if (params_.readbehind < params_.readahead)
        throw InvalidArgument(name + ": readbehind " + std::to_string(params_.readbehind) +
                              " is below readahead " + std::to_string(params_.readahead));
    supportedModes |= 1u << MODE_SHARDED;
}

void LocusCollector::parseOptions(int argc, char** argv) {
    OptionTable table(kOptions);
    int index = -1;
    // Every table entry has the value 0, so any nonzero return is rejected.
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
        if (c != 0) throw InvalidArgument(name + ": invalid option " + char(c));
        const char* option = table.name(index);
        if (strcmp(option, "readahead") == 0) {
            params_.readahead = dedupOptionNumber(name, option, optarg);
        } else if (strcmp(option, "readbehind") == 0) {
            params_.readbehind = dedupOptionNumber(name, option, optarg);
        } else if (strcmp(option, "pair_start_dist_thr") == 0) {
            params_.pairStartDistThr = dedupOptionNumber(name, option, optarg);
        } else if (strcmp(option, "score_info_reduce") == 0) {
            params_.scoreInfoReduce = dedupOptionNumber(name, option, optarg);
        } else if (strcmp(option, "block_size") == 0) {
            dedupOptionNumber(name, option, optarg);  // accepted, no longer used
        } else if (strcmp(option, "fixmate") == 0) {
            fixmateLevel_ = 1;
        } else if (strcmp(option, "fun") == 0) {
            if (strcmp(optarg, "score_info") == 0)
                function_ = 0;
            else if (strcmp(optarg, "fixmate") == 0)
                function_ = 1;
            else
                throw InvalidArgument(name + ": unknown function " + optarg);
        }
    }
}

LocusCollector::~LocusCollector() { removeRunFiles(); }

void LocusCollector::removeRunFiles() {
    // run.first is the run file's path. The map is emptied, so a second call unlinks nothing.
    for (const auto& run : runs_) unlink(run.first.c_str());
    runs_.clear();
}

// Engines return empty results; all output travels through the run files.
void LocusCollector::accumulate(const Shard&, std::unique_ptr<Algo::Result>) {}

Algo::Engine* LocusCollector::newEngine(AlgoContext& walkerCtx) {
    return new Engine(walkerCtx, *this);
}

void LocusCollector::releaseEngine(Algo::Engine* engine) {
    // Takes ownership, so the engine is deleted on return. Its runs are flushed and taken before
    // that, and merged into runs_ under the mutex because runs_ is shared by all engines.
    std::unique_ptr<Engine> owned(static_cast<Engine*>(engine));
    owned->writer().flush();
    VcfRunMap runs = owned->writer().takeRuns();
    std::lock_guard<std::mutex> lock(runsMutex_);
    for (auto& run : runs) runs_[run.first] = std::move(run.second);
}

void LocusCollector::finish() {
    VCFHeader header;
    // Uses at least one thread, even when the pool reports no workers.
    const int threads = ctx.pool ? int(std::max<size_t>(ctx.pool->workerCount(), 1)) : 1;
    mergeVcfTextOutputs(name, ctx.readCache->header().contigs, runs_, outputPath_, &header,
                        threads, ctx.pool);
    removeRunFiles();
}

LocusCollector::Engine::Engine(AlgoContext& walkerCtx, LocusCollector& algo)
    : Algo::Engine(walkerCtx, algo),
      collector_(algo),
      writer_(algo.name, algo.outputPath(), walkerCtx.tempDir, kSpillBytes) {}

LocusCollector::Engine::~Engine() = default;

void LocusCollector::Engine::begin() {
    Algo::Engine::begin();
    const DedupParams& params = collector_.params();
    // The shard's first reads need readbehind bases before the shard and readahead bases after its
    // end, with the end capped at UINT32_MAX.
    needStart = clampedStart(int64_t(ctx.shard.start) - params.readbehind);
    needEnd = uint32_t(std::min<int64_t>(UINT32_MAX, int64_t(ctx.shard.end) + params.readahead));
}

void LocusCollector::Engine::exec(uint32_t start, uint32_t end) {
    const DedupParams& params = collector_.params();
    const bool lastWindow = end == ctx.shard.end;
    // needStart moves up to end - readbehind, which is where the next window's fetch starts.
    needStart = clampedStart(int64_t(end) - params.readbehind);
    reads_.clear();
    const uint32_t fetchEnd =
        lastWindow ? uint32_t(std::min<int64_t>(UINT32_MAX, int64_t(end) + params.readahead))
                   : end;
    if (ctx.readCache)
        ctx.readCache->fetch(clampedStart(int64_t(start) - params.readbehind), fetchEnd, 0, reads_);
    // The write ranges of a shard's windows tile the shard: each read is written once, with
    // readahead bases of reads after it in view.
    const int64_t writeStart =
        std::max<int64_t>(clampedStart(int64_t(start) - params.readahead), ctx.shard.start);
    // Take readahead 600, readbehind 1200 and shard [100000, 110000), walked as [100000, 105000)
    // and [105000, 110000). The first window writes [100000, 104400) from reads fetched up to
    // 105000. The second writes [104400, 110000) from reads fetched in [103800, 110600).
    const int64_t writeEnd = lastWindow ? end : clampedStart(int64_t(end) - params.readahead);
    writeScoreInfoRecords(writeStart, writeEnd, reads_, collector_.flagMask(), params, writer_,
                          collector_.fixmateLevel());
}

std::unique_ptr<Algo::Result> LocusCollector::Engine::end() {
    reads_.clear();
    return std::make_unique<LocusCollector::Result>();
}
