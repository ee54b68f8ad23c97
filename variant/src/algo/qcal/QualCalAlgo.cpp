/*
 * Collects, merges or plots recalibration tables, with the mode chosen by the constructor's
 * arguments. In collection, each engine holds the reads of consecutive windows, then flushes them
 * together with the covering reference and clipped known-site spans as one CollectionWindow,
 * counted in chunks on pool threads when there are enough reads. Each thread counts into its own
 * copy of the algo's tables, found through threadTables, and finish adds every copy into the
 * shared tables once before writing. Merge runs load partial tables instead, and plot runs only
 * write the plot.
 */
#include "algo/qcal/QualCalAlgo.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <future>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/qcal/RecalPlotReport.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/TextParse.h"
#include "base/ThreadCoop.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/filter/ReadFlagRules.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFContigCheck.h"

namespace {

constexpr uint32_t kFixedFlagBits = 0x3E0204;

// Only known_sites has a short letter; the others return 0 and are told apart by their long name,
// and the all-null entry ends the table.
const OptionEntry kOptions[] = {
    {"known_sites", required_argument, 'k', "VCF file of known polymorphic sites"},
    {"merge", no_argument, 0, nullptr},
    {"plot", no_argument, 0, "Plot mode"},
    {"chunk_size", required_argument, 0, nullptr},
    {"cycle_val_max", required_argument, 0, "Maximum value allowed for cycle"},
    {"before", required_argument, 0, "'before' calibration table (plot mode only)"},
    {"after", required_argument, 0, "'after' calibration table (plot mode only)"},
    {"qcal", required_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

TemplateAlgoBuilder<QualCalAlgo> gBuilder("QualCal");

// Source of instance ids; pre-increment makes the first id 1.
std::atomic<uint64_t> gInstances{0};

const Logger& qcalLog() {
    static const Logger log("QualCal");
    return log;
}

// Any text that parseInteger rejects ends the run with InvalidArgument naming the option.
int parseOptionInteger(const std::string& algo, const char* option, const char* text) {
    int value = 0;
    if (parseInteger(text, value) != 0)
        throw InvalidArgument(formatMessage("%s: Invalid value \"%s\" for --%s\n", algo.c_str(), text, option));
    return value;
}

}  // namespace

class QualCalAlgo::QualCalEngine : public Algo::Engine {
public:
    QualCalEngine(AlgoContext& walkerCtx, QualCalAlgo& algo) : Engine(walkerCtx, algo), qcal_(algo) {
        const ReadHeader& header = walkerCtx.readCache->header();
        // Indexed in the header's read-group order, each entry is the tables' id for that group.
        readGroupTable_.assign(header.readGroups.size(), -1);
        for (size_t i = 0; i < header.readGroups.size(); ++i) {
            const ReadGroupRecord& rg = header.readGroups[i];
            readGroupTable_[i] = algo.tables().getRGId(rg.id, rg.platformUnit, rg.platform);
        }
        // Each engine works on its own reader clones, which begin and flush move to other contigs
        // and ranges.
        for (const auto& reader : algo.knownSites()) knownSites_.push_back(reader->clone());
    }

    void begin() override {
        Engine::begin();
        for (auto& reader : knownSites_) reader->setContig(ctx.shard.contig);
    }

    void exec(uint32_t windowStart, uint32_t windowEnd) override;
    std::unique_ptr<Result> end() override {
        // Reads still held when the shard ends are counted here; the counts stay in the algo's
        // tables, so nothing is returned.
        flush();
        return nullptr;
    }

private:
    // Counts the held reads and lets the cache drop them.
    void flush();

    QualCalAlgo& qcal_;
    std::vector<int> readGroupTable_;
    std::vector<std::unique_ptr<VCFCache>> knownSites_;
    // Grow-only scratch of a window.
    std::vector<Read*> reads_;
    // Reads of consecutive windows held back so that the pool gets enough of them to share;
    // the cache keeps them while needStart stays at the first of those windows.
    std::vector<Read*> held_;
    uint32_t heldFrom_ = 0;
    std::vector<int32_t> kinds_, lengths_;
    std::vector<char> reference_;
    std::vector<KnownSiteSpan> sites_;
    std::vector<const VCFCache::Event*> events_;
};

void QualCalAlgo::QualCalEngine::exec(uint32_t windowStart, uint32_t windowEnd) {
    reads_.clear();
    ctx.readCache->fetch(windowStart, windowEnd, qcal_.readFlagMask(), reads_);
    // heldFrom_ marks the first window of a new batch.
    if (held_.empty()) heldFrom_ = windowStart;
    for (Read* read : reads_) {
        // A read belongs to the window that holds its start.
        if (static_cast<uint32_t>(read->pos) < windowStart || read->mapq == 0 || read->mapq == 255) continue;
        held_.push_back(read);
    }
    // Windows hold a few hundred reads: with a pool, runs of windows are counted together so
    // that every thread gets chunks. The counts do not depend on how reads are grouped.
    const size_t batch = ctx.pool && qcal_.chunkSize() > 0
                             ? static_cast<size_t>(qcal_.chunkSize()) * (ctx.pool->workerCount() + 1)
                             : 0;
    // With batch 0 (no pool or no chunk size) every window is flushed; with chunk size 100 and 7
    // workers, reads are held until 800 gather or the shard ends.
    if (held_.empty() || held_.size() >= batch || windowEnd >= ctx.shard.end) {
        flush();
        // Once flushed, nothing before this window's end is needed again.
        needStart = windowEnd;
    } else {
        needStart = heldFrom_;
    }
}

void QualCalAlgo::QualCalEngine::flush() {
    if (held_.empty()) return;
    const uint32_t contigLength = ctx.contig->end;
    // After the swap, held_ holds the old scratch contents, so it is cleared for the next batch.
    reads_.swap(held_);
    held_.clear();
    int64_t minStart = INT64_MAX, maxEnd = 0, refStart = INT64_MAX, refEnd = 0;
    AlignedBlocks blocks;
    size_t kept = 0;
    for (Read* read : reads_) {
        readAlignedBlocks(*read, contigLength, blocks, &kinds_, &lengths_);
        if (blocks.skip) continue;
        // Kept reads are compacted to the front in their original order.
        reads_[kept++] = read;
        minStart = std::min<int64_t>(minStart, read->pos);
        maxEnd = std::max<int64_t>(maxEnd, read->end);
        refStart = std::min<int64_t>(refStart, blocks.baqStart);
        refEnd = std::max<int64_t>(refEnd, blocks.baqEnd);
    }
    reads_.resize(kept);
    // With no kept read, minStart stays INT64_MAX above maxEnd 0 and nothing is counted.
    if (minStart >= maxEnd) return;

    // The reference covers both the read extents and each read's baqStart to baqEnd range.
    refStart = std::min(refStart, minStart);
    refEnd = std::max(refEnd, maxEnd);
    reference_.assign(static_cast<size_t>(refEnd - refStart), 0);
    const int32_t delivered = ctx.reference->fetch(ctx.shard.contig, static_cast<uint32_t>(refStart),
                                                   static_cast<uint32_t>(refEnd), reference_.data());
    if (delivered <= 0) return;
    // A short fetch trims the known-site range to what the reference delivered.
    const int64_t usableEnd = std::min<int64_t>(maxEnd, refStart + delivered);

    sites_.clear();
    // Sites are looked up one base beyond each end of the reads.
    const uint32_t lo = minStart > 0 ? static_cast<uint32_t>(minStart - 1) : 0;
    const uint32_t hi = static_cast<uint32_t>(usableEnd + 1);
    for (auto& reader : knownSites_) {
        reader->fetch(lo, hi);
        events_.clear();
        reader->getEvents(lo, hi, events_);
        for (const VCFCache::Event* event : events_) {
            if (event->end <= static_cast<int64_t>(lo)) continue;
            // Breaking here relies on events coming in ascending pos.
            if (event->pos >= static_cast<int64_t>(hi)) break;
            const int64_t s = std::max<int64_t>(event->pos, lo), t = std::min<int64_t>(event->end, hi);
            // Spans are clipped to [lo, hi) and stored relative to minStart: with minStart 1000,
            // an event from 998 to 1002 becomes -1 to 2.
            if (s < t) sites_.push_back({s - minStart, t - minStart});
        }
    }

    CollectionWindow window;
    window.minStart = minStart;
    window.reference = reference_.data();
    window.refStart = refStart;
    window.knownSites = sites_.data();
    window.knownSiteCount = sites_.size();
    window.contigLength = contigLength;
    window.readGroupTable = readGroupTable_.data();
    window.readGroupCount = readGroupTable_.size();

    const size_t chunk = qcal_.chunkSize() > 0 ? static_cast<size_t>(qcal_.chunkSize()) : 0;
    Read* const* all = reads_.data();
    // Small batches, a zero chunk size or a missing pool are counted on this thread.
    if (chunk == 0 || reads_.size() <= chunk || !ctx.pool) {
        qcal_.collectChunk(window, all, all + reads_.size());
        return;
    }
    std::vector<std::future<void>> tasks;
    // With 250 reads and chunk 100, tasks take [0, 100), [100, 200) and [200, 250).
    for (size_t from = 0; from < reads_.size(); from += chunk) {
        const size_t to = std::min(reads_.size(), from + chunk);
        tasks.push_back(ctx.pool->async([this, &window, all, from, to] {
            qcal_.collectChunk(window, all + from, all + to);
        }));
    }
    // Every task must end before the window's buffers go; the first failure then propagates.
    for (auto& task : tasks) {
        ctx.pool->help(0);
        task.wait();
    }
    // get rethrows a task's exception, the earliest in task order.
    for (auto& task : tasks) task.get();
}

QualCalAlgo::QualCalAlgo(AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argv[0]), instance_(++gInstances) {
    OptionTable table(kOptions);
    // Help mode stops after printing usage.
    if (ctx.mode == MODE_HELP) {
        supportedModes |= 1u << MODE_HELP;
        table.printHelp(stderr,
                        "Usage for %s:\n  driver -r reference -i input.bam [driver_options] \\\n"
                        "         --algo %s [-k known_sites.vcf] [algo_options] recal.table\n"
                        "  driver --algo %s --merge recal.table partial1 partial2 ...\n\n"
                        "Options for %s:\n",
                        name.c_str(), name.c_str(), name.c_str(), name.c_str());
        return;
    }
    bool merge = false, plot = false;
    std::string before, after, qcal;
    int index = -1;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
        // 'k' and long options map to a name; any other return gives an empty name and ends in the
        // unknown-option error.
        const char* option = c == 'k' ? "known_sites" : c == 0 ? table.name(index) : "";
        if (strcmp(option, "known_sites") == 0) {
            knownSitePaths_.push_back(optarg);
            // Each VCF is checked against the reference as soon as it is named.
            if (!checkVcfAgainstReference(ctx.reference, optarg, false))
                throw InvalidArgument(formatMessage("%s: Contigs in vcf %s are not compatible with reference",
                                                    name.c_str(), optarg));
        } else if (strcmp(option, "merge") == 0) {
            merge = true;
        } else if (strcmp(option, "plot") == 0) {
            plot = true;
        } else if (strcmp(option, "chunk_size") == 0) {
            chunkSize_ = parseOptionInteger(name, option, optarg);
        } else if (strcmp(option, "cycle_val_max") == 0) {
            // The maximum cycle reaches the tables during parsing, before any read group is
            // registered.
            tables_.setMaxCycle(parseOptionInteger(name, option, optarg));
        } else if (strcmp(option, "before") == 0) {
            before = optarg;
        } else if (strcmp(option, "after") == 0) {
            after = optarg;
        } else if (strcmp(option, "qcal") == 0) {
            qcal = optarg;
        } else if (strcmp(option, "read_flag_mask") == 0) {
            readFlagMask_ = parseReadFlagMask(readFlagMask_, optarg, kFixedFlagBits);
        } else {
            throw InvalidArgument("QualCal: unknown option");
        }
    }
    if (optind >= argc) throw InvalidArgument("QualCal: missing output file");
    // Only merge takes arguments after the output: the partial tables.
    if (!merge && optind + 1 < argc)
        throw InvalidArgument(formatMessage("%s: extra argument after output", name.c_str()));
    output_ = argv[optind];
    supportedModes |= 1u << MODE_SHARDED | 1u << MODE_NON_TRAVERSAL;

    // Without reference and reads the run must be a merge or a plot; with either input present,
    // both flags are rejected.
    if (!ctx.reference && !ctx.readCache) {
        if (!merge && !plot)
            throw InvalidArgument(
                "QualCal: --merge or --plot option is expected, or missing input reference and bam files");
        if (merge && plot) throw InvalidArgument("QualCal: --merge and --plot options are mutally exclusive");
        if (merge) {
            if (optind + 1 >= argc) throw InvalidArgument("QualCal: no partial files for merge");
            for (int i = optind + 1; i < argc; ++i) tables_.addPartialTable(argv[i]);
            return;
        }
        if (!before.empty()) plotInputs_.emplace_back(before, "Before");
        if (!after.empty()) plotInputs_.emplace_back(after, "After");
        // Plot inputs keep the order before, after, qcal.
        if (!qcal.empty()) plotInputs_.emplace_back(qcal, "QCal");
        if (plotInputs_.empty()) throw InvalidArgument("QualCal: no input for plot");
        return;
    }
    if (merge) throw InvalidArgument("QualCal: --merge must not have input reference or bam files");
    if (plot) throw InvalidArgument("QualCal: --plot must not have input reference or bam files");
    if (!ctx.reference) {
        throw InvalidArgument(ctx.readCache ? formatMessage("%s: Missing reference", name.c_str())
                                            : formatMessage("%s: Missing reference and bam input", name.c_str()));
    }
    if (!ctx.readCache) throw InvalidArgument(formatMessage("%s: Missing bam input", name.c_str()));

    const ReadHeader& header = ctx.readCache->header();
    // Without read groups nothing is registered and no known-site reader is opened.
    if (header.readGroups.empty()) {
        qcalLog().log(Logger::kWarn, "%s: No read group in input bam files, skipped", name.c_str());
        return;
    }
    for (const ReadGroupRecord& rg : header.readGroups) {
        if (!rg.platform) {
            qcalLog().log(Logger::kWarn, "%s: No platform information for read group %s, ignored", name.c_str(),
                          rg.id);
            continue;
        }
        // Groups with a platform are registered here; the engines look up ids again for every
        // header group.
        tables_.getRGId(rg.id, rg.platformUnit, rg.platform);
    }
    if (knownSitePaths_.empty()) {
        qcalLog().log(Logger::kWarn,
                      "%s: Missing VCF file of known polymorphic sites, this may lead to inaccurate results",
                      name.c_str());
    }
    for (const std::string& path : knownSitePaths_)
        knownSites_.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));
}

