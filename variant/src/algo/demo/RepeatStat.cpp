/*
 * Runs the short-read repeat statistics as an Algo. Walkers count repeats per window through a
 * counter built from the shared parameters, accumulate merges their tables, and finish fits and
 * writes the indel-cap model from the merged table. Without read input, finish loads the table
 * from the detail file instead. That is why non-traversal mode is supported and a bam is required
 * only when no detail path is given; with reads, the detail path names a file to write.
 */
#include "algo/demo/RepeatStat.h"

#include <chrono>
#include <cstdio>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/demo/RepeatAlgoWords.h"
#include "algo/demo/RepeatIndelModel.h"
#include "algo/demo/RepeatTextOutput.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/TextParse.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/reads/ReadCache.h"

namespace {

// Function-local static: built on the first call and returned by every later call.
Logger& repeatStatLog() {
    static Logger log("RepeatStat");
    return log;
}

// Static builder object that ties the name RepeatStat to this class for the algo registry.
TemplateAlgoBuilder<RepeatStat> builder("RepeatStat");

// Every option is long-only and handled by name; the all-null entry ends the table.
const OptionEntry kOptions[] = {
    {"max_repeat_unit_size", required_argument, 0, "Maximum repeat unit size (default: 3)"},
    {"min_repeat_count", required_argument, 0, "Minimum repeat count (default: 3)"},
    {"max_repeat_count", required_argument, 0, "Maximum repeat count (default: 100)"},
    {"min_map_qual", required_argument, 0, "Minimum mapping quality (default: 20)"},
    {"min_depth", required_argument, 0, "Minimum depth (default: 1)"},
    {"max_allele_frac", required_argument, 0, "Maximum allele fraction (default: 0.1)"},
    {"detail", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Reads are not fetched with these flags: unmapped, secondary, QC-fail, duplicate.
constexpr uint32_t kExcludedFlags = 0x704;
// The longest reference stretch a window reads past its end, so that copy counting cannot
// run away on a huge max_repeat_count.
constexpr uint32_t kMaxRepeatCountLimit = 100000;
// Upper bound on max_repeat_unit_size, which also sets how far before a window the reference is
// fetched.
constexpr uint32_t kMaxUnitSizeLimit = 1000;

// Parses straight into uint32_t; on a parse failure or a value outside [minimum, maximum], the
// message gives the allowed range.
uint32_t parseCount(const std::string& algo, const char* option, const char* text,
                    uint32_t minimum, uint32_t maximum) {
    uint32_t value = 0;
    if (parseInteger(text, value) != 0 || value < minimum || value > maximum)
        throw InvalidArgument(formatMessage("%s: invalid %s %s (expected %u to %u)", algo.c_str(),
                                            option, text, minimum, maximum));
    return value;
}

}  // namespace

RepeatStat::RepeatStat(AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    OptionTable table(kOptions);
    if (printRepeatAlgoUsage(*this, table)) return;
    int index = -1;
    // Every option is long, so any nonzero code is an error.
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
        if (c != 0) throw InvalidArgument(formatMessage("%s: invalid option", name.c_str()));
        const std::string option = table.name(index);
        const char* v = optarg;
        if (option == "max_repeat_unit_size")
            param_.max_repeat_unit_size = parseCount(name, "max_repeat_unit_size", v, 1, kMaxUnitSizeLimit);
        else if (option == "min_repeat_count")
            param_.min_repeat_count = parseCount(name, "min_repeat_count", v, 2, kMaxRepeatCountLimit);
        else if (option == "max_repeat_count")
            param_.max_repeat_count = parseCount(name, "max_repeat_count", v, 1, kMaxRepeatCountLimit);
        else if (option == "min_map_qual")
            param_.min_map_qual = parseCount(name, "min_map_qual", v, 0, 255);
        else if (option == "min_depth")
            param_.min_depth = parseCount(name, "min_depth", v, 0, UINT32_MAX);
        else if (option == "max_allele_frac") {
            // The negated comparison also rejects NaN; no upper bound is checked.
            if (parseReal(v, param_.max_allele_frac) != 0 || !(param_.max_allele_frac >= 0))
                throw InvalidArgument(
                    formatMessage("%s: invalid max_allele_frac %s", name.c_str(), v));
        } else {
            // The only option left in the table is detail.
            detailPath_ = v;
        }
    }
    outputPath_ = repeatAlgoOutputPath(name, argc, argv, optind);
    // A detail path with no reads means finish loads the table from that file, so no bam is
    // needed; with reads, the reference is required.
    if (!ctx.readCache && detailPath_.empty())
        throw InvalidArgument(formatMessage("%s: missing bam input", name.c_str()));
    if (ctx.readCache && !ctx.reference)
        throw InvalidArgument(formatMessage("%s: Missing reference", name.c_str()));
}

RepeatStat::~RepeatStat() = default;

void RepeatStat::init() {
    // Non-traversal mode is allowed because finish can build the table from a detail file alone;
    // the bit is set before the base init runs.
    supportedModes |= 1u << MODE_NON_TRAVERSAL;
    Algo::init();
}

Algo::Engine* RepeatStat::newEngine(AlgoContext& walkerCtx) { return new Engine(walkerCtx, *this); }

// Results of another type are ignored; a matching result's table is moved in and merged.
void RepeatStat::accumulate(const Shard&, std::unique_ptr<Algo::Result> result) {
    auto* mine = dynamic_cast<Result*>(result.get());
    if (mine) mergeRepeatStatTables(table_, std::move(mine->table));
}

void RepeatStat::finish() {
    if (ctx.mode == MODE_HELP) return;
    const auto started = std::chrono::steady_clock::now();
    if (!detailPath_.empty()) {
        // With reads the detail file is written from the counted table, and without reads it fills
        // table_. Either way the model is fitted from table_.
        if (ctx.readCache) {
            RepeatTextOutput detail(name, "detail", detailPath_);
            writeRepeatStatDetail(detail.file(), table_);
            detail.close();
        } else {
            readRepeatStatDetail(name, detailPath_, param_.max_repeat_count, table_);
        }
    }
    RepeatTextOutput output(name, "output", outputPath_);
    const size_t fitted = writeRepeatIndelModel(table_, output.file());
    output.close();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    repeatStatLog().log(Logger::kInfo, "%s: fitted %zu groups of %zu motifs in %.2f s",
                        name.c_str(), fitted, table_.size(), seconds);
}

RepeatStat::Engine::Engine(AlgoContext& walkerCtx, RepeatStat& algo)
    : Algo::Engine(walkerCtx, algo), param_(algo.param()), counter_(param_) {}

// The reference is fetched from U bases before the window (clamped at 0) to U x max_repeat_count
// past its end (clamped at UINT32_MAX), so repeats near the window can be followed out. Example:
// start 1000, end 2000, U 3, max 100 gives [997, 2300).
void RepeatStat::Engine::exec(uint32_t start, uint32_t end) {
    needStart = end;
    if (!ctx.readCache || !ctx.reference || start >= end) return;
    const uint64_t U = param_.max_repeat_unit_size;
    const uint32_t rs = start < U ? 0 : uint32_t(start - U);
    const uint64_t wantedEnd =
        std::min<uint64_t>(uint64_t(end) + U * param_.max_repeat_count, UINT32_MAX);
    ref_.resize(size_t(wantedEnd - rs));
    const int32_t got = ctx.reference->fetch(ctx.shard.contig, rs, uint32_t(wantedEnd), ref_.data());
    // got is the number of bases actually returned, which can fall short at the contig end. re
    // marks that real end and also caps the counted window.
    if (got <= 0) return;
    const uint32_t re = rs + uint32_t(got);
    reads_.clear();
    if (ctx.readCache->fetch(start, end, kExcludedFlags, reads_) == 0) return;
    counter_.countWindow(ref_.data(), rs, re, start, std::min(end, re), reads_, table_);
}

// The table is moved out and then cleared, so the next shard starts empty.
std::unique_ptr<Algo::Result> RepeatStat::Engine::end() {
    auto result = std::make_unique<Result>();
    result->table = std::move(table_);
    table_.clear();
    return result;
}
