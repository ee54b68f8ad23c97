/*
 * Runs on the merge side. Each shard's temporary rows are copied onto the main output, and its
 * histograms are merged into the statistics of its work interval. When a shard of another interval
 * arrives, the finished interval is folded into the run totals, written as an interval summary
 * row, counted into the interval rank histograms by its group medians, and merged into the stats
 * of the genes it overlaps. finish closes the last interval, writes the per-partition reports and
 * the gene summary from those totals, and closes the main output last, with every report staged
 * through openReport and closeReport.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <functional>

#include "algo/metrics/CoverageMetrics.h"
#include "algo/metrics/ReadMetricsAlgo.h"
#include "base/Exception.h"
#include "base/TextUtil.h"

namespace {

constexpr double kEpsilon = 1e-12;
// Each fread and fwrite of shard rows moves at most 16 KiB.
constexpr size_t kCopyBlock = 16384;

// Loci at depth bin j or above, for every j.
std::vector<uint64_t> atOrAbove(const std::vector<uint64_t>& counts) {
    std::vector<uint64_t> sums(counts.size(), 0);
    uint64_t sum = 0;
    // Suffix sums from the top bin down: counts 5, 3, 2 give 10, 5, 2.
    for (size_t j = counts.size(); j-- > 0;) sums[j] = sum += counts[j];
    return sums;
}

// Index of the first bin where the running count reaches half the loci. Example: counts 1, 1, 2
// with 4 loci reach 2 at bin 1. No loci gives bin 0, and counts summing short of half fall back to
// the last bin.
uint32_t medianBin(const DepthHistogram& h) {
    const double x = 0.5 * double(h.loci);
    if (!(x > 0)) return 0;
    uint64_t sum = 0;
    for (size_t j = 0; j < h.counts.size(); ++j) {
        sum += h.counts[j];
        if (double(sum) >= x) return uint32_t(j);
    }
    return uint32_t(h.counts.size() - 1);
}

}  // namespace

std::string CoverageMetrics::reportFileName(int32_t mask, const char* suffix) const {
    // Example: output path out, mask 5 and suffix summary give out.sample_library_summary.
    return outputPath_ + "." + partitionName(mask) + "_" + suffix;
}

CoverageMetrics::Report& CoverageMetrics::openReport(
    std::map<int32_t, std::unique_ptr<Report>>& files, int32_t mask, const char* suffix) {
    // Reports are cached per mask in the caller's map, so later calls with the same mask return
    // the already open file.
    std::unique_ptr<Report>& report = files[mask];
    if (report) return *report;
    report = std::make_unique<Report>();
    report->path = reportFileName(mask, suffix);
    // Written under a temporary name: a failed run leaves no report looking complete.
    report->staged.stage(report->path);
    report->file = fopen(report->staged.path().c_str(), "w");
    if (!report->file) {
        const int error = errno;
        report->staged.discard();
        // The error names the final report path, not the staged one.
        throw InvalidArgument(formatMessage("%s: cannot open file %s, %s", name.c_str(),
                                            report->path.c_str(), strerror(error)));
    }
    return *report;
}

void CoverageMetrics::closeReport(Report& report) {
    // A report whose file was never opened is left alone.
    if (report.file) closeMetricsReport(report.file, report.staged, name, report.path);
}

// Copies one shard's row file onto the main output in fixed blocks, so row order follows the order
// of accumulate calls alone.
void CoverageMetrics::appendShardRows(const std::string& tempPath) {
    FILE* in = fopen(tempPath.c_str(), "r");
    if (!in)
        throw InvalidArgument(formatMessage("%s: cannot open file %s, %s", name.c_str(),
                                            tempPath.c_str(), strerror(errno)));
    copyBuffer_.resize(kCopyBlock);
    // fread returning 0 ends the loop both at end of file and on a read error; ferror below tells
    // them apart.
    for (size_t n; (n = fread(copyBuffer_.data(), 1, kCopyBlock, in)) > 0;) {
        if (fwrite(copyBuffer_.data(), 1, n, output_) < n) {
            const int error = errno;
            fclose(in);
            throw RuntimeError(formatMessage("%s: Failed to write to file %s: %s\n", name.c_str(),
                                             outputPath_.c_str(), strerror(error)));
        }
    }
    const bool readFailed = ferror(in) != 0;
    // errno is saved before fclose can overwrite it.
    const int error = errno;
    fclose(in);
    if (readFailed)
        throw RuntimeError(formatMessage("%s: Failed to read file %s: %s\n", name.c_str(),
                                         tempPath.c_str(), strerror(error)));
}

void CoverageMetrics::accumulate(const Shard& shard, std::unique_ptr<Algo::Result> base) {
    // A reference dynamic_cast throws std::bad_cast for a result that is not a
    // CoverageMetrics::Result.
    Result& result = dynamic_cast<Result&>(*base);
    // Rows are appended before any statistics change.
    if (!result.tempPath.empty()) appendShardRows(result.tempPath);
    WorkInterval entry;
    // A shard with a region is keyed by that region, so shards cut from one interval share one
    // key. Otherwise the shard's own contig and range form the key.
    if (shard.region) {
        entry.contig = shard.region->contig ? shard.region->contig : "";
        entry.start = shard.region->start;
        entry.end = shard.region->end;
    } else {
        entry.contig = shard.contig ? shard.contig : "";
        entry.start = shard.start;
        entry.end = shard.end;
    }
    // The first shard opens the first interval, so it always takes the merging branch below.
    if (!currentInterval_) currentInterval_ = std::make_unique<WorkInterval>(entry);
    const bool same = currentInterval_->start == entry.start &&
                      currentInterval_->end == entry.end &&
                      currentInterval_->contig == entry.contig;
    if (same) {
        mergeCoverageStats(intervalStats_, result.stats);
    } else {
        // An interval reaches the totals only here, when a shard of another interval arrives, or
        // in finish. Shards of one interval that do not arrive together get that interval reported
        // more than once.
        mergeCoverageStats(totalStats_, intervalStats_);
        reportInterval(*currentInterval_, intervalStats_);
        // The new shard's stats start the next interval by replacing the finished ones, which are
        // not merged a second time.
        intervalStats_ = std::move(result.stats);
        *currentInterval_ = entry;
    }
}

std::string CoverageMetrics::groupColumnTitles(
    const std::map<GroupKey, DepthHistogram>& groups) const {
    std::string line;
    for (const auto& [key, histogram] : groups) {
        const std::string g = groupName(key);
        line += "\t" + g + "_total_cvg\t" + g + "_mean_cvg\t" + g + "_granular_Q1\t" + g +
                "_granular_median\t" + g + "_granular_Q3";
        for (int32_t t : options_.covThresh) line += printfString("\t%s_%%_above_%d", g.c_str(), t);
    }
    return line;
}

std::string CoverageMetrics::groupColumns(const std::map<GroupKey, DepthHistogram>& groups,
                                          uint64_t loci, bool ownLoci) const {
    std::string line;
    for (const auto& [key, h] : groups) {
        // ownLoci divides each group's depth by its own counted loci; otherwise all groups share
        // the caller's loci count.
        const uint64_t divisor = ownLoci ? h.loci : loci;
        // A zero depth or divisor prints 0.00 through the epsilon instead of dividing by zero.
        const double mean = h.depthSum == 0 || divisor == 0
                                ? kEpsilon
                                : double(h.depthSum) / double(divisor) + kEpsilon;
        line += printfString("\t%ld\t%.2f\t%s\t%s\t%s", int64_t(h.depthSum), mean,
                       quartileLabel(h, 0.25).c_str(), quartileLabel(h, 0.5).c_str(),
                       quartileLabel(h, 0.75).c_str());
        for (int32_t t : options_.covThresh)
            line += printfString("\t%.1f", thresholdPercentage(h, t) + kEpsilon);
    }
    return line;
}

void CoverageMetrics::reportInterval(const WorkInterval& interval, const CoverageStats& stats) {
    for (const auto& [mask, groups] : stats.groupHistograms) {
        // Interval rank histograms count intervals, not loci. Each mask's rank list is sized to
        // the first interval's group count, and later intervals add only up to that many ranks.
        std::vector<RankHistogram>& ranks = intervalRankHistograms_[mask];
        if (ranks.empty()) {
            ranks.resize(groups.size());
            for (RankHistogram& r : ranks) {
                r.counts.assign(size_t(depthBins_.binCount()), 0);
                r.bins = &depthBins_;
            }
        }
        std::vector<int32_t> medians;
        // Each group contributes the lower edge of its median bin, not an exact median. Sorting
        // descending makes entry i the (i+1)-th highest.
        for (const auto& [key, h] : groups) medians.push_back(depthBins_.edges[medianBin(h)]);
        std::sort(medians.begin(), medians.end(), std::greater<int32_t>());
        for (size_t i = 0; i < medians.size() && i < ranks.size(); ++i) {
            ++ranks[i].counts[size_t(depthBins_.binOf(medians[i]))];
            ++ranks[i].loci;
        }
        if (options_.omitIntervalStat) continue;
        // The title line is written only when the mask's interval summary is first opened, that
        // is, for the first interval reported.
        const bool fresh = !intervalSummaryFiles_.count(mask);
        Report& report = openReport(intervalSummaryFiles_, mask, "interval_summary");
        if (fresh) {
            const std::string title =
                "Target\ttotal_coverage\taverage_coverage" + groupColumnTitles(groups) + "\n";
            fputs(title.c_str(), report.file);
        }
        const std::string row =
            printfString("%s:%u-%u\t%ld\t%.2f", interval.contig.c_str(), interval.start + 1,
                   interval.end, int64_t(stats.depthSum),
                   double(stats.depthSum) / double(stats.loci) + kEpsilon) +
            groupColumns(groups, stats.loci, false) + "\n";
        fputs(row.c_str(), report.file);
    }
    if (!geneTable_) return;
    std::vector<const RefSeqGene*> genes;
    // Intervals with no gene hit are pooled in geneStats_[0]. A hit on gene index i merges into
    // slot i+1, and one interval can add to several genes.
    if (!geneTable_->query(interval.contig, int32_t(interval.start), int32_t(interval.end),
                           options_.multipleTranscripts, genes)) {
        mergeCoverageStats(geneStats_[0].stats, stats);
        return;
    }
    for (const RefSeqGene* gene : genes)
        mergeCoverageStats(geneStats_[size_t(gene->index) + 1].stats, stats);
}

void CoverageMetrics::finish() {
    // Returns at once when output_ is null, writing no report.
    if (!output_) return;
    // The last interval never met a following shard, so it is folded in here before any totals are
    // read.
    if (currentInterval_) {
        mergeCoverageStats(totalStats_, intervalStats_);
        reportInterval(*currentInterval_, intervalStats_);
        currentInterval_.reset();
    }
    writeSampleSummary();
    writeStatistics();
    writeCumulativeCoverage();
    // Interval summaries close only here, after reportInterval above has written the last
    // interval's row.
    for (auto& [mask, report] : intervalSummaryFiles_) closeReport(*report);
    writeIntervalStatistics();
    writeGeneSummary();
    closeMetricsReport(output_, staged_, name, outputPath_);
}

void CoverageMetrics::writeSampleSummary() {
    if (options_.omitSampleStat) return;
    for (const auto& [mask, groups] : totalStats_.groupHistograms) {
        // Each report here has its own map and is closed before the next mask's file opens.
        std::map<int32_t, std::unique_ptr<Report>> files;
        Report& r = openReport(files, mask, "summary");
        std::string text = "sample_id\ttotal\tmean\tgranular_Q1\tgranular_median\tgranular_Q3";
        for (int32_t t : options_.covThresh) text += printfString("\t%%_bases_above_%d", t);
        text += "\n";
        for (const auto& [key, h] : groups) {
            // Every group's mean divides by the run's counted loci, the same divisor for all
            // groups.
            const double mean =
                h.depthSum == 0 ? 0 : double(h.depthSum) / double(totalStats_.loci);
            text += groupName(key) +
                    printfString("\t%ld\t%.2f\t%s\t%s\t%s", int64_t(h.depthSum), mean + kEpsilon,
                           quartileLabel(h, 0.25).c_str(), quartileLabel(h, 0.5).c_str(),
                           quartileLabel(h, 0.75).c_str());
            for (int32_t t : options_.covThresh)
                text += printfString("\t%.1f", thresholdPercentage(h, t) + kEpsilon);
            text += "\n";
        }
        // The Total row has no quartiles; its mean divides the run's depth sum by its loci.
        text += printfString("Total\t%ld\t%.2f\tN/A\tN/A\tN/A\n", int64_t(totalStats_.depthSum),
                       double(totalStats_.depthSum) / double(totalStats_.loci) + kEpsilon);
        fputs(text.c_str(), r.file);
        closeReport(r);
    }
}

void CoverageMetrics::writeStatistics() {
    if (options_.omitSampleStat) return;
    for (const auto& [mask, groups] : totalStats_.groupHistograms) {
        if (groups.empty()) continue;
        std::map<int32_t, std::unique_ptr<Report>> files;
        Report& r = openReport(files, mask, "statistics");
        const std::vector<int32_t>& edges = depthBins_.edges;
        // All groups share one bin layout, so the first group's bin count sets the columns.
        const size_t bins = groups.begin()->second.counts.size();
        std::string text = "Source_of_reads";
        for (size_t b = 0; b + 1 < bins; ++b)
            text += printfString("\tfrom_%d_to_%d)", edges[b], edges[b + 1]);
        text += printfString("\tfrom_%d_to_inf\n", edges[bins - 1]);
        for (const auto& [key, h] : groups) {
            text += "sample_" + groupName(key);
            for (uint64_t c : h.counts) text += printfString("\t%ld", int64_t(c));
            text += "\n";
        }
        fputs(text.c_str(), r.file);
        closeReport(r);
    }
}

void CoverageMetrics::writeCumulativeCoverage() {
    if (options_.omitLocusStat) return;
    const std::vector<int32_t>& edges = depthBins_.edges;
    auto title = [&](size_t bins, const char* label) {
        std::string text;
        for (size_t j = 0; j < bins; ++j) text += printfString(label, edges[j]);
        return text + "\n";
    };
    // Row NSamples_k gives, for each bin edge, the loci where the k-th highest group depth lies in
    // that bin or above, so where at least k groups reach it.
    for (const auto& [mask, ranks] : totalStats_.rankHistograms) {
        if (ranks.empty()) continue;
        std::map<int32_t, std::unique_ptr<Report>> files;
        Report& r = openReport(files, mask, "cumulative_coverage_counts");
        std::string text = title(ranks.front().counts.size(), "\tgte_%d");
        for (size_t rank = 0; rank < ranks.size(); ++rank) {
            text += printfString("NSamples_%zu", rank + 1);
            for (uint64_t s : atOrAbove(ranks[rank].counts)) text += printfString("\t%ld", int64_t(s));
            text += "\n";
        }
        fputs(text.c_str(), r.file);
        closeReport(r);
    }
    for (const auto& [mask, groups] : totalStats_.groupHistograms) {
        if (groups.empty()) continue;
        std::map<int32_t, std::unique_ptr<Report>> files;
        Report& r = openReport(files, mask, "cumulative_coverage_proportions");
        std::string text = title(groups.begin()->second.counts.size(), "\tgte_%d");
        for (const auto& [key, h] : groups) {
            text += groupName(key);
            const std::vector<uint64_t> sums = atOrAbove(h.counts);
            for (uint64_t s : sums)
                text += printfString("\t%.2f", sums[0] ? double(s) / double(sums[0]) : 0.0);
            text += "\n";
        }
        fputs(text.c_str(), r.file);
        closeReport(r);
    }
}

void CoverageMetrics::writeIntervalStatistics() {
    if (options_.omitIntervalStat) return;
    // Same layout as the cumulative counts, but each number counts intervals whose k-th highest
    // median bin edge reaches the column's depth.
    for (const auto& [mask, ranks] : intervalRankHistograms_) {
        if (ranks.empty()) continue;
        std::map<int32_t, std::unique_ptr<Report>> files;
        Report& r = openReport(files, mask, "interval_statistics");
        std::string text;
        for (size_t j = 0; j < ranks.front().counts.size(); ++j)
            text += printfString("\tdepth>=%d", depthBins_.edges[j]);
        text += "\n";
        for (size_t rank = 0; rank < ranks.size(); ++rank) {
            text += printfString("At_least_%zu_samples", rank + 1);
            for (uint64_t s : atOrAbove(ranks[rank].counts)) text += printfString("\t%ld", int64_t(s));
            text += "\n";
        }
        fputs(text.c_str(), r.file);
        closeReport(r);
    }
}

void CoverageMetrics::writeGeneSummary() {
    if (geneStats_.empty()) return;
    // One gene_summary file per mask is shared by all genes and opened when the first gene with
    // that mask comes up.
    std::map<int32_t, std::unique_ptr<Report>> files;
    for (const GeneCoverage& gene : geneStats_) {
        const CoverageStats& stats = gene.stats;
        for (const auto& [mask, groups] : stats.groupHistograms) {
            const bool fresh = !files.count(mask);
            Report& r = openReport(files, mask, "gene_summary");
            std::string text;
            if (fresh)
                text = "Gene\ttotal_coverage\taverage_coverage" + groupColumnTitles(groups) + "\n";
            // The gene's average divides by its own loci; a zero depth sum prints 0.00 without the
            // epsilon, while group means use each group's own loci.
            const double mean = stats.depthSum == 0
                                    ? 0
                                    : double(stats.depthSum) / double(stats.loci) + kEpsilon;
            text += printfString("%s\t%ld\t%.2f", gene.geneName.c_str(), int64_t(stats.depthSum),
                           mean) +
                    groupColumns(groups, stats.loci, true) + "\n";
            fputs(text.c_str(), r.file);
        }
    }
    // All gene files stay open until every gene is written, then close together.
    for (auto& [mask, report] : files) closeReport(*report);
}
