// The duplicate decision of one window: every read is reduced to a pair record (both ends
// known, from the window or from the mate's score-info line), a placeholder (far mate
// without a line: never a duplicate, but its end still counts against fragments) or a
// fragment; records with equal keys are duplicates of each other and all but the best of
// each group are marked. Optical duplicates are counted per group, and in fixmate mode the
// mate corrections of the window's reads are collected on the way.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "algo/demo/LocusStat.h"
#include "algo/preprocess/DedupCounters.h"
#include "algo/preprocess/DedupParams.h"
#include "algo/preprocess/MateFix.h"

class MateInfoBase;
class Read;

struct PairRecord {
    int32_t library;
    int32_t mateContig;
    int32_t pos1;  // compared unsigned
    int32_t pos2;  // compared unsigned
    int32_t score;
    int32_t ordinal;
    const Read* read1;  // the first end when it is a read of this window
    const Read* read2;
    uint8_t orientation;  // bit 0: first end reverse; bit 1: second end reverse
    uint8_t duplicate;
    uint8_t placeholder;
};

struct FragmentRecord {
    int32_t library;
    int32_t pos5;  // compared unsigned
    int32_t score;
    int32_t ordinal;
    uint8_t strand;  // 1 = reverse
    uint8_t duplicate;
    uint8_t paired;  // the read has a mapped mate
    const Read* read;
};

using DuplicateSet = std::unordered_set<const Read*>;

// Read-group index -> library index; reads without a known group count under fallback.
struct LibraryTable {
    std::vector<int32_t> ofReadGroup;
    int32_t fallback = 0;

    int32_t libraryOf(const Read& read) const;
};

// Scratch space of the decision, kept by the engine so that windows reuse its storage.
struct DedupWorkspace {
    std::vector<const Read*> candidates;
    std::vector<Read*> pairable;
    std::vector<Read*> pairs;
    std::vector<int32_t> ranks;
    std::unordered_map<const Read*, int32_t> ordinals;
    std::vector<PairRecord> pairRecords;
    std::vector<FragmentRecord> fragments;
    std::vector<const Read*> fragmentReads;
    // (library, position, strand) of the ends of kept pairs, sorted.
    std::vector<std::pair<int64_t, int32_t>> pairEnds;
    std::vector<int64_t> opticalCounts;
};

// 5' position for the decision: unclipped with clip, else the aligned 5' base.
int32_t dedupPos5(const Read& read, bool clip);

// The order of pair records: group key (library, pos1, orientation, mate contig, pos2),
// then best last (score, name with outputDupReadName, first-end start, ordinal, name).
bool pairRecordBefore(const PairRecord& a, const PairRecord& b, bool byName);
bool fragmentRecordBefore(const FragmentRecord& a, const FragmentRecord& b, bool byName);

struct DedupOutputs {
    DuplicateSet& duplicates;
    std::vector<DedupCounters>& counters;
    std::vector<LocusStat>& histograms;
    MateFixTable* fixes;  // null outside fixmate mode
};

// Decides the duplicates among the window's reads (stream order). Only reads in the window's
// range are counted; the others are context, yet may still be put into the duplicate set.
void findDuplicates(const DedupParams& params, const MateInfoBase& mates, const DedupWindow& window,
                    const std::vector<Read*>& reads, uint32_t flagMask,
                    const LibraryTable& libraries, int32_t opticalDistance,
                    DedupWorkspace& work, DedupOutputs& out);
