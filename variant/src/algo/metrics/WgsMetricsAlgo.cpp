/*
 * Collects whole-genome coverage metrics. The constructor parses options, opens the staged report
 * and sizes the histograms. Each Engine handles windows in exec: it fetches reference and reads
 * and books excluded bases by reason. It also builds unfiltered and high-quality depth per
 * position and folds them into capped histograms and threshold counts. accumulate merges the
 * engine results into totals_, and finish computes the summary and publishes the report only when
 * out_ was opened.
 */
#include "algo/metrics/WgsMetricsAlgo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/metrics/ReadMetrics.h"
#include "algo/metrics/MetricFormat.h"
#include "algo/metrics/ReadMetricsAlgo.h"
#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"
#include "readdata/reads/ReadCache.h"

namespace {

const OptionEntry kOptions[] = {
    {"min_map_qual", required_argument, 0, "Minimum read mapping quality (default: 20)"},
    {"min_base_qual", required_argument, 0, "Minimum base quality (default: 20)"},
    {"coverage_cap", required_argument, 0, "Maximum coverage limit for histogram"},
    {"include_unpaired", required_argument, 0,
     "Count unpaired reads, and paired reads with one end\nunmapped (default: false)"},
    {"base_qual_histogram", required_argument, 0,
     "Report base quality histogram (default:false)"},
    {"sample_size", required_argument, 0,
     "Sample Size used for Theoretical Het Sensitivity\nsampling (default: 10000)"},
    {nullptr, 0, 0, nullptr},
};

constexpr const char* kUsage =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
    "         --algo %s \\\n         wgs_metrics.txt\n\n";

// Unmapped, secondary and vendor-failed reads are never fetched.
constexpr uint32_t kFetchMask = BAM_FUNMAP | BAM_FSECONDARY | BAM_FQCFAIL;
// Bases below this quality count in no depth at all.
constexpr int32_t kMinUnfilteredQuality = 3;

// A reference position holding '.', 'N' or 'n' adds nothing to territory, depth or exclusions.
bool knownBase(char b) { return b != '.' && b != 'N' && b != 'n'; }

// Sums the reference span of every match block across the whole read, not just the current window,
// so an excluded read is charged its full aligned length.
int64_t alignedLength(const Read& read) {
    int64_t total = 0;
    ReadBlockIterator it;
    ReadBlockIterator::init(read, it, 0, 0xFFFFFFFFu, READ_BLOCK_MATCH);
    while (ReadBlockIterator::next(read, it)) total += it.refPos - it.refStart;
    return total;
}

// Calls visit(position, query offset) for each aligned base of read inside [start, end).
template <typename Visit>
void forEachAlignedBase(const Read& read, uint32_t start, uint32_t end, Visit&& visit) {
    // q advances in step with r inside each block, so visit gets matching reference and query
    // positions.
    ReadBlockIterator it;
    ReadBlockIterator::init(read, it, start, end, READ_BLOCK_MATCH);
    while (ReadBlockIterator::next(read, it)) {
        int32_t q = it.queryStart;
        for (uint32_t r = it.refStart; r < it.refPos; ++r, ++q) visit(r, q);
    }
}

}  // namespace

void WgsCounts::clear() {
    territory = 0;
    slots.fill(0.0);
    baseQualityHistogram.clear();
    unfilteredCoverageHistogram.clear();
    highQualityCoverageHistogram.clear();
}

// Only the exclusion slots and the depth-threshold slots are summed; slots outside these two
// ranges are not merged here.
void WgsCounts::add(const WgsCounts& other) {
    territory += other.territory;
    for (int s = kExcMapq; s <= kExcCapped; ++s) slots[size_t(s)] += other.slots[size_t(s)];
    for (int s = kPct1X; s <= kPct100X; ++s) slots[size_t(s)] += other.slots[size_t(s)];
    addElementwise(baseQualityHistogram, other.baseQualityHistogram);
    addElementwise(unfilteredCoverageHistogram, other.unfilteredCoverageHistogram);
    addElementwise(highQualityCoverageHistogram, other.highQualityCoverageHistogram);
}

