// The work list of a walk: the regions of the genome (whole contigs or the intervals of an
// interval list) and the entries the Sharder cuts into shards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "algo/AlgoContext.h"
#include "readdata/interval/GenomicInterval.h"

// True for kNoCoorContig, the pseudo-contig of the reads without coordinates; always last in
// a contig list.
bool isNoCoor(const char* contig);

// One half-open, 0-based interval of a contig.
struct IntervalSpan {
    uint32_t start = 0;
    uint32_t end = 0;
};

// Intervals per contig name, sorted and merged per contig.
using IntervalMap = std::map<std::string, std::vector<IntervalSpan>, std::less<>>;

// The regions of a walk. Without intervals every contig of the list is one region; with
// them, each interval of a listed contig becomes a region, clipped to the contig, in contig
// order. Contigs of the intervals that are not in the list are reported on standard error
// and ignored. Region contig names point at the contig list's names.
std::vector<GenomeRegion> buildRegions(const std::vector<GenomeRegion>& contigs,
                                       const IntervalMap* intervals);

// Entries of a traversal: one per region, its group the region's index.
std::vector<Shard> traversalEntries(const std::vector<GenomeRegion>& regions);

// Entries of a sharded run: the pieces of the regions that lie within the --shard intervals.
// The intervals must form one unbroken stretch along the contig order; otherwise, or when
// they name a contig that is not in the list, prints why on standard error and returns
// false.
[[nodiscard]] bool shardedEntries(const std::vector<GenomeRegion>& contigs,
                                  const std::vector<GenomeRegion>& regions,
                                  const IntervalMap& shardIntervals, std::vector<Shard>& entries);

// Bases of all entries (an entry whose end is not above its start counts 0).
int64_t workListBases(const std::vector<Shard>& entries);

// The report line "contig: <regions> intervals <bases> bases".
std::string workListLine(size_t regionCount, const std::vector<Shard>& entries);
