// Splitting spliced reads at the N operations of their CIGARs, and clipping segment ends
// that reach a few bases into the gap of a junction seen nearby when those bases disagree
// with the reference. The hard clips of a segment hold reference spans (the other segments
// and the gaps), so that each piece keeps its place: 50M1000N50M at 10000 gives 50M1050H at
// 10000 and 1050H50M at 11050.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "readdata/bam/BamRecord.h"

// One output candidate: an input record (borrowed) or a piece made here (owned), with the
// part of its unclipped span to keep.
struct ReadPiece {
    ReadPiece() = default;
    ReadPiece(const BamRecord* input);
    ReadPiece(BamRecordPtr owned);
    ReadPiece(ReadPiece&&) = default;
    ReadPiece& operator=(ReadPiece&&) = default;

    const BamRecord* record() const { return owned ? owned.get() : borrowed; }
    // Recomputes the bounds from the current record, keeping all of it.
    void resetBounds();
    // Restricts the record to the kept range when that is narrower.
    void materialize();

    const BamRecord* borrowed = nullptr;
    BamRecordPtr owned;
    int64_t unclippedStart = 0;
    int64_t unclippedEnd = 0;
    int64_t keptStart = 0;
    int64_t keptEnd = 0;
    int32_t baseCount = 0;
};

// The reference interval [start, end) of one N operation.
struct Junction {
    int64_t start;
    int64_t end;
    bool operator<(const Junction& o) const {
        return start != o.start ? start < o.start : end < o.end;
    }
    bool operator==(const Junction& o) const { return start == o.start && end == o.end; }
};

// The distinct junctions of one window, by start and by end.
class JunctionIndex {
public:
    // False when the junction is already there.
    bool insert(const Junction& j);
    bool contains(const Junction& j) const;
    // Junctions with start < end and end > start, each once, in (start, end) order.
    void overlapping(int64_t start, int64_t end, std::vector<Junction>& out) const;
    size_t size() const { return count_; }
    void clear();

private:
    std::map<int64_t, std::set<Junction>> byStart_;
    std::map<int64_t, std::set<Junction>> byEnd_;
    size_t count_ = 0;
};

// Per window: the overhang limits, the reference window, the junctions and the pieces that
// wait for the junctions of later reads.
class SplitState {
public:
    void reset(int32_t maxBases, int32_t maxMismatches, int64_t refStart, const char* refBases,
               int64_t refLength);
    // Clips the piece against the known junctions, then keeps it pending.
    void addPiece(ReadPiece piece);
    // A new junction clips the pending pieces that overhang into it.
    void addJunction(const Junction& j);
    void fixOverhang(const Junction& j, ReadPiece& piece) const;

    JunctionIndex index;
    std::deque<ReadPiece> pending;

private:
    int32_t maxBases_ = 40;
    int32_t maxMismatches_ = 1;
    int64_t refStart_ = 0;
    int64_t refLength_ = 0;
    const char* ref_ = nullptr;
};

// Sends the read's pieces overlapping [lo, hi) to the state (with its junctions), or, without
// a state, straight to out. A read without N gives one piece holding the read itself.
void splitRead(const BamRecord* read, int64_t lo, int64_t hi, SplitState* state,
               std::deque<ReadPiece>& out);
// The piece of operations [firstOp, endOp), hard clips standing for the rest.
BamRecordPtr makeSegmentRead(const BamRecord* read, int firstOp, int endOp);
// Folds the D and N operations next to a leading or trailing hard clip into it; returns the
// length folded at the front (the position shift).
int64_t foldClipNeighbours(std::vector<uint32_t>& cigar);
// A copy of the read with a new position and CIGAR and bases [offset, offset + count).
BamRecordPtr newPieceRead(const BamRecord* read, int64_t pos, const std::vector<uint32_t>& cigar,
                          int32_t offset, int32_t count);
// The piece's record restricted to its kept range; null when nothing changes.
BamRecordPtr clipPieceRead(const ReadPiece& piece);
