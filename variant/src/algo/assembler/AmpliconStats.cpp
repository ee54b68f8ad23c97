// Counting how reads matched the amplicons, merging the counts of the walker threads and
// printing the report.
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "algo/assembler/TrimPrimer.h"
#include "readdata/filter/ReadFilterLog.h"

namespace {

// Clones may be destroyed on several threads at once; their merges take turns.
std::mutex& statsMergeMutex() {
    // One mutex serves every TrimPrimer; it is built on first use.
    static std::mutex mutex;
    return mutex;
}

const char kSeparator[] = "-------------------------------------------------------------------\n";
static_assert(sizeof kSeparator == 69, "67 dashes and a newline");

}  // namespace

void AmpliconStats::reset(size_t count) {
    amplicons.assign(count, AmpliconCounts{});
    unmatched = skipped = 0;
    crossMatched.clear();
}

void AmpliconStats::add(const AmpliconStats& other) {
    unmatched += other.unmatched;
    skipped += other.skipped;
    // The record list only grows, so counts of either side beyond the other's size are kept.
    if (amplicons.size() < other.amplicons.size()) amplicons.resize(other.amplicons.size());
    for (size_t i = 0; i < other.amplicons.size(); ++i) {
        amplicons[i].total += other.amplicons[i].total;
        amplicons[i].start += other.amplicons[i].start;
        amplicons[i].end += other.amplicons[i].end;
        amplicons[i].bothEnds += other.amplicons[i].bothEnds;
    }
    // An unseen pair is inserted at zero before it is added to.
    for (const auto& [pair, count] : other.crossMatched) crossMatched[pair] += count;
}

void TrimPrimer::countMatch(const Amplicon* first, const Amplicon* second, int32_t mode) {
    if (!options_.calcStat) return;
    // The match is credited to the amplicon found first, or else to the one found second.
    if (const Amplicon* a = first ? first : second) {
        // When the records are fewer than the index needs, they are grown to the full amplicon
        // list.
        if (size_t(a->index) >= stats_->amplicons.size())
            stats_->amplicons.resize(amplicons_->size());
        AmpliconCounts& counts = stats_->amplicons[size_t(a->index)];
        ++counts.total;
        if (first) {
            if (mode == kAmpliconStartEnd)
                ++counts.start;
            else if (mode == kAmpliconEndEnd)
                ++counts.end;
            else if (mode == kAmpliconBothEnds)
                ++counts.bothEnds;
        } else if (mode == kAmpliconStartEnd) {
            // Only the other end of the fragment found it.
            ++counts.end;
        } else {
            // Here the mode is not start, so only the fragment's start end found it.
            ++counts.start;
        }
    }
    if (first && second && first->index < second->index)
        ++stats_->crossMatched[{first->index, second->index}];
}

void TrimPrimer::countUnmatched() {
    if (options_.calcStat) ++stats_->unmatched;
}

void TrimPrimer::mergeStats() {
    // Only a clone with a parent has anything to merge into.
    if (!parentStats_) return;
    // The lock serialises clones that merge into the same parent on different threads.
    std::lock_guard<std::mutex> lock(statsMergeMutex());
    parentStats_->add(*stats_);
}

void TrimPrimer::printStats(FILE* out, bool detailed) const {
    const AmpliconStats& s = *stats_;
    AmpliconCounts sum;
    for (const AmpliconCounts& c : s.amplicons) {
        sum.total += c.total;
        sum.start += c.start;
        sum.end += c.end;
        sum.bothEnds += c.bothEnds;
    }
    int64_t cross = 0;
    for (const auto& entry : s.crossMatched) cross += entry.second;

    fprintf(out, "Amplicon stat:\n");
    const std::pair<const char*, int64_t> lines[] = {
        {"total_matched", sum.total},      {"match_start", sum.start}, {"match_end", sum.end},
        {"match_both_ends", sum.bothEnds}, {"unmatched", s.unmatched}, {"skipped", s.skipped},
        {"cross_matched", cross},
    };
    for (const auto& [label, value] : lines) fprintf(out, "%s : %" PRId64 "\n", label, value);
    if (!detailed) return;

    fputs(kSeparator, out);
    fprintf(out,
            "id total_matches match_start match_end match_both chr pcr_start pcr_end "
            "insert_start insert_end\n");
    const AmpliconList& list = *amplicons_;
    for (size_t i = 0; i < list.size(); ++i) {
        const Amplicon& a = list[i];
        // Amplicons past the recorded counts print as zeros.
        const AmpliconCounts c = i < s.amplicons.size() ? s.amplicons[i] : AmpliconCounts{};
        fprintf(out,
                "%d %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %s %" PRIu64 " %u %" PRIu64
                " %u\n",
                a.index, c.total, c.start, c.end, c.bothEnds, a.contig.c_str(),
                uint64_t(a.pcrStart) + 1, a.pcrEnd, uint64_t(a.insertStart) + 1, a.insertEnd);
    }
    fputs(kSeparator, out);
    fprintf(out, "cross matched:\n");
    fprintf(out, "amp1 amp2 matches\n");
    for (const auto& [pair, count] : s.crossMatched)
        fprintf(out, "%d %d %" PRId64 "\n", pair.first, pair.second, count);
}

void TrimPrimer::report() {
    printStats(stderr, false);
    // The summary always goes to standard error; the per-amplicon and cross-matched detail goes
    // only to the metrics file.
    if (options_.metrics.empty()) return;
    const char* path = options_.metrics.c_str();
    FILE* out = fopen(path, "w");
    if (!out) {
        readFilterLog().log(Logger::kError, "Failed to open file %s: %s", path, strerror(errno));
        exit(1);
    }
    printStats(out, true);
    // A write error shows at the latest when the buffer is flushed by fclose.
    const bool writeFailed = ferror(out);
    if (fclose(out) != 0 || writeFailed) {
        readFilterLog().log(Logger::kError, "Failed to close file %s: %s", path,
                            strerror(errno ? errno : EIO));
        exit(1);
    }
}
