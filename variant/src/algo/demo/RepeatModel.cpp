/*
 * Drives repeat-model training as an Algo. The constructor parses and bounds the options, and it
 * requires both a reference and read input. init opens the known-site files, and each walker gets
 * an Engine with its own clones of those caches and its own RepeatScanner. For each window the
 * Engine fetches the reference and the reads, turns known sites into positions, and lets the
 * scanner add accepted repeats to its copy table. end passes that table and the newly seen
 * overlong count to accumulate, which merges them. finish writes the optional detail file and the
 * fitted model, then logs the time taken.
 */
#include "algo/demo/RepeatModel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/demo/RepeatAlgoWords.h"
#include "algo/demo/RepeatTextOutput.h"
#include "algo/demo/RepeatUnit.h"
#include "algo/demo/RepeatWindow.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/TextParse.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/filter/ReadFlagRules.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Function-local static: built on the first call and returned by every later call, so all messages
// log under one name.
Logger& repeatModelLog() {
    static Logger log("RepeatModel");
    return log;
}

// Static builder object that ties the name RepeatModel to this class for the algo registry.
TemplateAlgoBuilder<RepeatModel> builder("RepeatModel");

// The constructor handles entries whose third field is 0 by name, and known_sites also answers to
// 'k'. The all-null entry ends the table.
const OptionEntry kOptions[] = {
    {"detail", required_argument, 0, nullptr},
    {"max_repeat_unit_size", required_argument, 0, "Maximum repeat unit size (default: 2)"},
    {"min_repeat_count", required_argument, 0, "Minimum repeat count (default: 4)"},
    {"max_repeat_count", required_argument, 0, "Maximum repeat count (default: 100)"},
    {"min_map_qual", required_argument, 0, nullptr},
    {"min_decay", required_argument, 0, nullptr},
    {"min_group_count", required_argument, 0, nullptr},
    {"phased", optional_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"known_sites", required_argument, 'k', nullptr},
    {nullptr, 0, 0, nullptr},
};

// Base mask handed to parseReadFlagMask, together with the current mask, when read_flag_mask is
// given.
constexpr uint32_t kBaseFlagMask = 0x360204;
// Copies of the longest unit read past a window: bounded so the reference buffer stays sane.
constexpr uint32_t kMaxRepeatCountLimit = 100000;

// Parses into a 64-bit integer, so negative or oversized text is caught before narrowing to
// uint32_t. A parse failure or a value outside [minimum, maximum] throws InvalidArgument naming
// the algo, option and text; for example, "2" for min_repeat_count (minimum 3) throws.
uint32_t parseBounded(const std::string& algo, const char* option, const char* text,
                      int64_t minimum, int64_t maximum) {
    int64_t value = 0;
    if (parseInteger(text, value) != 0 || value < minimum || value > maximum)
        throw InvalidArgument(formatMessage("%s: invalid %s %s", algo.c_str(), option, text));
    return uint32_t(value);
}

}  // namespace

RepeatModel::RepeatModel(AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    OptionTable table(kOptions);
    // If usage was printed, the constructor stops here and skips option parsing and every input
    // check below.
    if (printRepeatAlgoUsage(*this, table)) return;
    int index = -1;
    // 'k' is the short form of known_sites, any other nonzero code is rejected, and 0 means a long
    // option looked up by index.
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
        if (c == 'k') {
            knownSitePaths_.push_back(optarg);
            continue;
        }
        if (c != 0) throw InvalidArgument(formatMessage("%s: invalid option", name.c_str()));
        const std::string option = table.name(index);
        const char* v = optarg;
        // Each long option sets one field. The unit size is capped at kRepeatKeyMaxUnit so the
        // unit fits a repeat key. phased is on when given bare or with any value not starting with
        // '0'. The final else takes known_sites in its long form.
        if (option == "detail")
            detailPath_ = v;
        else if (option == "max_repeat_unit_size")
            param_.maxRepeatUnitSize =
                parseBounded(name, "max_repeat_unit_size", v, 1, kRepeatKeyMaxUnit);
        else if (option == "min_repeat_count")
            param_.minRepeatCount = parseBounded(name, "min_repeat_count", v, 3, kMaxRepeatCountLimit);
        else if (option == "max_repeat_count")
            param_.maxRepeatCount = parseBounded(name, "max_repeat_count", v, 3, kMaxRepeatCountLimit);
        else if (option == "min_map_qual")
            param_.minMapQual = parseBounded(name, "min_map_qual", v, 0, 255);
        else if (option == "min_group_count")
            param_.minGroupCount = parseBounded(name, "min_group_count", v, 0, UINT32_MAX);
        else if (option == "min_decay") {
            // The negated comparison also rejects NaN. A minDecay below 1 would let a neighbour
            // count larger than the centre still pass as decaying.
            if (parseReal(v, param_.minDecay) != 0 || !(param_.minDecay >= 1.0))
                throw InvalidArgument(formatMessage("%s: invalid min_decay %s", name.c_str(), v));
        } else if (option == "phased")
            param_.phased = !v || v[0] != '0';
        else if (option == "read_flag_mask")
            param_.readFlagMask = parseReadFlagMask(param_.readFlagMask, v, kBaseFlagMask);
        else
            knownSitePaths_.push_back(v);
    }
    // The output path comes from the arguments left after optind.
    outputPath_ = repeatAlgoOutputPath(name, argc, argv, optind);
    // Checked only after all options are read, since the two counts may come in either order;
    // equal counts are allowed.
    if (param_.maxRepeatCount < param_.minRepeatCount)
        throw InvalidArgument(formatMessage("%s: max_repeat_count smaller than min_repeat_count (%u < %u)",
                                            name.c_str(), param_.maxRepeatCount,
                                            param_.minRepeatCount));
    // When both inputs are missing, one combined message is given before the single-input checks.
    if (!ctx.reference && !ctx.readCache)
        throw InvalidArgument(formatMessage("%s: Missing reference and bam input", name.c_str()));
    if (!ctx.reference) throw InvalidArgument(formatMessage("%s: Missing reference", name.c_str()));
    if (!ctx.readCache) throw InvalidArgument(formatMessage("%s: Missing bam input", name.c_str()));
}