// In help mode only the usage is printed and out_ stays null, so finish writes nothing. Coverage
// histograms get coverageCap + 1 entries, one per depth from 0 through the cap; the quality
// histogram starts with 127.
WgsMetricsAlgo::WgsMetricsAlgo(AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    if (ctx.mode == MODE_HELP) {
        supportedModes |= 1u << MODE_HELP;
        printMetricsUsage(stderr, kUsage, name, OptionTable(kOptions));
        return;
    }
    const std::string header = metricsHeaderLine(ctx.commandLine, argc, argv, false);
    parseOptions(argc, argv);
    if (options_.coverageCap < 1)
        throw InvalidArgument(
            formatMessage("%s: coverage_cap should be a positive number", name.c_str()));
    out_ = openMetricsReport(ctx, name, argc, argv, optind, header, outputPath_, staged_);
    totals_.baseQualityHistogram.assign(127, 0);
    totals_.unfilteredCoverageHistogram.assign(size_t(options_.coverageCap) + 1, 0);
    totals_.highQualityCoverageHistogram.assign(size_t(options_.coverageCap) + 1, 0);
}

WgsMetricsAlgo::~WgsMetricsAlgo() {
    // A run that never finished leaves no report behind.
    if (out_) fclose(out_);
}

void WgsMetricsAlgo::parseOptions(int argc, char** argv) {
    OptionTable table(kOptions);
    // An empty or unparsable argument and any value below low both throw; coverage_cap has its own
    // message.
    auto integer = [&](const char* option, int32_t low, int32_t& value) {
        if (parseInteger<int32_t>(optarg ? optarg : "", value) != 0 || value < low) {
            if (strcmp(option, "coverage_cap") == 0)
                throw InvalidArgument(
                    formatMessage("%s: coverage_cap should be a positive number", name.c_str()));
            throw InvalidArgument(formatMessage("%s: %s should be a non-negative integer, not '%s'",
                                                name.c_str(), option, optarg ? optarg : ""));
        }
    };
    auto flag = [&](const char* option, bool& value) {
        value = metricsFlagValue(name, option, optarg);
    };
    int index = -1;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
        // Accepted options are the long options of kOptions, for which parse returns 0.
        if (c != 0) throw InvalidArgument(formatMessage("%s: unknown option", name.c_str()));
        const char* option = table.name(index);
        // The final else can only be base_qual_histogram, the one remaining entry.
        if (strcmp(option, "min_map_qual") == 0)
            integer(option, 0, options_.minMapQual);
        else if (strcmp(option, "min_base_qual") == 0)
            integer(option, 0, options_.minBaseQual);
        else if (strcmp(option, "coverage_cap") == 0)
            integer(option, 1, options_.coverageCap);
        else if (strcmp(option, "sample_size") == 0)
            integer(option, 0, options_.sampleSize);
        else if (strcmp(option, "include_unpaired") == 0)
            flag(option, options_.includeUnpaired);
        else
            flag(option, options_.baseQualHistogram);
    }
}

void WgsMetricsAlgo::accumulate(const Shard&, std::unique_ptr<Algo::Result> result) {
    // The result must be this algorithm's Result; any other type makes the reference dynamic_cast
    // throw std::bad_cast.
    totals_.add(dynamic_cast<Result&>(*result).counts);
}

Algo::Engine* WgsMetricsAlgo::newEngine(AlgoContext& walkerCtx) {
    return new Engine(walkerCtx, *this);
}

void WgsMetricsAlgo::finish() {
    if (!out_) return;
    computeWgsSummary(totals_, options_, ctx.pool);
    writeWgsReport(out_, totals_, options_);
    closeMetricsReport(out_, staged_, name, outputPath_);
}

WgsMetricsAlgo::Engine::Engine(AlgoContext& walkerCtx, WgsMetricsAlgo& algo)
    : Algo::Engine(walkerCtx, algo), options_(algo.options()) {}

void WgsMetricsAlgo::Engine::begin() {
    Algo::Engine::begin();
    // counts_ is reset on each begin, so the copy that end returns holds only what exec added
    // since then.
    counts_.clear();
}

std::unique_ptr<Algo::Result> WgsMetricsAlgo::Engine::end() {
    return std::make_unique<Result>(counts_);
}

