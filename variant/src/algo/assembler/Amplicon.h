// The amplicons of a targeted PCR panel, the per-contig index reads are matched through,
// and what a match of a read to an amplicon yields.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// One row of an amplicon table. The left primer covers [pcrStart, insertStart) and the
// right primer [insertEnd, pcrEnd); pcrStart <= insertStart <= insertEnd <= pcrEnd.
struct Amplicon {
    std::string contig;
    uint32_t pcrStart = 0;
    uint32_t pcrEnd = 0;
    // Columns 4 to 6 as written; nothing reads them.
    std::string name, score, strand;
    uint32_t insertStart = 0;
    uint32_t insertEnd = 0;
    // The reference letters of [pcrStart, pcrEnd); zero bytes where they could not be read.
    std::string reference;
    // Position in the amplicon list, from 0.
    int32_t index = 0;
};

using AmpliconList = std::vector<Amplicon>;

// Every amplicon stands twice in its contig's multimap: under its PCR start and under its
// PCR end. Equal positions keep list order, the PCR-start entry of an amplicon first.
using AmpliconPositions = std::multimap<uint32_t, const Amplicon*>;
using AmpliconIndex = std::map<std::string, AmpliconPositions, std::less<>>;

// A match rescued by aligning a soft-clipped read end to the primer there: its trim
// bounds replace the amplicon's insert when the read is trimmed.
struct RescuedInsert {
    const Amplicon* amplicon = nullptr;
    uint32_t trimStart = 0;
    uint32_t trimEnd = 0;
    int32_t startDistance = 0;
    int32_t endDistance = 0;
};

// Per-amplicon match counts.
struct AmpliconCounts {
    int64_t total = 0;
    int64_t start = 0;
    int64_t end = 0;
    int64_t bothEnds = 0;
};

// How the reads of one thread (or, after merging, of the whole run) matched.
struct AmpliconStats {
    std::vector<AmpliconCounts> amplicons;  // in amplicon-list order
    int64_t unmatched = 0;
    int64_t skipped = 0;
    // Reads whose two fragment ends matched different amplicons (a, b), a < b.
    std::map<std::pair<int32_t, int32_t>, int64_t> crossMatched;

    // One zeroed record per amplicon, no pairs, no unmatched or skipped reads.
    void reset(size_t amplicons);
    // Adds every count of other into this one.
    void add(const AmpliconStats& other);
};