RepeatModel::~RepeatModel() = default;

// In help mode no known-site file is opened. Otherwise the files are opened against the reference
// into knownSites_, which every Engine clones.
void RepeatModel::init() {
    Algo::init();
    if (ctx.mode == MODE_HELP) return;
    openRepeatKnownSites(name, knownSitePaths_, ctx.reference, knownSites_);
}

// Each walker gets its own Engine, bound to the walker's context and to this algo.
Algo::Engine* RepeatModel::newEngine(AlgoContext& walkerCtx) {
    return new Engine(walkerCtx, *this);
}

// Results of another type are ignored. The shard's table is moved in and merged, and overlong adds
// only the repeats this result newly skipped, because Engine::end reports the increase since its
// previous call.
void RepeatModel::accumulate(const Shard&, std::unique_ptr<Algo::Result> result) {
    auto* mine = dynamic_cast<Result*>(result.get());
    if (!mine) return;
    mergeRepeatCopyTables(table_, std::move(mine->table));
    overlong_ += mine->overlong;
}

// Help mode writes nothing. The detail file, if asked for, is written from the same merged table
// as the model. The log reports groups fitted against all repeat keys, and the time covers writing
// only.
void RepeatModel::finish() {
    if (ctx.mode == MODE_HELP) return;
    const auto started = std::chrono::steady_clock::now();
    if (overlong_)
        repeatModelLog().log(Logger::kWarn, "%s: left out %llu repeats of more than %u copies",
                             name.c_str(), (unsigned long long)overlong_, kRepeatKeyMaxCopies);
    if (!detailPath_.empty()) {
        RepeatTextOutput detail(name, "detail", detailPath_);
        writeRepeatCopyDetail(detail.file(), table_);
        detail.close();
    }
    RepeatTextOutput output(name, "output", outputPath_);
    const size_t modelled = writeRepeatModel(output.file(), table_, param_);
    output.close();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    repeatModelLog().log(Logger::kInfo, "%s: fitted %zu groups of %zu repeat keys in %.2f s",
                         name.c_str(), modelled, table_.size(), seconds);
}

// param_ refers to the algo's parameters, and scanner_ is built from that same reference. Each
// known-site cache is cloned so every engine can switch contigs on its own copy.
RepeatModel::Engine::Engine(AlgoContext& walkerCtx, RepeatModel& algo)
    : Algo::Engine(walkerCtx, algo), param_(algo.param()), scanner_(param_) {
    for (const auto& cache : algo.knownSites()) knownSites_.push_back(cache->clone());
}

RepeatModel::Engine::~Engine() {
    // Clones report into their parents and must go first.
    knownSites_.clear();
}

void RepeatModel::Engine::begin() {
    Algo::Engine::begin();
    // The last window also measures a repeat beginning at the shard end.
    needEnd = ctx.shard.end + 1;
    // Every clone moves to the shard's contig before exec asks it for sites.
    for (auto& cache : knownSites_) cache->setContig(ctx.shard.contig);
}

void RepeatModel::Engine::exec(uint32_t start, uint32_t end) {
    needStart = end;
    // With no inputs, or with an empty window, nothing is counted.
    if (!ctx.readCache || !ctx.reference || start >= end) return;
    uint32_t lo = 0, top = 0;
    // Fills ref_ with the reference of [lo, top) around the window; on failure the window is
    // skipped.
    if (!fetchRepeatWindow(*ctx.reference, ctx.shard.contig, start, end, param_, ref_, lo, top))
        return;
    reads_.clear();
    // A repeat may begin at the window end: its reads may start there too.
    if (ctx.readCache->fetch(start, end + 1, param_.readFlagMask, reads_) == 0) return;
    // Fills sites_ with positions of known variants near the window. scanWindow binary-searches
    // them, so they must be in ascending order.
    knownRepeatSitePositions(knownSites_, start, end, events_, sites_);
    scanner_.scanWindow(ref_.data(), lo, top, start, end, reads_, sites_, table_);
}

// The table is moved out and then cleared, so the next shard starts empty. overlong is the
// difference since the last end, because the scanner's count keeps growing across shards.
std::unique_ptr<Algo::Result> RepeatModel::Engine::end() {
    auto result = std::make_unique<Result>();
    result->table = std::move(table_);
    table_.clear();
    result->overlong = scanner_.overlongRepeats() - overlongReported_;
    overlongReported_ = scanner_.overlongRepeats();
    return result;
}
