// The merged, filtered, coordinate-ordered stream of the reads of all inputs. It keeps a
// window of decoded reads on the current contig and hands out those overlapping a range.
// The driver builds one over all inputs; every walker works on its own clone, which shares
// the merged header but has its own handles, cursors, filters and window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "readdata/bam/BamHandle.h"
#include "readdata/interval/Contig.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/reads/ReadHeader.h"
#include "readdata/reads/ReadHeaderModifier.h"

class FAHandle;
class Read;

class ReadCache {
public:
    // Merges the inputs' headers (through the modifiers, which it keeps) and takes each
    // modifier's raw-record transform. The handles are borrowed. Throws what the header
    // merge throws.
    ReadCache(const std::vector<BAMHandle*>& inputs,
              std::vector<std::unique_ptr<ReadHeaderModifier>> modifiers);
    virtual ~ReadCache();
    ReadCache(const ReadCache&) = delete;
    ReadCache& operator=(const ReadCache&) = delete;

    // A cache for another thread: the header shared, the inputs re-opened, the filters
    // copied (bound to reference). The primary must outlive it.
    virtual std::unique_ptr<ReadCache> clone(FAHandle* reference) const;

    // Replaces the decoded-read filters, applied in order to every new read.
    void setReadTransforms(std::vector<std::unique_ptr<ReadFilter>> transforms);

    // Moves to a contig of the merged header: a different one empties the window, an
    // unknown one (or "NO_COOR") too, returning null.
    const Contig* setContig(const char* name);
    // Drops the reads no longer needed below windowStart and loads the reads that start
    // before wantedEnd.
    void advance(uint32_t windowStart, uint32_t wantedEnd);
    // Appends the window's reads overlapping [start, end) whose flag word has no bit of
    // mask, in merge order; returns the list's size.
    size_t fetch(uint32_t start, uint32_t end, uint32_t mask, std::vector<Read*>& list);
    // Replaces the window with up to maximum reads without coordinates; returns how many
    // records were taken (the ones filters dropped included), 0 at the end.
    size_t fetchUnmapped(size_t maximum);
    // Appends every window read whose flag word has no bit of mask; returns the list's size.
    size_t collectReads(uint32_t mask, std::vector<Read*>& list);
    // The inputs' read counts according to their indexes.
    int64_t countIndexedReads() const;

    const ReadHeader& header() const { return *header_; }
    ReadHeader& header() { return *header_; }
    int32_t tid() const { return tid_; }
    // Records turned into reads so far, whether a filter then dropped them or not.
    uint64_t readCount() const { return readCount_; }
    // Start of the window: reads that end at or before it may have been freed.
    uint32_t windowStart() const { return windowStart_; }
    // Changes whenever the whole window is freed (new contig, a start moved back, a batch of
    // unplaced reads), so that holders of read pointers know to forget them all.
    uint64_t windowEpoch() const { return windowEpoch_; }

private:
    struct CloneTag {};
    ReadCache(const ReadCache& primary, FAHandle* reference, CloneTag);

    void openFetchStates();
    void clear();
    void fill(uint32_t readStart, uint32_t end, uint32_t previousEnd);
    // Takes the current record of input i's cursor into the window.
    void addRecord(BamRecord* record, int input);
    BAMHandle& input(size_t i) const { return *handles_[i]; }
    // Index of the smallest current record of the heap entries, ties to the lower input.
    void pushHeap(int input);
    int popHeap();

    int32_t tid_ = -1;
    uint32_t windowStart_ = 0;
    uint32_t fillEnd_ = 0;
    // Reads in merge order; entries from head_ on are live, except null holes that fetch
    // left behind.
    std::vector<Read*> window_;
    size_t head_ = 0;
    size_t holes_ = 0;
    std::vector<std::unique_ptr<BAMHandle::FetchState>> states_;
    std::vector<std::unique_ptr<BAMHandle>> ownInputs_;  // a clone's re-opened inputs
    std::vector<BAMHandle*> handles_;                    // the inputs in use, in input order
    ReadHeader* header_ = nullptr;
    std::unique_ptr<ReadHeader> ownedHeader_;  // the primary's
    bool isClone_ = false;
    std::vector<std::unique_ptr<ReadFilter>> readTransforms_;
    std::vector<std::unique_ptr<RawReadFilter>> rawTransforms_;
    std::vector<std::unique_ptr<ReadHeaderModifier>> modifiers_;
    uint64_t readCount_ = 0;
    uint64_t windowEpoch_ = 0;
    // Inputs with a current record, ordered as a heap by merge order.
    std::vector<int> heap_;
};
