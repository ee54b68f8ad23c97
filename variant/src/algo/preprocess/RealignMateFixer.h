// The realigner's ordered output: takes every read of a shard as a MateFixEntry, matches the
// two primary reads of a pair by name (when their insert size is within the limit) to
// rewrite the mate fields that realignment made stale (mate position, TLEN, MC, MQ, and the
// position of an unmapped mate), and writes the reads of the shard's own range in read
// order. One fixer per engine; no locks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "algo/preprocess/RealignReadOrder.h"

struct AlgoContext;
class ReadWriter;

class RealignMateFixer {
public:
    RealignMateFixer(const AlgoContext& ctx, ReadWriter& writer, int maxIsize, int emitMargin,
                     int bufferLimit);
    virtual ~RealignMateFixer();
    RealignMateFixer(const RealignMateFixer&) = delete;
    RealignMateFixer& operator=(const RealignMateFixer&) = delete;

    // Drops every held entry and starts over at pos (a shard's needed start).
    void reset(int32_t pos);
    // Takes ownership of the entry. canFlush allows the forced flush of a full buffer
    // (false between the reads of one cleaned target).
    void addRead(MateFixEntry* entry, bool canFlush);
    // Writes every buffered entry (the shard's end).
    void flush();

    void setTrace(FILE* trace) { trace_ = trace; }
    int32_t lastMateFixLoc() const { return lastMateFixLoc_; }
    int32_t lastFlushedPos() const { return lastFlushedPos_; }
    size_t buffered() const { return buffer_.size(); }

    // Rewrites the mate fields of the waiting entry a and the arriving entry b.
    static void fixMates(MateFixEntry* a, MateFixEntry* b);

private:
    using Buffer = std::multiset<MateFixEntry*, ReadOrderLess>;
    using MateMap = std::unordered_map<std::string_view, MateFixEntry*>;

    // Whether a read is entered to wait for its mate.
    bool waitsForMate(const BamRecord* r) const;
    void matchMate(MateFixEntry* e, MateMap::iterator found);
    void forcedFlush();
    void emitFront(int32_t cur);
    void writeOut(MateFixEntry* e);
    MateMap::iterator eraseMate(MateMap::iterator node);
    Buffer::iterator findInBuffer(MateFixEntry* e);
    void describe(const char* what, const MateFixEntry* e);
    void deleteEntry(MateFixEntry* e);

    const AlgoContext& ctx_;
    int32_t lastFlushedPos_ = -1;
    int maxIsize_;
    int emitMargin_;
    size_t bufferLimit_;
    FILE* trace_ = nullptr;
    Buffer buffer_;
    // Keys point into the entry's own record, re-keyed when the record is copied.
    MateMap forMateMatching_;
    std::unordered_set<MateFixEntry*> writtenWaiting_;
    int32_t lastMateFixLoc_ = 0;
    uint64_t added_ = 0;
    ReadWriter& writer_;
};
