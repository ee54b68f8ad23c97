/*
 * Holds the per-category counting behind the GCBias metric. makeGcBiasCategories decides which
 * categories each read group counts in, and GCBiasCounts sums window and read tallies per GC
 * percentage and merges copies. finalize turns those sums into per-GC normalized coverage, AT and
 * GC dropout, and five range coverages. The report methods print one line per GC bin, or one per
 * category for the summary, skipping uncomputed categories. computeWindowGcs and
 * countMismatchesWithInsDel supply the window GC values and read error counts that the engine adds
 * into the counts.
 */
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <set>

#include "algo/metrics/GCBias.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"
#include "readdata/reads/ReadGroupRecord.h"

namespace {

// The read group's name at a level, as the category lists it.
std::string levelName(const ReadGroupRecord& rg, const std::string& level) {
    // Read groups sharing a value share one category. A READ_GROUP name prefers the platform unit
    // over the id, and a missing value becomes "unknown".
    const char* value = nullptr;
    if (level == "SAMPLE")
        value = rg.sample;
    else if (level == "LIBRARY")
        value = rg.library;
    else
        value = rg.platformUnit ? rg.platformUnit : rg.id;
    return value ? value : "unknown";
}

const char* levelLabel(const std::string& level) {
    if (level == "ALL_READS") return "All Reads";
    if (level == "SAMPLE") return "Sample";
    if (level == "LIBRARY") return "Library";
    return "Read Group";
}

struct NameColumns {
    const char* sample = "";
    const char* library = "";
    const char* readGroup = "";
};

// Fills one of the three name columns according to the category's level; ALL_READS leaves all
// three empty. The pointers borrow the category's name and are valid only as long as it lives.
NameColumns nameColumns(const GCBiasCategory& c) {
    NameColumns n;
    if (c.level == "SAMPLE")
        n.sample = c.name.c_str();
    else if (c.level == "LIBRARY")
        n.library = c.name.c_str();
    else if (c.level == "READ_GROUP")
        n.readGroup = c.name.c_str();
    return n;
}

template <typename... Args>
std::string formatLine(const char* format, Args... args) {
    // Output longer than the 2047 characters the buffer holds is cut off by snprintf.
    char buffer[2048];
    snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

}  // namespace

GCBiasCategories makeGcBiasCategories(const std::vector<ReadGroupRecord>& readGroups,
                                      const std::vector<std::string>& levels,
                                      bool alsoIgnoreDuplicates) {
    GCBiasCategories result;
    result.byReadGroup.resize(readGroups.size());
    auto add = [&](const std::string& level, const std::string& name) {
        result.list.push_back({level, false, name});
        if (alsoIgnoreDuplicates) result.list.push_back({level, true, name});
    };
    // The ALL_READS entries come first: one of them, or two when duplicates are also ignored. They
    // go into every read group's list and into the list for reads without a group.
    add("ALL_READS", "All Reads");
    for (size_t i = 0; i < result.list.size(); ++i) {
        result.withoutReadGroup.push_back(int32_t(i));
        for (std::vector<int32_t>& c : result.byReadGroup) c.push_back(int32_t(i));
    }
    const std::set<std::string> wanted(levels.begin(), levels.end());
    // Levels are added in this fixed order, whatever order the options gave; empty or repeated
    // words add nothing, thanks to the set.
    for (const char* level : {"SAMPLE", "LIBRARY", "READ_GROUP"}) {
        if (!wanted.count(level)) continue;
        for (size_t g = 0; g < readGroups.size(); ++g) {
            const std::string name = levelName(readGroups[g], level);
            // Looks for entries already made for this name, for example by a second read group of
            // the same sample, so both groups share them.
            size_t first = 0;
            while (first < result.list.size() &&
                   !(result.list[first].level == level && result.list[first].name == name))
                ++first;
            if (first == result.list.size()) add(level, name);
            // add appends the ALL and UNIQUE entries next to each other, so the run from first
            // picks up both. For example, with duplicates ignored and two groups of sample S, the
            // list is ALL_READS, ALL_READS unique, S, S unique, and both groups get 0 to 3.
            for (size_t i = first; i < result.list.size() && result.list[i].level == level &&
                                   result.list[i].name == name;
                 ++i)
                result.byReadGroup[g].push_back(int32_t(i));
        }
    }
    return result;
}

void GCBiasCounts::add(const GCBiasCounts& other) {
    for (size_t g = 0; g < size_t(kGcBins); ++g) {
        windows[g] += other.windows[g];
        readStarts[g] += other.readStarts[g];
        bases[g] += other.bases[g];
        errors[g] += other.errors[g];
    }
    totalClusters += other.totalClusters;
    alignedReads += other.alignedReads;
}

void GCBiasCounts::finalize() {
    // Counts that are already finalized are left as they are.
    if (!bins.empty()) return;
    int64_t totalWindows = 0, totalReads = 0;
    for (size_t g = 0; g < size_t(kGcBins); ++g) {
        totalWindows += windows[g];
        totalReads += readStarts[g];
    }
    // With no read starts the category stays uncomputed and is left out of both reports, which
    // also avoids dividing by a zero mean below.
    if (totalReads == 0) return;
    // The mean number of read starts per window over all GC values, which normalization divides
    // by.
    const double mean = double(totalReads) / double(totalWindows);
    atDropout = gcDropout = 0;
    for (int g = 0; g < kGcBins; ++g) {
        if (windows[size_t(g)] == 0) continue;
        GCBiasBin bin;
        bin.gc = g;
        bin.windows = windows[size_t(g)];
        bin.readStarts = readStarts[size_t(g)];
        if (errors[size_t(g)] != 0) {
            const double e =
                std::max(double(errors[size_t(g)]) / double(bases[size_t(g)]), 1e-20);
            // Phred scale of the error rate: 5 errors in 5000 bases give 0.001 and a quality of
            // 30. Bins without errors keep 0.
            bin.meanBaseQuality = int32_t(std::round(-10.0 * std::log10(e)));
        }
        // For example, 1000 reads over 2000 windows make the mean 0.5, so a bin with 80 reads in
        // 100 windows gets 0.8 / 0.5 = 1.6.
        bin.normalizedCoverage = double(bin.readStarts) / double(bin.windows) / mean;
        // Scaled like the coverage but using the square root of the read count: 80 reads give 8.94
        // / 100 / 0.5, about 0.179.
        bin.errorBarWidth = std::sqrt(double(bin.readStarts)) / double(bin.windows) / mean;
        // The number of percentage points by which the bin's share of windows exceeds its share of
        // reads; 10% of windows with 4% of reads gives 6.
        const double d = (double(bin.windows) / double(totalWindows) -
                          double(bin.readStarts) / double(totalReads)) *
                         100.0;
        if (d > 0) {
            // Only shortfalls add up, and GC 50 adds to both dropouts.
            if (g <= 50) atDropout += d;
            if (g >= 50) gcDropout += d;
        }
        bins.push_back(bin);
    }
    // The ranges are 0-19, 20-39, 40-59, 60-79 and 80-100, matching the summary's GC_NC columns.
    static const int kRangeEnds[5] = {19, 39, 59, 79, 100};
    for (size_t r = 0; r < 5; ++r) {
        const int from = r == 0 ? 0 : kRangeEnds[r - 1] + 1;
        int64_t w = 0;
        double reads = 0;
        for (int g = from; g <= kRangeEnds[r]; ++g) {
            w += windows[size_t(g)];
            // Read starts at GC values without windows are left out, as they are in the per-bin
            // lines.
            if (windows[size_t(g)] != 0) reads += double(readStarts[size_t(g)]);
        }
        // A range without windows reports 0.
        normalizedByRange[r] = w == 0 ? 0.0 : reads / (double(w) * mean);
    }
    computed = true;
}

void GCBiasMetric::handleRead(const BAMRead&, const std::string&, int32_t) {
    // The engine tallies through counts() directly, so this entry point is refused.
    throw RuntimeError("Not support handleRead in GCBiasMetric");
}

void GCBiasMetric::merge(const ReadMetrics& other) {
    const auto& o = dynamic_cast<const GCBiasMetric&>(other);
    // Pairs the counts by category index, stopping at the shorter list.
    for (size_t i = 0; i < counts_.size() && i < o.counts_.size(); ++i)
        counts_[i].add(o.counts_[i]);
}

void GCBiasMetric::reset() {
    // Back to zero counts, no bins and uncomputed.
    for (GCBiasCounts& c : counts_) c = GCBiasCounts();
}

void GCBiasMetric::finalize() {
    for (GCBiasCounts& c : counts_) c.finalize();
}

void GCBiasMetric::getTitles(std::vector<std::string>& titles) const {
    titles.push_back(
        "ACCUMULATION_LEVEL\tREADS_USED\tGC\tWINDOWS\tREAD_STARTS\tMEAN_BASE_QUALITY\t"
        "NORMALIZED_COVERAGE\tERROR_BAR_WIDTH\tSAMPLE\tLIBRARY\tREAD_GROUP");
}

void GCBiasMetric::getTextOutputs(std::vector<std::vector<std::string>>& lines) const {
    // A single output section holding every bin line of every computed category, in category
    // order.
    lines.assign(1, {});
    for (size_t i = 0; i < counts_.size(); ++i) {
        if (!counts_[i].computed) continue;
        const GCBiasCategory& c = categories_.list[i];
        const NameColumns names = nameColumns(c);
        for (const GCBiasBin& b : counts_[i].bins)
            lines[0].push_back(formatLine(
                "%s\t%s\t%d\t%" PRId64 "\t%" PRId64 "\t%d\t%lf\t%lf\t%s\t%s\t%s",
                levelLabel(c.level), c.unique ? "UNIQUE" : "ALL", b.gc, b.windows,
                b.readStarts, b.meanBaseQuality, b.normalizedCoverage, b.errorBarWidth,
                names.sample, names.library, names.readGroup));
    }
}

std::string GCBiasMetric::getSummaryTitle() const {
    return "ACCUMULATION_LEVEL\tREADS_USED\tWINDOW_SIZE\tTOTAL_CLUSTERS\tALIGNED_READS\t"
           "AT_DROPOUT\tGC_DROPOUT\tGC_NC_0_19\tGC_NC_20_39\tGC_NC_40_59\tGC_NC_60_79\t"
           "GC_NC_80_100\tSAMPLE\tLIBRARY\tREAD_GROUP";
}

void GCBiasMetric::getSummaryTextOutputs(std::vector<std::string>& lines) const {
    for (size_t i = 0; i < counts_.size(); ++i) {
        const GCBiasCounts& k = counts_[i];
        if (!k.computed) continue;
        const GCBiasCategory& c = categories_.list[i];
        const NameColumns names = nameColumns(c);
        lines.push_back(formatLine(
            "%s\t%s\t%d\t%" PRId64 "\t%" PRId64 "\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t%s\t%s\t%s",
            levelLabel(c.level), c.unique ? "UNIQUE" : "ALL", kGcWindowSize, k.totalClusters,
            k.alignedReads, k.atDropout, k.gcDropout, k.normalizedByRange[0],
            k.normalizedByRange[1], k.normalizedByRange[2], k.normalizedByRange[3],
            k.normalizedByRange[4], names.sample, names.library, names.readGroup));
    }
}

namespace {

bool isGc(char b) { return b == 'C' || b == 'G' || b == 'c' || b == 'g'; }
bool isN(char b) { return b == 'N' || b == 'n'; }

}  // namespace

void computeWindowGcs(const char* bases, int32_t count, int32_t* out) {
    if (count <= 0) return;
    int32_t gc = 0, n = 0;
    for (int32_t i = 0; i < kGcWindowSize; ++i) {
        gc += isGc(bases[i]);
        n += isN(bases[i]);
    }
    for (int32_t k = 0;; ++k) {
        // The integer percentage of G and C bases: 45 of them with 3 N bases gives 45, while 5 N
        // bases give -1.
        out[k] = n > 4 ? -1 : std::min(gc * 100 / kGcWindowSize, 100);
        // Stops before sliding past the last window, so no base beyond count + 98 is read.
        if (k + 1 == count) break;
        const char leaving = bases[k], entering = bases[k + kGcWindowSize];
        // Slides one base: the base leaving the front is removed from the sums and the base
        // entering at the back is added.
        gc += int32_t(isGc(entering)) - int32_t(isGc(leaving));
        n += int32_t(isN(entering)) - int32_t(isN(leaving));
    }
}

int32_t countMismatchesWithInsDel(const Read& read, const std::string& reference,
                                  int32_t refStart) {
    // refEnd is one past the last reference base held, and the alignment is clipped there.
    const int64_t refEnd = int64_t(refStart) + int64_t(reference.size());
    const uint32_t end = uint32_t(std::min<int64_t>(read.end, refEnd));
    // A read starting before the held reference, or with nothing left after clipping, counts 0
    // errors.
    if (read.pos < refStart || uint32_t(read.pos) >= end) return 0;
    const char* bases = read.getBases();
    int32_t errors = 0;
    ReadBlockIterator it;
    ReadBlockIterator::init(read, it, uint32_t(read.pos), end,
                            READ_BLOCK_MATCH | READ_BLOCK_INSERTION | READ_BLOCK_DELETION);
    while (ReadBlockIterator::next(read, it)) {
        // Deleted and inserted blocks count one error per base of their span.
        if (it.kind == READ_BLOCK_DELETION) {
            errors += int32_t(it.refPos - it.refStart);
        } else if (it.kind == READ_BLOCK_INSERTION) {
            errors += it.queryPos - it.queryStart;
        } else {
            // A CIGAR claiming more bases than the read stores is compared only as far as
            // the stored bases go.
            int32_t q = it.queryStart;
            for (uint32_t r = it.refStart; r < it.refPos && q < read.len; ++r, ++q) {
                char a = bases[q], b = reference[size_t(r - uint32_t(refStart))];
                // Lowercase letters become uppercase by subtracting 32, so 'a' matches 'A'.
                if (a > 'Z') a = char(a - 32);
                if (b > 'Z') b = char(b - 32);
                errors += a != b;
            }
        }
    }
    return errors;
}
