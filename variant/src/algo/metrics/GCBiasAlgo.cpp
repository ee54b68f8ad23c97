/*
 * Registers the GCBias algo. The constructor reads the options, opens the staged summary file with
 * its header line, and builds the categories that every metric counts in. Each engine handles one
 * walk window at a time. It fetches the reads, works out which 100-base windows it needs, fetches
 * that stretch of reference, and fills a GC table with computeWindowGcs. It then counts the
 * windows starting in the shard and tallies every kept read into its read group's categories. At
 * finish the first metric is finalized and its summary written, before the base class finish runs.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/metrics/GCBias.h"
#include "algo/metrics/ReadMetricsAlgo.h"
#include "base/Exception.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/io/StagedOutput.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadGroupRecord.h"
#include "readdata/reads/ReadHeader.h"

namespace {

// Long options only. The constructor treats any parse result other than 0 as invalid, and treats
// every name other than summary and accum_level as also_ignore_duplicates.
const OptionEntry kOptions[] = {
    {"summary", required_argument, 0, "GCBias summary metrics file"},
    {"accum_level", required_argument, 0,
     "accumulation levels, possible values\n{ALL_READS, SAMPLE, LIBRARY, READ_GROUP}"},
    {"also_ignore_duplicates", no_argument, 0, "output metrics when only unique reads are used"},
    {nullptr, 0, 0, nullptr},
};

constexpr const char* kUsage =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
    "         --algo %s --summary gc_summary.txt gc_metrics.txt\n\n";

// Hands out metrics that count into the categories held by GCBias. The reference it stores must
// stay valid for as long as metrics are created.
class GCBiasBuilder : public ReadMetricsFactory {
public:
    explicit GCBiasBuilder(const GCBiasCategories& categories) : categories_(categories) {}
    std::unique_ptr<ReadMetrics> create() const override {
        return std::make_unique<GCBiasMetric>(categories_);
    }

private:
    const GCBiasCategories& categories_;
};

class GCBias : public ReadMetricsAlgo {
public:
    class Engine;

    GCBias(AlgoContext& ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0]) {
        OptionTable table(kOptions);
        // In help mode the constructor returns here with summary_ still null, which finish checks
        // for.
        if (printHelpInHelpMode(kUsage, table)) return;
        recordCommandLine(argc, argv, false);
        std::vector<std::string> levels = {"ALL_READS"};
        bool alsoIgnoreDuplicates = false;
        int index = -1;
        for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
            if (c != 0)
                throw InvalidArgument(formatMessage("%s: invalid option %c", name.c_str(), c));
            const std::string option = table.name(index);
            // A repeated --summary or --accum_level keeps its last value. Replacing the default
            // ALL_READS list drops nothing, since makeGcBiasCategories always adds the ALL_READS
            // categories.
            if (option == "summary")
                summaryPath_ = optarg;
            else if (option == "accum_level")
                levels = parseLevels(optarg);
            else
                alsoIgnoreDuplicates = true;
        }
        // optind, as left by the option loop, marks where the positional arguments begin.
        openOutput(argc, argv, optind);
        if (summaryPath_.empty())
            throw InvalidArgument(formatMessage("%s: missing option --summary", name.c_str()));
        // The summary is written to a staged path rather than to summaryPath_ itself;
        // closeMetricsReport receives both at finish.
        summaryStaged_.stage(summaryPath_);
        summary_ = fopen(summaryStaged_.path().c_str(), "w");
        if (!summary_) {
            // errno is saved first, because the discard call may overwrite it.
            const int error = errno;
            summaryStaged_.discard();
            throw InvalidArgument(formatMessage("cannot open file %s, %s", summaryPath_.c_str(),
                                                strerror(error)));
        }
        fputs(headerLine().c_str(), summary_);
        fputc('\n', summary_);
        // Filled before addBuilder, since the builder keeps a reference to this member and metrics
        // size their counts from its list.
        categories_ = makeGcBiasCategories(ctx.readCache->header().readGroups, levels,
                                           alsoIgnoreDuplicates);
        addBuilder(std::make_unique<GCBiasBuilder>(categories_));
    }

    ~GCBias() override {
        // An unfinished summary stays unpublished; its staged file goes with it.
        if (summary_) fclose(summary_);
    }

    // The summary is complete and closed before the detail report is written; the driver
    // moves both into place only when the whole run succeeded.
    void finish() override {
        if (!summary_) {
            ReadMetricsAlgo::finish();
            return;
        }
        // Finalized here so the summary can be printed. GCBiasCounts::finalize returns early once
        // bins are filled, so a later finalize leaves these results as they are.
        auto& metric = static_cast<GCBiasMetric&>(*metrics().at(0));
        metric.finalize();
        std::vector<std::string> lines;
        metric.getSummaryTextOutputs(lines);
        fprintf(summary_, "%s\n", metric.getSummaryTitle().c_str());
        for (const std::string& line : lines) fprintf(summary_, "%s\n", line.c_str());
        fputc('\n', summary_);
        closeMetricsReport(summary_, summaryStaged_, name, summaryPath_);
        ReadMetricsAlgo::finish();
    }

    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;

    const GCBiasCategories& categories() const { return categories_; }

private:
    // Comma-separated levels; empty words are accepted and add nothing.
    std::vector<std::string> parseLevels(const char* value) const {
        // For example, "SAMPLE,,LIBRARY" yields SAMPLE, an empty word and LIBRARY.
        std::vector<std::string> levels;
        std::string text(value);
        for (size_t from = 0;;) {
            const size_t comma = text.find(',', from);
            std::string word = text.substr(from, comma == std::string::npos ? std::string::npos
                                                                           : comma - from);
            if (!word.empty() && word != "ALL_READS" && word != "SAMPLE" && word != "LIBRARY" &&
                word != "READ_GROUP")
                throw InvalidArgument(formatMessage(
                    "%s: invalid accum_level '%s', possible values ALL_READS, SAMPLE, "
                    "LIBRARY, READ_GROUP",
                    name.c_str(), word.c_str()));
            levels.push_back(word);
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        return levels;
    }

    std::string summaryPath_;
    StagedOutput summaryStaged_;
    // Null until the summary opens, and null in help mode; finish and the destructor test it.
    FILE* summary_ = nullptr;
    // Referenced by the builder, every metric and every engine, so GCBias must outlive them all.
    GCBiasCategories categories_;
};

// Counts the windows starting inside the shard and assigns every read to its window. GC
// values come from a table rebuilt per walk window over the window's own starts and those
// its reads need, so nothing carries over between shards.
class GCBias::Engine : public ReadMetricsAlgo::Engine {
public:
    Engine(AlgoContext& walkerCtx, GCBias& algo)
        : ReadMetricsAlgo::Engine(walkerCtx, algo), categories_(algo.categories()) {}

    void exec(uint32_t start, uint32_t end) override {
        needStart = end;
        // Reads starting before lowerBound(start) are left out of this walk window's tally.
        const uint32_t low = lowerBound(start);
        fetched_.clear();
        ctx.readCache->fetch(start, end, ReadMetricsAlgo::kFetchFlagMask, fetched_);
        kept_.clear();
        for (Read* read : fetched_)
            if (uint32_t(read->pos) >= low) kept_.push_back(read);

        // Windows start at 1 to n - 101 of a contig of n bases; later starts read GC 0.
        const int64_t contigLength = ctx.contig ? int64_t(ctx.contig->end) : 0;
        lastWindow_ = contigLength - kGcWindowSize - 1;
        // Only windows that start inside both the walk window and the shard, and no earlier than
        // 1, are counted here.
        int64_t countFrom = std::max<int64_t>({start, ctx.shard.start, 1});
        int64_t countTo = std::min<int64_t>({end, ctx.shard.end, lastWindow_ + 1});
        // A reversed range, for example on a contig shorter than 102 bases, is made empty at
        // countFrom.
        if (countTo < countFrom) countTo = countFrom;
        int64_t lo = countFrom, hi = countTo;
        int64_t refLo = lo, refHi = hi;
        // Widens [lo, hi) to cover each mapped read's window start, and [refLo, refHi) to cover
        // each mapped read's span for the mismatch count.
        for (const Read* read : kept_) {
            if (read->flag & BAM_FUNMAP || read->len == 0) continue;
            const int64_t p = windowStart(*read);
            if (p > 0 && p <= lastWindow_) {
                // When nothing is counted, the range restarts at the first read's window instead
                // of stretching from countFrom. For example, an empty count range at 1000 and a
                // read window at 5000 give [5000, 5001).
                if (hi <= lo) lo = hi = p;
                lo = std::min(lo, p);
                hi = std::max(hi, p + 1);
            }
            refLo = std::min<int64_t>(refLo, read->pos);
            refHi = std::max<int64_t>(refHi, read->end);
        }
        tableStart_ = lo;
        table_.assign(size_t(hi - lo), 0);
        const int64_t fetchStart = std::min(lo, refLo);
        // The reference runs from the first needed window start or read position up to the last
        // window's 100th base or the last read end, whichever is later, cut at the contig end.
        const int64_t fetchEnd =
            std::min(contigLength, std::max(hi + kGcWindowSize - 1, refHi));
        reference_.assign(size_t(std::max<int64_t>(fetchEnd - fetchStart, 0)), '\0');
        // Without a reference the buffer stays NUL-filled at full length.
        if (!reference_.empty() && ctx.reference) {
            const int32_t got = ctx.reference->fetch(ctx.shard.contig, uint32_t(fetchStart),
                                                     uint32_t(fetchEnd), &reference_[0]);
            if (got < 0)
                throw RuntimeError(
                    formatMessage("cannot fetch ref in contig %s", ctx.shard.contig));
            // Shrinks the buffer to the bases actually returned, which the coverage check below
            // relies on.
            reference_.resize(size_t(got));
        }
        // The table is computed only when the reference covers the last window's 100 bases.
        // Otherwise it keeps its zeros, so windows and reads here count at GC 0.
        if (hi > lo && int64_t(reference_.size()) >= hi - fetchStart + kGcWindowSize - 1)
            computeWindowGcs(reference_.data() + (lo - fetchStart), int32_t(hi - lo),
                             table_.data());

        auto& metric = static_cast<GCBiasMetric&>(*metrics_.at(0));
        // A window with more than 4 N bases reads -1 and is not counted.
        for (int64_t i = countFrom; i < countTo; ++i) {
            const int32_t gc = table_[size_t(i - tableStart_)];
            if (gc >= 0) metric.addWindow(gc);
        }
        // fetchStart is where reference_ begins, the offset that mismatch counting subtracts.
        for (const Read* read : kept_) tally(metric, *read, int32_t(fetchStart));
    }

    // Handles reads without coordinates. With no table and lastWindow_ at -1, gcAt gives -1 for
    // window starts up to 0 and 0 for later ones. An empty reference_ yields no mismatches.
    void exec_no_coor() override {
        kept_.clear();
        ctx.readCache->collectReads(ReadMetricsAlgo::kFetchFlagMask, kept_);
        lastWindow_ = -1;
        table_.clear();
        reference_.clear();
        auto& metric = static_cast<GCBiasMetric&>(*metrics_.at(0));
        for (const Read* read : kept_) tally(metric, *read, 0);
    }

private:
    // Forward reads use the window starting one past pos; reverse reads use the window whose 100
    // bases end at end, so end 1200 gives 1100.
    static int64_t windowStart(const Read& read) {
        return (read.flag & BAM_FREVERSE) ? int64_t(read.end) - kGcWindowSize
                                          : int64_t(read.pos) + 1;
    }

    // The GC of the window starting at p: -1 for none (p <= 0, too many N), 0 past the last
    // window of the contig, as the table there holds no value.
    int32_t gcAt(int64_t p) const {
        if (p <= 0) return -1;
        if (p > lastWindow_) return 0;
        const int64_t k = p - tableStart_;
        // Starts outside the table give -1, which leaves the read aligned but not counted at any
        // GC.
        if (k < 0 || k >= int64_t(table_.size())) return -1;
        return table_[size_t(k)];
    }

    void tally(GCBiasMetric& metric, const Read& read, int32_t refStart) {
        // Reads without a read group, or whose index lies beyond the header's groups, count only
        // in the ALL_READS categories.
        const std::vector<int32_t>& categories =
            read.readGroup && size_t(read.readGroup->index) < categories_.byReadGroup.size()
                ? categories_.byReadGroup[size_t(read.readGroup->index)]
                : categories_.withoutReadGroup;
        // A zero-length read counts nowhere, not even as a cluster.
        if (read.len == 0) return;
        const bool duplicate = read.flag & BAM_FDUP;
        // A cluster is an unpaired read or the first read of a pair, so each pair adds one to
        // totalClusters.
        const bool cluster = !(read.flag & BAM_FPAIRED) || (read.flag & BAM_FREAD1);
        const bool mapped = !(read.flag & BAM_FUNMAP);
        const int32_t gc = mapped ? gcAt(windowStart(read)) : -1;
        int32_t errors = 0;
        // Mismatches are counted once per read and added to every category the read lands in.
        if (gc >= 0) errors = countMismatchesWithInsDel(read, reference_, refStart);
        for (int32_t index : categories) {
            // A duplicate skips the UNIQUE categories entirely, including their totalClusters and
            // alignedReads.
            if (duplicate && categories_.list[size_t(index)].unique) continue;
            GCBiasCounts& counts = metric.counts()[size_t(index)];
            counts.totalClusters += cluster;
            if (!mapped) continue;
            ++counts.alignedReads;
            if (gc < 0) continue;
            ++counts.readStarts[size_t(gc)];
            counts.bases[size_t(gc)] += read.len;
            counts.errors[size_t(gc)] += errors;
        }
    }

    const GCBiasCategories& categories_;
    std::vector<Read*> fetched_;
    std::vector<Read*> kept_;
    // GC per window start, indexed from tableStart_; rebuilt by each exec call.
    std::vector<int32_t> table_;
    int64_t tableStart_ = 0;
    int64_t lastWindow_ = -1;
    std::string reference_;
};

Algo::Engine* GCBias::newEngine(AlgoContext& walkerCtx) { return new Engine(walkerCtx, *this); }

TemplateAlgoBuilder<GCBias> registerGcBias("GCBias");

}  // namespace