void WgsMetricsAlgo::Engine::exec(uint32_t start, uint32_t end) {
    needStart = end;
    // Nothing is counted for an empty range or a missing reference, read cache or contig.
    if (end <= start || !ctx.reference || !ctx.readCache || !ctx.shard.contig) return;
    reference_.assign(end - start, 0);
    const int32_t fetched = ctx.reference->fetch(ctx.shard.contig, start, end, reference_.data());
    if (fetched < 1) return;
    // A short fetch, as at a contig's end, shrinks the window to the bases actually returned.
    end = start + uint32_t(fetched);

    fetched_.clear();
    ctx.readCache->fetch(start, end, kFetchMask, fetched_);
    // Order matters: screenReads fills usable_, which countUnfiltered and groupMates read. The
    // group loop below then completes highQuality_ before countDepths folds both depth arrays.
    screenReads(start, end);
    countUnfiltered(start, end);
    groupMates();

    const size_t length = end - start;
    for (size_t i = 0; i < length; ++i) counts_.territory += knownBase(reference_[i]);
    highQuality_.assign(length, 0);
    for (const Read* read : singles_)
        countGoodBases(*read, start, end, highQuality_.data(), start);
    for (size_t g = 0; g < groupCount_; ++g) {
        // A position covered by good bases of several alignments of one template counts once.
        uint32_t lo = end, hi = start;
        for (const Read* read : groups_[g]) {
            lo = std::min(lo, std::max(start, uint32_t(read->pos)));
            hi = std::max(hi, std::min(end, uint32_t(read->end)));
        }
        if (hi <= lo) continue;
        span_.assign(hi - lo, 0);
        // Depth here is indexed relative to lo.
        for (const Read* read : groups_[g]) countGoodBases(*read, start, end, span_.data(), lo);
        for (size_t i = 0; i < span_.size(); ++i) {
            const int32_t c = span_[i];
            if (c <= 0) continue;
            // Good bases beyond the first at a position are booked as overlap; two mates with good
            // bases at one position add 1 to kExcOverlap and 1 to depth.
            counts_.slots[kExcOverlap] += c - 1;
            ++highQuality_[lo - start + i];
        }
    }
    countDepths(start, end);
}

void WgsMetricsAlgo::Engine::screenReads(uint32_t start, uint32_t) {
    // Checks run in the order mapping quality, duplicate, pairing, so a low-mapq duplicate is
    // charged only under kExcMapq. A read passes pairing if it is paired with a mapped mate, or if
    // include_unpaired is set.
    const uint32_t low = lowerBound(start);
    usable_.clear();
    for (Read* read : fetched_) {
        const bool countHere = uint32_t(read->pos) >= low;
        int slot = -1;
        if (read->mapq < options_.minMapQual)
            slot = kExcMapq;
        else if (read->flag & BAM_FDUP)
            slot = kExcDupe;
        else if (((read->flag & BAM_FPAIRED) && !(read->flag & BAM_FMUNMAP)) ||
                 options_.includeUnpaired)
            usable_.push_back(read);
        else
            slot = kExcUnpaired;
        // A read is excluded once, in the window that holds its start.
        if (slot >= 0 && countHere) counts_.slots[size_t(slot)] += double(alignedLength(*read));
    }
}

void WgsMetricsAlgo::Engine::countUnfiltered(uint32_t start, uint32_t end) {
    const int32_t cap = options_.coverageCap;
    // Unfiltered depth takes each aligned base of a usable read over a known reference base with
    // quality at least kMinUnfilteredQuality, whatever min_base_qual is. Once a position reaches
    // the cap, further bases add to neither the depth nor the quality histogram.
    unfiltered_.assign(end - start, 0);
    std::vector<int64_t>& qualities = counts_.baseQualityHistogram;
    for (const Read* read : usable_) {
        // Bases stored without qualities have none to count.
        if (!hasQualities(read->quals, read->len)) continue;
        forEachAlignedBase(*read, start, end, [&](uint32_t r, int32_t q) {
            const size_t x = r - start;
            const uint8_t quality = read->quals[q];
            if (!knownBase(reference_[x]) || quality < kMinUnfilteredQuality) return;
            if (unfiltered_[x] >= cap) return;
            // The histogram grows when a quality lies beyond its size.
            if (qualities.size() <= quality) qualities.resize(size_t(quality) + 1, 0);
            ++qualities[quality];
            ++unfiltered_[x];
        });
    }
}

