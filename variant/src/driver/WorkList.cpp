/*
 * Builds the work list of a walk. buildRegions turns the contig list and optional intervals into
 * regions. Then either traversalEntries makes one entry per region, or shardedEntries checks the
 * --shard intervals and keeps only the parts of regions inside them. Entries point back at their
 * region, so the region vector must outlive them. workListBases and workListLine total the entries
 * for a report.
 */
#include "driver/WorkList.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// The interval as users write it: 1-based start, inclusive end.
std::string formatSpan(const char* contig, const IntervalSpan& span) {
    if (isNoCoor(contig)) return kNoCoorContig;
    // Example: contig chr2 with span {99, 200} prints as chr2:100-200.
    return std::string(contig) + ":" + std::to_string(uint64_t(span.start) + 1) + "-" +
           std::to_string(span.end);
}

bool reportDiscontinuity(const char* contigA, const IntervalSpan& a, const char* contigB,
                         const IntervalSpan& b) {
    fprintf(stderr, "Discontinuity between shard %s and %s\n", formatSpan(contigA, a).c_str(),
            formatSpan(contigB, b).c_str());
    // Always false, so a caller can return this call's result directly.
    return false;
}

bool inContigList(const std::vector<GenomeRegion>& contigs, const std::string& name) {
    return std::any_of(contigs.begin(), contigs.end(),
                       [&](const GenomeRegion& c) { return name == c.contig; });
}

}  // namespace

bool isNoCoor(const char* contig) { return contig && strcmp(contig, kNoCoorContig) == 0; }

std::vector<GenomeRegion> buildRegions(const std::vector<GenomeRegion>& contigs,
                                       const IntervalMap* intervals) {
    // Without intervals the contig list itself is the region list.
    if (!intervals) return contigs;
    for (const auto& entry : *intervals)
        if (!inContigList(contigs, entry.first))
            fprintf(stderr, "Unknown contig %s, ignored\n", entry.first.c_str());
    std::vector<GenomeRegion> regions;
    for (const GenomeRegion& contig : contigs) {
        auto it = intervals->find(std::string_view(contig.contig));
        if (it == intervals->end()) continue;
        for (const IntervalSpan& span : it->second) {
            // An interval past the contig's end becomes an empty region at the end rather than
            // one whose start lies beyond its end.
            uint32_t end = std::min(span.end, contig.end);
            // Example: contig [0,1000) with span [900,1500) gives [900,1000); span [1200,1500)
            // gives the empty [1000,1000).
            uint32_t start = std::min(std::max(span.start, contig.start), end);
            regions.push_back({contig.contig, start, end});
        }
    }
    return regions;
}

std::vector<Shard> traversalEntries(const std::vector<GenomeRegion>& regions) {
    std::vector<Shard> entries;
    entries.reserve(regions.size());
    for (size_t i = 0; i < regions.size(); ++i) {
        const GenomeRegion& r = regions[i];
        entries.push_back({r.contig, r.start, r.end, int32_t(i), 0, &r});
    }
    return entries;
}

bool shardedEntries(const std::vector<GenomeRegion>& contigs,
                    const std::vector<GenomeRegion>& regions, const IntervalMap& shardIntervals,
                    std::vector<Shard>& entries) {
    // A shard on a contig the run does not know would silently cover nothing.
    for (const auto& entry : shardIntervals) {
        if (!inContigList(contigs, entry.first)) {
            fprintf(stderr, "Unknown contig %s in --shard\n", entry.first.c_str());
            // This and the checks below fail before entries is cleared, so a failed call leaves
            // entries as it was.
            return false;
        }
    }

    const GenomeRegion* previous = nullptr;
    size_t previousIndex = 0;
    IntervalSpan previousSpan;
    for (size_t i = 0; i < contigs.size(); ++i) {
        const GenomeRegion& contig = contigs[i];
        auto it = shardIntervals.find(std::string_view(contig.contig));
        if (it == shardIntervals.end() || it->second.empty()) continue;
        const std::vector<IntervalSpan>& spans = it->second;
        if (spans.size() > 1)
            return reportDiscontinuity(contig.contig, spans[0], contig.contig, spans[1]);
        // The stretch breaks if this contig is not the next in the list, the earlier span stops
        // short of its contig's end, or this span does not start at 0. Example: chr1 [500,1000) on
        // a chr1 ending at 1000, then chr2 [0,300), passes; a chr1 span ending at 900 fails.
        if (previous &&
            (i != previousIndex + 1 || previousSpan.end < previous->end || spans[0].start != 0))
            return reportDiscontinuity(previous->contig, previousSpan, contig.contig, spans[0]);
        previous = &contig;
        previousIndex = i;
        previousSpan = spans[0];
    }

    entries.clear();
    for (size_t g = 0; g < regions.size(); ++g) {
        const GenomeRegion& r = regions[g];
        auto it = shardIntervals.find(std::string_view(r.contig));
        if (it == shardIntervals.end() || it->second.empty()) continue;
        // The unplaced pseudo-contig is taken whole once the intervals name it.
        if (isNoCoor(r.contig)) {
            entries.push_back({r.contig, r.start, r.end, int32_t(g), 0, &r});
            continue;
        }
        const IntervalSpan& span = it->second[0];
        uint32_t start = std::max(r.start, span.start);
        uint32_t end = std::min(r.end, span.end);
        // A region that misses the shard span adds no entry.
        if (start < end) entries.push_back({r.contig, start, end, int32_t(g), 0, &r});
    }
    return true;
}

int64_t workListBases(const std::vector<Shard>& entries) {
    int64_t bases = 0;
    for (const Shard& e : entries)
        if (e.end > e.start) bases += int64_t(e.end) - int64_t(e.start);
    return bases;
}

std::string workListLine(size_t regionCount, const std::vector<Shard>& entries) {
    return "contig: " + std::to_string(regionCount) + " intervals " +
           std::to_string(workListBases(entries)) + " bases\n";
}
