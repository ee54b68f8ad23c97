/*
 * Computes read depth coverage per locus, with histograms grouped by partitions of read groups
 * (sample, read group, library, platform, center) and optionally per gene. The constructor parses
 * options and builds the depth bins. It then maps each read group's header values to dense indices
 * and builds each partition's groups, so engines can find a read group's group by index. Engine
 * results are merged through the merge functions, and the quartile and threshold helpers read
 * values back from the merged histograms. Output goes to a staged file that is opened, and given
 * its locus header, before any engine runs.
 */
#include "algo/metrics/CoverageMetrics.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/metrics/ReadMetricsAlgo.h"
#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/filter/ReadFlagRules.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadHeader.h"

namespace {

// The final all-null entry ends the table.
const OptionEntry kOptions[] = {
    {"min_map_qual", required_argument, 0, "Minimum mapping quality (default: -1)"},
    {"max_map_qual", required_argument, 0, "Maximum mapping quality (default: 2147483647)"},
    {"min_base_qual", required_argument, 0, "Minimum base quality (default: -1)"},
    {"max_base_qual", required_argument, 0, "Maximum base quality (default: 127)"},
    {"count_type", required_argument, 0, "Count type for overlapping reads (default: 0)"},
    {"gene_list", required_argument, 0, "Gene list file"},
    {"overlapping_transcript_count_multiple", no_argument, 0, nullptr},
    {"print_base_counts", no_argument, 0, "Print base counts to per-locus output"},
    {"omit_base_output", no_argument, 0, "Skip output at each base"},
    {"omit_locus_stat", no_argument, 0, "Skip statistics per locus"},
    {"omit_interval_stat", no_argument, 0, "Skip statistics per interval"},
    {"omit_sample_stat", no_argument, 0, "Skip statistics per sample"},
    {"include_ref_N", no_argument, 0, "Include sites with reference set to N"},
    {"ignore_del_sites", no_argument, 0, "Ignore sites in deletions"},
    {"include_del", no_argument, 0, "Include deletions. Also add deletion counts"},
    {"partition", required_argument, 0,
     "Partition: readgroup or comma separated combination of\nsample, platform, library, "
     "center (default: sample)"},
    {"cov_thresh", required_argument, 0, "Percent coverage threshold in statistics"},
    {"histogram_low", required_argument, 0, "Histogram lowest depth (default: 1)"},
    {"histogram_high", required_argument, 0, "Histogram highest depth (default: 500)"},
    {"histogram_bin_count", required_argument, 0, "Histogram bin count for depth (default: 499)"},
    {"histogram_scale", required_argument, 0,
     "Histogram bin value scale: log or linear (default: log)"},
    {"read_flag_mask", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

constexpr const char* kUsage =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
    "         --algo %s [algo_options] depth\n\n";

// Passed to parseReadFlagMask along with each read_flag_mask value.
constexpr uint32_t kFixedFlagMask = 0x320204;

// Index k is partition bit 1 << k, and the order matches the per-read-group value tuple filled in
// the constructor.
const char* const kLongNames[kPartitionKinds] = {"sample", "readgroup", "library", "platform",
                                                 "center"};
const char* const kShortNames[kPartitionKinds] = {"sm", "rg", "lb", "pl", "cn"};

}  // namespace

// Only the kinds in this key's mask are compared, so read groups that agree on those values are
// equal keys. A missing value (-1) sorts before every present one.
bool GroupKey::operator<(const GroupKey& other) const {
    for (int k = 0; k < kPartitionKinds; ++k) {
        if (!(mask & (1 << k))) continue;
        const int32_t a = (*tuple)[size_t(k)], b = (*other.tuple)[size_t(k)];
        if (a != b) return a < b;
    }
    return false;
}

void CoverageStats::clear() {
    loci = 0;
    depthSum = 0;
    groupHistograms.clear();
    rankHistograms.clear();
}

void mergeDepthHistogram(DepthHistogram& target, const DepthHistogram& source) {
    // An empty target takes the source's bins along with its counts. Otherwise the shorter count
    // vector grows, and the counts are added bin by bin.
    if (target.counts.empty()) {
        target.counts = source.counts;
        target.loci = source.loci;
        target.bins = source.bins;
    } else {
        if (target.counts.size() < source.counts.size()) target.counts.resize(source.counts.size());
        for (size_t i = 0; i < source.counts.size(); ++i) target.counts[i] += source.counts[i];
        target.loci += source.loci;
    }
    target.depthSum += source.depthSum;
}

void mergeRankHistograms(std::vector<RankHistogram>& target,
                         const std::vector<RankHistogram>& source) {
    // Rank histograms are merged position by position, and an empty target slot simply takes a
    // copy of the source.
    if (target.size() < source.size()) target.resize(source.size());
    for (size_t r = 0; r < source.size(); ++r) {
        RankHistogram& t = target[r];
        const RankHistogram& s = source[r];
        if (t.counts.empty()) {
            t = s;
            continue;
        }
        if (t.counts.size() < s.counts.size()) t.counts.resize(s.counts.size());
        for (size_t i = 0; i < s.counts.size(); ++i) t.counts[i] += s.counts[i];
        t.loci += s.loci;
    }
}

void mergeCoverageStats(CoverageStats& target, const CoverageStats& source) {
    target.loci += source.loci;
    target.depthSum += source.depthSum;
    for (const auto& [mask, groups] : source.groupHistograms) {
        // Missing masks and group keys are created empty in the target before merging.
        std::map<GroupKey, DepthHistogram>& into = target.groupHistograms[mask];
        for (const auto& [key, histogram] : groups) mergeDepthHistogram(into[key], histogram);
    }
    for (const auto& [mask, ranks] : source.rankHistograms)
        mergeRankHistograms(target.rankHistograms[mask], ranks);
}

// Names follow bit order, not option order: "library,sample" and "sample,library" both give
// "sample_library".
std::string partitionName(int32_t mask) {
    std::string name;
    for (int k = 0; k < kPartitionKinds; ++k) {
        if (!(mask & (1 << k))) continue;
        if (!name.empty()) name += '_';
        name += kLongNames[k];
    }
    return name;
}

// Example: "sample,platform" sets bits 0 and 3, giving 9. A repeated token only sets its bit
// again. An empty token, as in "sample,,library", is unknown and throws, while a trailing comma
// ends the loop. An empty value gives 0.
int32_t parsePartition(const std::string& value, const char* algoName) {
    int32_t mask = 0;
    size_t from = 0;
    while (from < value.size()) {
        const size_t comma = value.find(',', from);
        const std::string token =
            value.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        int kind = 0;
        while (kind < kPartitionKinds && token != kLongNames[kind]) ++kind;
        if (kind == kPartitionKinds)
            throw InvalidArgument(
                formatMessage("%s: unknown partition %s", algoName, value.c_str()));
        mask |= 1 << kind;
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    if ((mask & KIND_READGROUP) && mask != KIND_READGROUP)
        throw InvalidArgument(formatMessage(
            "%s: unsupported partition %s, readgroup cannot combine with the others", algoName,
            value.c_str()));
    return mask;
}

// Returns the upper edge of the first bin where the running count reaches fraction × loci. For
// example, counts {2,3,5}, 10 loci and fraction 0.5 give x = 5, reached at bin 1, so the label is
// edges[2]. Past the last edge the label is ">" plus histogram_high.
std::string quartileLabel(const DepthHistogram& histogram, double fraction) {
    if (!histogram.bins) return "1";
    const double x = fraction * double(histogram.loci);
    size_t k = 0;
    if (x > 0) {
        uint64_t sum = 0;
        for (k = 0; k < histogram.counts.size(); ++k) {
            sum += histogram.counts[k];
            if (double(sum) >= x) break;
        }
    }
    const std::vector<int32_t>& edges = histogram.bins->edges;
    if (k + 1 >= edges.size()) return ">" + std::to_string(histogram.bins->histogram_high);
    return std::to_string(edges[k + 1]);
}

// Sums every bin from the threshold's bin upward; for example, 50 of 200 loci gives 25.
double thresholdPercentage(const DepthHistogram& histogram, int32_t threshold) {
    if (histogram.loci == 0 || !histogram.bins) return 0;
    uint64_t above = 0;
    for (size_t b = size_t(histogram.bins->binOf(threshold)); b < histogram.counts.size(); ++b)
        above += histogram.counts[b];
    return 100.0 * double(above) / double(histogram.loci);
}

CoverageMetrics::CoverageMetrics(AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argv[0]) {
    // Help mode only prints usage and allows the help mode, parsing nothing.
    if (ctx.mode == MODE_HELP) {
        supportedModes |= 1u << MODE_HELP;
        printMetricsUsage(stderr, kUsage, name, OptionTable(kOptions));
        return;
    }
    std::vector<int32_t> masks;
    parseOptions(argc, argv, masks);
    // Bins are built after option parsing because the histogram options change depthBins_.
    buildDepthBins(depthBins_, name.c_str());
    checkMetricsRun(ctx, name, argc, optind);
    // checkMetricsRun runs first, before the first non-option argument is taken as the output
    // path.
    outputPath_ = argv[optind];
    // Defaults apply only when no option supplied a value: threshold 15 and partitioning by
    // sample.
    if (options_.covThresh.empty()) options_.covThresh.push_back(15);
    if (masks.empty()) masks.push_back(KIND_SAMPLE);

    const std::vector<ReadGroupRecord>& readGroups = ctx.readCache->header().readGroups;
    readGroupTuples_.resize(readGroups.size());
    // Each header value gets a dense per-kind index in order of first appearance; for example,
    // samples A, B, A become 0, 1, 0. A missing value is -1 and is printed as "null".
    for (size_t r = 0; r < readGroups.size(); ++r) {
        const ReadGroupRecord& rg = readGroups[r];
        const char* values[kPartitionKinds] = {rg.sample, rg.id, rg.library, rg.platform,
                                               rg.center};
        for (int k = 0; k < kPartitionKinds; ++k) {
            if (!values[k]) {
                readGroupTuples_[r][size_t(k)] = -1;
                continue;
            }
            auto [it, added] = valueIndex_[size_t(k)].emplace(
                values[k], int32_t(valueIndex_[size_t(k)].size()));
            if (added) valueNames_[size_t(k)].push_back(values[k]);
            readGroupTuples_[r][size_t(k)] = it->second;
        }
    }
    // Groups hold pointers into readGroupTuples_, so that vector must not change after this call.
    buildGroups(masks);

    if (geneTable_) {
        // Slot 0 is "UNKNOWN", and gene g of the table is slot g + 1.
        geneStats_.resize(geneTable_->geneCount() + 1);
        geneStats_[0].geneName = "UNKNOWN";
        for (size_t g = 0; g < geneTable_->geneCount(); ++g)
            geneStats_[g + 1].geneName = geneTable_->gene(g).name;
        for (GeneCoverage& gene : geneStats_)
            for (const PartitionGroups& p : partitions_) {
                std::map<GroupKey, DepthHistogram>& groups = gene.stats.groupHistograms[p.mask];
                // Every gene starts with an empty histogram for every group of every partition, so
                // all genes share one group layout.
                for (const GroupKey& key : p.groups) groups[key];
            }
    }

    const std::string dir = directoryOf(outputPath_);
    // The directory is checked before staging, so an unwritable location fails with its errno
    // before any file is made.
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        throw InvalidArgument(formatMessage("%s: cannot open file %s, %s", name.c_str(),
                                            outputPath_.c_str(), strerror(errno)));
    staged_.stage(outputPath_);
    output_ = fopen(staged_.path().c_str(), "w");
    if (!output_) {
        // errno is saved before discard, which could otherwise overwrite it before the message is
        // built.
        const int error = errno;
        staged_.discard();
        throw InvalidArgument(formatMessage("%s: cannot open file %s, %s", name.c_str(),
                                            outputPath_.c_str(), strerror(error)));
    }
    if (!options_.omitBaseOutput) writeLocusHeader();
}

// Only the open files are closed here.
CoverageMetrics::~CoverageMetrics() {
    // A run that never finished leaves no output: the staged files go with their owners.
    if (output_) fclose(output_);
    for (auto& [mask, report] : intervalSummaryFiles_)
        if (report->file) fclose(report->file);
}

void CoverageMetrics::parseOptions(int argc, char** argv, std::vector<int32_t>& masks) {
    OptionTable table(kOptions);
    auto integer = [&](const char* option, int32_t& value) {
        // A missing optarg is parsed as empty text, so it fails with the same message as a
        // non-integer.
        if (parseInteger<int32_t>(optarg ? optarg : "", value) != 0)
            throw InvalidArgument(formatMessage("%s: %s needs an integer, not '%s'", name.c_str(),
                                                option, optarg ? optarg : ""));
    };
    int index = -1;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
        // table.parse is expected to return 0 for each long option in the table, so any other
        // value is rejected.
        if (c != 0) throw InvalidArgument(formatMessage("%s: unknown option", name.c_str()));
        const std::string option = table.name(index);
        if (option == "min_map_qual") {
            integer("min_map_qual", options_.minMapQual);
        } else if (option == "max_map_qual") {
            integer("max_map_qual", options_.maxMapQual);
        } else if (option == "min_base_qual") {
            integer("min_base_qual", options_.minBaseQual);
            options_.baseQualBoundSet = true;
        } else if (option == "max_base_qual") {
            integer("max_base_qual", options_.maxBaseQual);
            options_.baseQualBoundSet = true;
        } else if (option == "count_type") {
            integer("count_type", options_.countType);
        } else if (option == "gene_list") {
            // A later gene_list replaces any earlier table.
            geneTable_ = std::make_unique<RefSeqTable>();
            try {
                geneTable_->load(optarg);
            } catch (const Exception& e) {
                throw InvalidArgument(formatMessage("%s: failed to load %s: %s", name.c_str(),
                                                    optarg, e.what()));
            }
        } else if (option == "overlapping_transcript_count_multiple") {
            options_.multipleTranscripts = true;
        } else if (option == "print_base_counts") {
            options_.printBaseCounts = true;
        } else if (option == "omit_base_output") {
            options_.omitBaseOutput = true;
        } else if (option == "omit_locus_stat") {
            options_.omitLocusStat = true;
        } else if (option == "omit_interval_stat") {
            options_.omitIntervalStat = true;
        } else if (option == "omit_sample_stat") {
            options_.omitSampleStat = true;
        } else if (option == "include_ref_N") {
            options_.includeRefN = true;
        } else if (option == "ignore_del_sites") {
            options_.ignoreDelSites = true;
        } else if (option == "include_del") {
            options_.includeDel = true;
        } else if (option == "partition") {
            const int32_t mask = parsePartition(optarg, name.c_str());
            bool known = false;
            // A repeated partition, even spelled in another order, is added once.
            for (int32_t m : masks) known = known || m == mask;
            if (!known) masks.push_back(mask);
        } else if (option == "cov_thresh") {
            int32_t t = 0;
            integer("cov_thresh", t);
            // User thresholds replace the default 15, because the constructor adds it only when
            // this list is empty.
            options_.covThresh.push_back(t);
        } else if (option == "histogram_low") {
            integer("histogram_low", depthBins_.histogram_low);
        } else if (option == "histogram_high") {
            integer("histogram_high", depthBins_.histogram_high);
        } else if (option == "histogram_bin_count") {
            integer("histogram_bin_count", depthBins_.histogram_bin_count);
        } else if (option == "histogram_scale") {
            if (strcmp(optarg, "log") == 0)
                depthBins_.logScale = 1;
            else if (strcmp(optarg, "linear") == 0)
                depthBins_.logScale = 0;
            else
                throw InvalidArgument(
                    formatMessage("%s: unknown histogram_scale %s", name.c_str(), optarg));
        } else if (option == "read_flag_mask") {
            options_.readFlagMask =
                parseReadFlagMask(options_.readFlagMask, optarg, kFixedFlagMask);
        }
    }
    // Partitions are ordered by mask value, which fixes the order of the header columns and of the
    // per-gene maps.
    std::sort(masks.begin(), masks.end());
}

void CoverageMetrics::buildGroups(const std::vector<int32_t>& masks) {
    for (int32_t mask : masks) {
        PartitionGroups p;
        p.mask = mask;
        std::map<GroupKey, int32_t> firstReadGroup;
        // emplace keeps the first read group seen for each distinct key, and the map orders the
        // keys by GroupKey. For example, with sample masks B, A, B, the groups are [A, B] and
        // groupOfReadGroup becomes [1, 0, 1].
        for (size_t r = 0; r < readGroupTuples_.size(); ++r)
            firstReadGroup.emplace(GroupKey{&readGroupTuples_[r], mask}, int32_t(r));
        std::map<GroupKey, int32_t> groupIndex;
        for (const auto& [key, r] : firstReadGroup) {
            groupIndex.emplace(key, int32_t(p.groups.size()));
            p.groups.push_back(key);
        }
        for (size_t r = 0; r < readGroupTuples_.size(); ++r)
            p.groupOfReadGroup.push_back(groupIndex.at(GroupKey{&readGroupTuples_[r], mask}));
        partitions_.push_back(std::move(p));
    }
}

std::string CoverageMetrics::groupName(const GroupKey& key) const {
    auto value = [&](int kind) {
        const int32_t i = (*key.tuple)[size_t(kind)];
        return i < 0 ? std::string("null") : valueNames_[size_t(kind)][size_t(i)];
    };
    // The sample value always leads, even when the mask lacks sample; the other kinds follow as
    // short tags. For example, sample|library gives "A_lb_lib1", and readgroup alone gives
    // "A_rg_id1".
    std::string text = value(0);
    for (int k = 1; k < kPartitionKinds; ++k)
        if (key.mask & (1 << k)) text += std::string("_") + kShortNames[k] + "_" + value(k);
    return text;
}

void CoverageMetrics::writeLocusHeader() {
    // There is one average-depth column per partition, then a depth column, plus an optional
    // base-count column, for each group in partition order.
    std::string line = "Locus\tTotal_Depth";
    for (const PartitionGroups& p : partitions_)
        line += "\t" + partitionName(p.mask) + "_Average_Depth";
    for (const PartitionGroups& p : partitions_)
        for (const GroupKey& key : p.groups) {
            const std::string group = groupName(key);
            line += "\t" + group + "_Depth";
            if (options_.printBaseCounts) line += "\t" + group + "_base_counts";
        }
    line += "\n";
    fputs(line.c_str(), output_);
}

Algo::Engine* CoverageMetrics::newEngine(AlgoContext& walkerCtx) {
    return new Engine(walkerCtx, *this);
}

CoverageMetrics::Result::~Result() {
    // The result owns its temporary file and removes it when it goes away.
    if (!tempPath.empty()) unlink(tempPath.c_str());
}

namespace {
// Makes the algorithm available under the name "CoverageMetrics".
TemplateAlgoBuilder<CoverageMetrics> registerCoverageMetrics("CoverageMetrics");
}