QualCalAlgo::~QualCalAlgo() = default;

Algo::Engine* QualCalAlgo::newEngine(AlgoContext& walkerCtx) {
    // Without both read cache and reference, as in merge and plot runs, no engine is made.
    if (!walkerCtx.readCache || !walkerCtx.reference) return nullptr;
    return new QualCalEngine(walkerCtx, *this);
}

AlignQualBase& QualCalAlgo::threadTables() {
    // Instance ids are never reused, so an entry of a destroyed algo is never matched; the
    // tables themselves belong to the algo.
    thread_local std::vector<std::pair<uint64_t, AlignQualBase*>> mine;
    // Linear search over this thread's entries, one for each algo it has counted for.
    for (const auto& entry : mine)
        if (entry.first == instance_) return *entry.second;
    // A thread's first chunk for this algo builds a ThreadCopy from tables_; perThread_ owns it
    // under the mutex, and the thread keeps only a raw pointer.
    auto copy = std::make_unique<AlignQualBase>(AlignQualBase::ThreadCopy{}, tables_);
    AlignQualBase* tables = copy.get();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        perThread_.push_back(std::move(copy));
    }
    mine.emplace_back(instance_, tables);
    return *tables;
}

void QualCalAlgo::collectChunk(const CollectionWindow& window, Read* const* begin, Read* const* end) {
    // Counting touches only the calling thread's copy, so no lock is taken here.
    threadTables().collectReads(window, begin, end);
}

void QualCalAlgo::finish() {
    if (!plotInputs_.empty()) {
        writeRecalPlot(output_, plotInputs_);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // merged_ makes repeated finish calls add the thread copies only once; the copies are freed
    // afterwards.
    if (!merged_) {
        for (auto& tables : perThread_) tables_.merge(*tables);
        perThread_.clear();
        merged_ = true;
    }
    tables_.writeTable(output_, ctx.mode == MODE_SHARDED);
}
