/*
 * Runs the read-metric algos. A concrete algo's constructor prints help or records the command
 * line, parses its flags, opens a staged report and adds builders; each builder also makes one
 * master metric. Every walker Engine makes its own metrics from the shared builders in begin,
 * feeds each read of each window to all of them in exec, and hands them back from end as a Result.
 * accumulate merges each Result into the master metrics by builder order. finish finalizes them,
 * writes their sections and publishes the report only when every write and the close succeed.
 */
#include "algo/metrics/ReadMetricsAlgo.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "algo/OptionTable.h"
#include "base/Exception.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadPairs.h"

ReadMetrics::~ReadMetrics() = default;
ReadMetricsFactory::~ReadMetricsFactory() = default;

ReadMetricsAlgo::ReadMetricsAlgo(AlgoContext& ctx, const char* name) : Algo(ctx, name) {}

ReadMetricsAlgo::~ReadMetricsAlgo() {
    // A report that did not reach finish stays unpublished; the staged file goes with it.
    if (out_) fclose(out_);
}

// Builds the report's first line: a fixed prefix, the driver's command line, " --algo", then each
// algo word after a space. With quoteEmptyWords, an empty word prints as '' so it stays visible.
std::string metricsHeaderLine(const std::string& commandLine, int argc, char** argv,
                              bool quoteEmptyWords) {
    std::string line = "#HalvorixCommandLine: " + commandLine + " --algo";
    for (int i = 0; i < argc; ++i) {
        line += ' ';
        line += (quoteEmptyWords && !*argv[i]) ? "''" : argv[i];
    }
    return line;
}

void printMetricsUsage(FILE* out, const char* usage, const std::string& name,
                       const OptionTable& table) {
    std::string text(usage);
    // Replaces every %s in the usage text with the algo name, so a usage string with two %s gets
    // the name twice.
    for (size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, name);
    text += "Options for " + name + ":\n";
    fputs(text.c_str(), out);
    table.printHelp(out, nullptr);
}

// In help mode, marks help as supported and prints usage to stderr. The true return tells the
// constructor to stop before parsing options or opening a file.
bool ReadMetricsAlgo::printHelpInHelpMode(const char* usage, const OptionTable& table) {
    if (ctx.mode != MODE_HELP) return false;
    supportedModes |= 1u << MODE_HELP;
    printMetricsUsage(stderr, usage, name, table);
    return true;
}

void ReadMetricsAlgo::recordCommandLine(int argc, char** argv, bool quoteEmptyWords) {
    headerLine_ = metricsHeaderLine(ctx.commandLine, argc, argv, quoteEmptyWords);
}

// Exactly one word must remain after the options: the output path. The reference check comes
// before the bam check, so when both are missing the message names both.
void checkMetricsRun(const AlgoContext& ctx, const std::string& name, int argc, int firstWord) {
    if (firstWord >= argc)
        throw InvalidArgument(formatMessage("%s: missing output file", name.c_str()));
    if (firstWord + 1 < argc)
        throw InvalidArgument(formatMessage("%s: extra argument after output", name.c_str()));
    if (!ctx.reference)
        throw InvalidArgument(ctx.readCache
                                  ? formatMessage("%s: Missing reference", name.c_str())
                                  : formatMessage("%s: Missing reference and bam input",
                                                  name.c_str()));
    if (!ctx.readCache) throw InvalidArgument(formatMessage("%s: Missing bam input", name.c_str()));
}

FILE* openMetricsReport(const AlgoContext& ctx, const std::string& name, int argc, char** argv,
                        int firstWord, const std::string& header, std::string& path,
                        StagedOutput& staged) {
    checkMetricsRun(ctx, name, argc, firstWord);
    path = argv[firstWord];
    const std::string dir = directoryOf(path);
    // The output's directory must be writable and searchable before anything is staged.
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        // errno is saved at once, so the formatting calls below cannot change it.
        const int error = errno;
        throw InvalidArgument(formatMessage("cannot open file %s, %s", path.c_str(), strerror(error)));
    }
    // The report is written under a temporary name and moves into place only when the
    // whole run succeeded.
    staged.stage(path);
    FILE* out = fopen(staged.path().c_str(), "w");
    if (!out) {
        const int error = errno;
        // The staged name is dropped on failure, so nothing is left to publish.
        staged.discard();
        throw InvalidArgument(formatMessage("cannot open file %s, %s", path.c_str(), strerror(error)));
    }
    fputs(header.c_str(), out);
    fputc('\n', out);
    return out;
}