void WgsMetricsAlgo::Engine::groupMates() {
    // byName_ holds a pending single's index in usable_, or -(group + 1).
    byName_.clear();
    groupCount_ = 0;
    std::vector<char> grouped(usable_.size(), 0);
    // The first read of a name stores its index; the second opens a group holding both, and later
    // ones join it. For names a, b, a, a, reads 0, 2 and 3 form group 0 and read 1 stays single.
    // groups_ vectors are reused across calls, and groupCount_ says how many are live.
    for (size_t i = 0; i < usable_.size(); ++i) {
        const std::string_view readName(usable_[i]->name ? usable_[i]->name : "");
        auto [it, inserted] = byName_.emplace(readName, int64_t(i));
        if (inserted) continue;
        if (it->second >= 0) {
            if (groups_.size() <= groupCount_) groups_.emplace_back();
            std::vector<Read*>& group = groups_[groupCount_];
            group.clear();
            group.push_back(usable_[size_t(it->second)]);
            grouped[size_t(it->second)] = 1;
            it->second = -int64_t(++groupCount_);
        }
        groups_[size_t(-it->second - 1)].push_back(usable_[i]);
        grouped[i] = 1;
    }
    singles_.clear();
    for (size_t i = 0; i < usable_.size(); ++i)
        if (!grouped[i]) singles_.push_back(usable_[i]);
}

void WgsMetricsAlgo::Engine::countGoodBases(const Read& read, uint32_t start, uint32_t end,
                                            int32_t* depth, uint32_t depthStart) {
    const bool withQualities = hasQualities(read.quals, read.len);
    const char* bases = read.getBases();
    // The threshold is never below kMinUnfilteredQuality. Bases without qualities, below the
    // threshold or read as N are booked under kExcBaseq; good ones add to depth at r - depthStart.
    const int32_t minQuality = std::max(options_.minBaseQual, kMinUnfilteredQuality);
    forEachAlignedBase(read, start, end, [&](uint32_t r, int32_t q) {
        if (!knownBase(reference_[r - start])) return;
        if (!withQualities || read.quals[q] < minQuality || bases[q] == 'N')
            ++counts_.slots[kExcBaseq];
        else
            ++depth[r - depthStart];
    });
}

void WgsMetricsAlgo::Engine::countDepths(uint32_t start, uint32_t end) {
    const int32_t cap = options_.coverageCap;
    std::vector<int64_t>& highHistogram = counts_.highQualityCoverageHistogram;
    std::vector<int64_t>& unfilteredHistogram = counts_.unfilteredCoverageHistogram;
    for (size_t x = 0; x < size_t(end - start); ++x) {
        if (!knownBase(reference_[x])) continue;
        int32_t d = highQuality_[x];
        // High-quality depth beyond the cap is booked as capped bases; with cap 250 and depth 300,
        // 50 go to kExcCapped and the position counts at 250.
        if (d > cap) {
            counts_.slots[kExcCapped] += d - cap;
            d = cap;
        }
        if (highHistogram.size() <= size_t(d)) highHistogram.resize(size_t(d) + 1, 0);
        ++highHistogram[size_t(d)];
        // The loop stops at the first threshold not reached, so a position adds to every kPct slot
        // up to the highest threshold it meets; this relies on kWgsDepthThresholds ascending.
        for (size_t t = 0; t < kWgsDepthThresholds.size() && d >= kWgsDepthThresholds[t]; ++t)
            ++counts_.slots[kPct1X + t];
        // Unfiltered depth is already capped during counting; min keeps the index within the cap.
        const size_t u = size_t(std::min(unfiltered_[x], cap));
        if (unfilteredHistogram.size() <= u) unfilteredHistogram.resize(u + 1, 0);
        ++unfilteredHistogram[u];
    }
}

namespace {
// Registers the algorithm with the builder under the name "WgsMetricsAlgo".
TemplateAlgoBuilder<WgsMetricsAlgo> registerWgsMetrics("WgsMetricsAlgo");
}
