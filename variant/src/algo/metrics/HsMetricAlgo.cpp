// The hybrid-selection metric algo: reads the target and bait lists, derives the capture
// design once and hands every read to the HsMetric of its shard.
#include <strings.h>

#include <cstring>
#include <map>
#include <memory>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/metrics/HsMetric.h"
#include "algo/metrics/ReadMetricsAlgo.h"
#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/fasta/FAHandle.h"

namespace {

// Every entry takes an argument and reaches the parser as code 0, so parseOptions tells the
// options apart only by name. The null entry ends the table.
const OptionEntry kOptions[] = {
    {"targets_list", required_argument, 0, "Targets location interval list file"},
    {"baits_list", required_argument, 0, "Baits location interval list file"},
    {"clip_overlapping_reads", required_argument, 0, "Clip overlapping reads (default: true)"},
    {"min_map_qual", required_argument, 0, "Minimum read mapping quality (default: 20)"},
    {"min_base_qual", required_argument, 0, "Minimum base quality (default: 20)"},
    {"coverage_cap", required_argument, 0, "Maximum coverage limit for histogram"},
    {nullptr, 0, 0, nullptr},
};

constexpr const char* kUsage =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
    "         --algo %s --targets_list targets --baits_list baits \\\n"
    "         hs_metrics.txt\n\n";

// Creates one HsMetric per shard. Each one gets references to the algo's own options and bait set,
// so the algo must outlive every metric it builds.
class HsMetricBuilder : public ReadMetricsFactory {
public:
    HsMetricBuilder(const HsMetricOptions& options, const BaitSetInfo& baitSet)
        : options_(options), baitSet_(baitSet) {}
    std::unique_ptr<ReadMetrics> create() const override {
        return std::make_unique<HsMetric>(options_, baitSet_);
    }

private:
    const HsMetricOptions& options_;
    const BaitSetInfo& baitSet_;
};

// The bait set's name: the file name without directory and extension.
std::string baitSetName(const std::string& path) {
    // The extension is cut before the directory. For example, "/data/panel.v2.bed" becomes
    // "/data/panel.v2" and then "panel.v2".
    std::string name = path;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    return name;
}

// Sums end - start over half-open intervals, so [100, 250) adds 150. The lists are merged before
// they reach here, so overlapping intervals add their shared bases once.
int64_t territory(const ContigIntervalMap& map) {
    int64_t sum = 0;
    for (const auto& entry : map)
        for (const IntervalEntry& in : entry.second) sum += uint32_t(in.end - in.start);
    return sum;
}

class HsMetricAlgo : public ReadMetricsAlgo {
public:
    HsMetricAlgo(AlgoContext& ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0]) {
        OptionTable table(kOptions);
        // In help mode this returns before anything is parsed or loaded.
        if (printHelpInHelpMode(kUsage, table)) return;
        recordCommandLine(argc, argv, false);
        std::string targetsPath, baitsPath;
        parseOptions(table, argc, argv, targetsPath, baitsPath);
        // parseOptions has moved optind past the options, so what remains is the output file.
        openOutput(argc, argv, optind);
        if (targetsPath.empty() && baitsPath.empty())
            throw InvalidArgument(formatMessage(
                "%s: missing options --targets_list and --baits_list", name.c_str()));
        // Either list stands in for the other when only one is given.
        if (targetsPath.empty()) targetsPath = baitsPath;
        if (baitsPath.empty()) baitsPath = targetsPath;

        // Only the targets' count as loaded is kept; that of the baits is not needed.
        const int64_t loadedTargets = loadList(targetsPath, targetList_, baitSet_.targets);
        loadList(baitsPath, baitList_, baitSet_.baits);
        std::vector<Contig> contigs;
        std::map<std::string, int> indexOf;
        ctx.reference->getContigs(contigs, indexOf);
        // A result below 1 counts as no match between the list and the reference.
        if (targetList_.checkContigs(contigs) < 1)
            throw InvalidArgument(formatMessage(
                "%s: the contigs in target list don't match the reference", name.c_str()));
        if (baitList_.checkContigs(contigs) < 1)
            throw InvalidArgument(formatMessage(
                "%s: the contigs in baits list don't match the reference", name.c_str()));

        baitSet_.name = baitSetName(baitsPath);
        // The genome size is the sum of every reference contig's length, whether or not it has
        // targets.
        for (const Contig& c : contigs) baitSet_.genomeSize += c.length;
        baitSet_.targetTerritory = territory(baitSet_.targets);
        baitSet_.baitTerritory = territory(baitSet_.baits);
        // Targets are numbered in map order, which is contig-name order, with merged targets
        // counted. With 3 targets on "chr1" and 2 on "chr2", chr1 starts at 0 and chr2 at 3.
        int32_t first = 0;
        for (const auto& [contig, targets] : baitSet_.targets) {
            baitSet_.firstTarget[contig] = first;
            first += int32_t(targets.size());
        }
        // This count is taken before merging, so it can exceed the numbered targets above.
        baitSet_.targetCount = int32_t(loadedTargets);
        computeTargetGc(contigs);
        // Runs last, so every HsMetric sees the finished options and bait set.
        addBuilder(std::make_unique<HsMetricBuilder>(options_, baitSet_));
    }

private:
    void parseOptions(OptionTable& table, int argc, char** argv, std::string& targetsPath,
                      std::string& baitsPath) {
        // Parses optarg (empty when null) as an int32 in [low, high] and stores it only when
        // valid. A high of INT32_MAX selects the "non-negative" message.
        auto number = [&](const char* option, int32_t low, int32_t high, int32_t& value) {
            int32_t v = 0;
            if (parseInteger<int32_t>(optarg ? optarg : "", v) != 0 || v < low || v > high) {
                if (high == INT32_MAX)
                    throw InvalidArgument(
                        formatMessage("%s: %s should be a non-negative integer, not '%s'",
                                      name.c_str(), option, optarg ? optarg : ""));
                throw InvalidArgument(
                    formatMessage("%s: %s should be an integer from %d to %d, not '%s'",
                                  name.c_str(), option, low, high, optarg ? optarg : ""));
            }
            value = v;
        };
        int index = -1;
        // Runs until the parser returns -1; any nonzero code is an unknown option.
        for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
            if (c != 0)
                throw InvalidArgument(formatMessage("%s: invalid option %c", name.c_str(), c));
            const char* option = table.name(index);
            if (strcmp(option, "targets_list") == 0) {
                targetsPath = optarg;
            } else if (strcmp(option, "baits_list") == 0) {
                baitsPath = optarg;
            } else if (strcmp(option, "clip_overlapping_reads") == 0) {
                if (strcasecmp(optarg, "true") == 0)
                    options_.clipOverlappingReads = true;
                else if (strcasecmp(optarg, "false") == 0)
                    options_.clipOverlappingReads = false;
                else
                    throw InvalidArgument(formatMessage(
                        "%s: clip_overlapping_reads possible values: {true, false} ",
                        name.c_str()));
            } else if (strcmp(option, "min_map_qual") == 0) {
                number(option, 0, INT32_MAX, options_.minMapQual);
            } else if (strcmp(option, "min_base_qual") == 0) {
                number(option, 0, INT32_MAX, options_.minBaseQual);
            } else {
                // Only coverage_cap is left here. Its upper bound is kMaxTargetCoverage, where the
                // int16 per-base coverage saturates.
                number(option, 1, kMaxTargetCoverage, options_.coverageCap);
            }
        }
    }

    // Loads, merges and sorts one list into map; the number of intervals as loaded.
    int64_t loadList(const std::string& path, IntervalList& list, ContigIntervalMap& map) {
        // Load failures are rethrown as InvalidArgument, naming the file.
        try {
            list.load(path);
        } catch (const Exception& e) {
            throw InvalidArgument(formatMessage("%s: cannot open interval list file %s: %s",
                                                name.c_str(), path.c_str(), e.what()));
        }
        // Counted before merge, which can join intervals and lower the count.
        const int64_t loaded = int64_t(list.intervalCount());
        list.merge();
        // sortIntervals returning false rejects the whole file.
        if (!sortIntervals(list, map))
            throw InvalidArgument(formatMessage("%s: invalid interval list file %s",
                                                name.c_str(), path.c_str()));
        return loaded;
    }

    // The GC fraction of each target's reference bases (0.5 for a target past the contig).
    void computeTargetGc(const std::vector<Contig>& contigs) {
        // A target contig missing from the reference reads a length of 0 here, so each of its
        // targets is skipped and keeps GC 0.5.
        std::map<std::string, uint32_t> lengths;
        for (const Contig& c : contigs) lengths[c.name] = c.length;
        std::string buffer;
        for (const auto& [contig, targets] : baitSet_.targets) {
            if (targets.empty()) continue;
            std::vector<double>& gc = baitSet_.targetGc[contig];
            // 0.5 is the value for every target that cannot be fetched below.
            gc.assign(targets.size(), 0.5);
            const uint32_t length = lengths[contig];
            for (size_t i = 0; i < targets.size(); ++i) {
                const uint32_t start = targets[i].start;
                // Targets running past the contig are cut at its end. One starting at or past the
                // end is skipped by the next check.
                const uint32_t end = std::min(targets[i].end, length);
                if (start >= end) continue;
                buffer.assign(end - start, '\0');
                // fetch fills the buffer with [start, end) and returns the number of bases,
                // negative on failure.
                const int32_t got = ctx.reference->fetch(contig.c_str(), start, end, &buffer[0]);
                if (got < 0)
                    throw RuntimeError(formatMessage("%s: cannot fetch the reference of %s",
                                                     name.c_str(), contig.c_str()));
                int64_t gcBases = 0;
                for (int32_t k = 0; k < got; ++k) {
                    const char b = buffer[size_t(k)];
                    gcBases += b == 'C' || b == 'G' || b == 'c' || b == 'g';
                }
                // The fraction is over the requested length: 40 G or C bases in a 100-base target
                // give 0.4. Lower case counts the same as upper case.
                gc[i] = double(gcBases) / double(buffer.size());
            }
        }
    }

    HsMetricOptions options_;
    IntervalList targetList_;
    IntervalList baitList_;
    BaitSetInfo baitSet_;
};

// Registers the algo under "HsMetricAlgo".
TemplateAlgoBuilder<HsMetricAlgo> registerHsMetric("HsMetricAlgo");

}  // namespace