void ReadMetricsAlgo::openOutput(int argc, char** argv, int firstWord) {
    out_ = openMetricsReport(ctx, name, argc, argv, firstWord, headerLine_, outputPath_, staged_);
}

// The master metric is created before the builder moves into builders_. Moving the unique_ptr
// leaves the builder object in place, so the options the metric points to stay valid.
void ReadMetricsAlgo::addBuilder(std::unique_ptr<ReadMetricsFactory> builder) {
    metrics_.push_back(builder->create());
    builders_.push_back(std::move(builder));
}

// Only the exact words true and false are accepted; a missing value throws too.
bool metricsFlagValue(const std::string& name, const char* option, const char* text) {
    if (text && strcmp(text, "true") == 0) return true;
    if (text && strcmp(text, "false") == 0) return false;
    throw InvalidArgument(
        formatMessage("%s: set true or false for argument %s", name.c_str(), option));
}

// Walks the options with the table. A nonzero code, which marks a short or unknown option, throws.
// Each long option whose name matches a flag sets that bool from optarg. Returns optind, the index
// of the first word after the options.
int ReadMetricsAlgo::parseFlagOptions(OptionTable& table, int argc, char** argv,
                                      std::initializer_list<std::pair<const char*, bool*>> flags) {
    int index = -1;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
        if (c != 0) throw InvalidArgument(formatMessage("%s: unknown option", name.c_str()));
        const char* option = table.name(index);
        for (const auto& [flagName, flag] : flags) {
            if (strcmp(option, flagName) == 0) *flag = metricsFlagValue(name, option, optarg);
        }
    }
    return optind;
}

// Throws std::bad_cast when the result is not this algo's Result.
void ReadMetricsAlgo::accumulate(const Shard&, std::unique_ptr<Algo::Result> result) {
    mergeResult(dynamic_cast<Result&>(*result));
}

// Metrics pair up by index, which is builder order in both lists; the loop stops at the shorter
// list.
void ReadMetricsAlgo::mergeResult(Result& result) {
    for (size_t i = 0; i < metrics_.size() && i < result.metrics.size(); ++i)
        metrics_[i]->merge(*result.metrics[i]);
}

Algo::Engine* ReadMetricsAlgo::newEngine(AlgoContext& walkerCtx) {
    return new Engine(walkerCtx, *this);
}

// Finalizes each master metric once, then writes each of its sections as a title line, its data
// lines and a blank line. A metric whose title or output count differs from getNumTypes aborts the
// report.
void ReadMetricsAlgo::writeSections() {
    std::vector<std::string> titles;
    std::vector<std::vector<std::string>> sections;
    for (const std::unique_ptr<ReadMetrics>& metric : metrics_) {
        metric->finalize();
        const size_t n = size_t(metric->getNumTypes());
        titles.clear();
        sections.clear();
        metric->getTitles(titles);
        if (titles.size() != n) throw RuntimeError(formatMessage("titles.size() != nType"));
        metric->getTextOutputs(sections);
        if (sections.size() != n) throw RuntimeError(formatMessage("lines.size() != nType"));
        for (size_t i = 0; i < n; ++i) {
            fputs(titles[i].c_str(), out_);
            fputc('\n', out_);
            for (const std::string& line : sections[i]) {
                fputs(line.c_str(), out_);
                fputc('\n', out_);
            }
            fputc('\n', out_);
        }
    }
}

// ferror is read before fclose, because fclose frees the stream. errno is kept from before the
// close unless the close itself fails. out is set to null in every case, so the destructor will
// not close it again. A failure discards the staged file; success moves it into place.
void closeMetricsReport(FILE*& out, StagedOutput& staged, const std::string& name,
                        const std::string& path) {
    // A write error anywhere before the close shows in the stream's error flag.
    const bool writeFailed = ferror(out) != 0;
    int error = errno;
    const bool closeFailed = fclose(out) != 0;
    if (closeFailed) error = errno;
    out = nullptr;
    if (writeFailed || closeFailed) {
        staged.discard();
        throw RuntimeError(formatMessage("%s: Failed to close file %s: %s\n", name.c_str(),
                                         path.c_str(), strerror(error)));
    }
    staged.publish();
}

// out_ is null when no report was opened, and then nothing is written. metrics_ is cleared before
// builders_, so no metric outlives the builder options it points to.
void ReadMetricsAlgo::finish() {
    if (!out_) return;
    writeSections();
    closeMetricsReport(out_, staged_, name, outputPath_);
    metrics_.clear();
    builders_.clear();
}

ReadMetricsAlgo::Engine::Engine(AlgoContext& walkerCtx, ReadMetricsAlgo& algo)
    : Algo::Engine(walkerCtx, algo), metricsAlgo(algo) {}

ReadMetricsAlgo::Engine::~Engine() = default;

// Help-mode engines make no metrics. Otherwise each engine builds its own metrics from the shared
// builders, so walker threads never share a counter.
void ReadMetricsAlgo::Engine::begin() {
    if (ctx.mode == MODE_HELP) return;
    Algo::Engine::begin();
    metrics_.clear();
    for (const std::unique_ptr<ReadMetricsFactory>& builder : metricsAlgo.builders())
        metrics_.push_back(builder->create());
}

void ReadMetricsAlgo::Engine::exec(uint32_t start, uint32_t end) {
    needStart = end;
    const uint32_t low = lowerBound(start);
    fetched_.clear();
    ctx.readCache->fetch(start, end, kFetchFlagMask, fetched_);

    // The pair search works on a copy, so fetched_ still lists every fetched read for the loop
    // below.
    unpaired_ = fetched_;
    pairs_.clear();
    extractOverlappingPairs(unpaired_, pairs_);
    // pairs_ is read as consecutive two-read groups. Each pair is mapped both ways, so either read
    // finds its mate.
    for (size_t i = 0; i + 1 < pairs_.size(); i += 2) {
        mateMap_[pairs_[i]] = pairs_[i + 1];
        mateMap_[pairs_[i + 1]] = pairs_[i];
    }

    // Reads starting below the lower bound were counted by an earlier window.
    kept_.clear();
    // refStart and refEnd span the kept reads. With none kept they stay inverted, and processReads
    // is not called.
    uint32_t refStart = UINT32_MAX;
    uint32_t refEnd = 0;
    for (Read* read : fetched_) {
        if (uint32_t(read->pos) < low) continue;
        kept_.push_back(read);
        refStart = std::min(refStart, uint32_t(read->pos));
        // A read covering no reference still covers its start.
        refEnd = std::max(refEnd, std::max(uint32_t(read->end), uint32_t(read->pos) + 1));
    }
    // Reads at [100,150) and [120,200) give a reference span of [100,200).
    if (!kept_.empty()) processReads(kept_, refStart, end, refEnd);
    // Cleared so that this window's read pointers are never looked up in the next one.
    mateMap_.clear();
}

// Reads without coordinates are collected in one pass. The span 0..1 only gets past processReads'
// empty check, and gives a one-byte NUL reference unless a contig other than NO_COOR is set.
void ReadMetricsAlgo::Engine::exec_no_coor() {
    kept_.clear();
    ctx.readCache->collectReads(kFetchFlagMask, kept_);
    processReads(kept_, 0, 1, 1);
}

void ReadMetricsAlgo::Engine::processReads(const std::vector<Read*>& reads, uint32_t refStart,
                                           uint32_t, uint32_t refEnd) {
    if (refEnd <= refStart || reads.empty()) return;
    // Filled with NUL first, so any position the fetch does not write, or the whole span when
    // nothing is fetched, reads as NUL.
    reference_.assign(refEnd - refStart, '\0');
    const char* contig = ctx.shard.contig;
    if (ctx.reference && contig && strcmp(contig, "NO_COOR") != 0)
        ctx.reference->fetch(contig, refStart, refEnd, &reference_[0]);
    for (const Read* read : reads) {
        // Records that are not BAMRead are skipped for every metric.
        const BAMRead* bamRead = dynamic_cast<const BAMRead*>(read);
        if (!bamRead) continue;
        auto mate = mateMap_.find(read);
        const BAMRead* mateRead =
            mate == mateMap_.end() ? nullptr : dynamic_cast<const BAMRead*>(mate->second);
        // Every metric sees every read and applies its own flag filters.
        for (const std::unique_ptr<ReadMetrics>& metric : metrics_)
            metric->handleReadWithMate(*bamRead, mateRead, reference_, int32_t(refStart));
    }
}

// Moves the metrics into the Result, leaving the engine with none; accumulate then merges them
// into the master set.
std::unique_ptr<Algo::Result> ReadMetricsAlgo::Engine::end() {
    return std::make_unique<Result>(std::move(metrics_));
}
