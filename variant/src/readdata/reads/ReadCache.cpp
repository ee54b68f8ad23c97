/*
 * Keeps a window of decoded reads for one contig, merged from all inputs in coordinate order. The
 * usual order is setContig, then advance to load reads up to an end, then fetch to hand out those
 * overlapping a range. fill points each input's cursor at the region and merges the cursors
 * through a heap, or reads one input directly. addRecord runs the raw-record transforms, builds a
 * BAMRead in the merged contig numbering, and applies the read filters. fetch frees reads ending
 * before windowStart, leaving holes that are later squeezed out. Every full reset bumps
 * windowEpoch.
 */
#include "readdata/reads/ReadCache.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/EnvironmentNumber.h"
#include "base/Exception.h"
#include "readdata/bam/BamCigar.h"
#include "readdata/bam/BamCompare.h"
#include "readdata/reads/Read.h"

namespace {

// How far each fill reads ahead at least, and the gap below which a fill reads on from where
// the last one stopped instead of querying the index. Read by the first cache, whose
// constructor reports a bad value.
struct FillSettings {
    uint32_t minFillSize = integerFromEnvironment<uint32_t>("MIN_FILL_SIZE", 0);
    uint32_t minSkipDist = integerFromEnvironment<uint32_t>("MIN_SKIP_DIST", 8192);
};

const FillSettings& fillSettings() {
    // A function-local static is built once, on the first call, so the environment is read only
    // once for all caches.
    static const FillSettings settings;
    return settings;
}

// The positions a read covers for window tests: one at least.
inline int64_t coveredEnd(const Read* r) { return r->end == r->pos ? int64_t(r->pos) + 1 : r->end; }

}  // namespace

ReadCache::ReadCache(const std::vector<BAMHandle*>& inputs,
                     std::vector<std::unique_ptr<ReadHeaderModifier>> modifiers)
    : handles_(inputs), modifiers_(std::move(modifiers)) {
    // Touching the settings here makes a bad environment value surface when the first cache is
    // built, not in a later fill.
    fillSettings();
    ownedHeader_ = std::make_unique<ReadHeader>(inputs, &modifiers_);
    header_ = ownedHeader_.get();
    for (const auto& m : modifiers_) {
        if (std::unique_ptr<RawReadFilter> t = m->createReadTransform())
            rawTransforms_.push_back(std::move(t));
    }
    openFetchStates();
}

ReadCache::ReadCache(const ReadCache& primary, FAHandle* reference, CloneTag)
    : header_(primary.header_), isClone_(true) {
    for (const auto& t : primary.readTransforms_) readTransforms_.push_back(t->clone(reference));
    for (const auto& t : primary.rawTransforms_) rawTransforms_.push_back(t->clone());
    for (BAMHandle* h : primary.handles_) {
        std::unique_ptr<BAMHandle> c = h->clone();
        // A handle that cannot be cloned aborts the whole clone.
        if (!c) {
            throw RuntimeError(
                formatMessage("Failed to re-open %s: %s\n", h->path().c_str(), "not open"));
        }
        // handles_ points into ownInputs_, which owns the re-opened inputs.
        handles_.push_back(c.get());
        ownInputs_.push_back(std::move(c));
    }
    openFetchStates();
}

ReadCache::~ReadCache() {
    clear();
    // The cursors go before the handles they read.
    states_.clear();
}

std::unique_ptr<ReadCache> ReadCache::clone(FAHandle* reference) const {
    return std::unique_ptr<ReadCache>(new ReadCache(*this, reference, CloneTag{}));
}

void ReadCache::openFetchStates() {
    // There is one cursor per input, at the same index as its handle.
    for (BAMHandle* h : handles_) states_.push_back(h->newFetchState());
}

void ReadCache::setReadTransforms(std::vector<std::unique_ptr<ReadFilter>> transforms) {
    readTransforms_ = std::move(transforms);
}

void ReadCache::clear() {
    for (size_t i = head_; i < window_.size(); ++i) {
        Read* r = window_[i];
        if (!r) continue;
        // Reads starting at or past fillEnd_ are counted as dropped for their input before being
        // freed.
        if (uint32_t(r->pos) >= fillEnd_) ++input(size_t(r->inputIndex)).counters().dropped;
        delete r;
    }
    window_.clear();
    head_ = holes_ = 0;
    windowStart_ = fillEnd_ = 0;
    ++windowEpoch_;
}

const Contig* ReadCache::setContig(const char* name) {
    int32_t id = header_->getContigId(name);
    if (id < 0) {
        tid_ = -1;
        clear();
        return nullptr;
    }
    // Setting the same contig again keeps the loaded window.
    if (id != tid_) {
        clear();
        tid_ = id;
    }
    return &header_->contigs[size_t(id)];
}

void ReadCache::advance(uint32_t start, uint32_t wantedEnd) {
    uint32_t previousEnd;
    // Moving the start backwards discards everything and refills from the new start.
    if (start < windowStart_) {
        clear();
        previousEnd = 0;
    } else {
        previousEnd = fillEnd_;
    }
    windowStart_ = start;
    // Reads up to wantedEnd are already loaded.
    if (previousEnd >= wantedEnd) return;
    // fillTo reaches at least minFillSize past the old end, capped at UINT32_MAX. With previousEnd
    // 1000, wantedEnd 1500 and minFillSize 4000, fillTo is 5000.
    const uint32_t fillTo = uint32_t(std::min<uint64_t>(
        UINT32_MAX,
        std::max<uint64_t>(wantedEnd, uint64_t(previousEnd) + fillSettings().minFillSize)));
    // With the default gap of 8192 and previousEnd 10000, start 15000 reads on from 10000, while
    // start 20000 asks the cursors to seek to 20000.
    const bool readOn =
        previousEnd != 0 && uint64_t(start) < uint64_t(previousEnd) + fillSettings().minSkipDist;
    fill(readOn ? previousEnd : start, fillTo, previousEnd);
    fillEnd_ = fillTo;
}

void ReadCache::pushHeap(int i) {
    heap_.push_back(i);
    // std heaps keep the largest element on top, so ordering by "greater" puts the smallest
    // current record there. Ties go to the lower input index.
    std::push_heap(heap_.begin(), heap_.end(), [this](int a, int b) {
        int c = bam_core_cmp(states_[size_t(a)]->cur, states_[size_t(b)]->cur, true, 0);
        return c != 0 ? c > 0 : a > b;
    });
}

int ReadCache::popHeap() {
    std::pop_heap(heap_.begin(), heap_.end(), [this](int a, int b) {
        int c = bam_core_cmp(states_[size_t(a)]->cur, states_[size_t(b)]->cur, true, 0);
        return c != 0 ? c > 0 : a > b;
    });
    int i = heap_.back();
    heap_.pop_back();
    return i;
}

void ReadCache::fill(uint32_t readStart, uint32_t end, uint32_t previousEnd) {
    if (tid_ < 0 || states_.empty()) return;
    heap_.clear();
    int only = -1;
    size_t active = 0;
    for (size_t i = 0; i < states_.size(); ++i) {
        const std::vector<int32_t>& tids = header_->inputTidOfContig[i];
        // Inputs that lack this contig are left out of the merge.
        if (size_t(tid_) >= tids.size() || tids[size_t(tid_)] < 0) continue;
        // Each cursor gets the input's own tid for the contig, with positions clamped to what an
        // int holds.
        states_[i]->setRegion(tids[size_t(tid_)], int(std::min<uint32_t>(readStart, INT32_MAX)),
                              int(std::min<uint32_t>(end, INT32_MAX)),
                              int(std::min<uint32_t>(previousEnd, INT32_MAX)));
        if (!states_[i]->cur) continue;
        only = int(i);
        ++active;
    }
    if (active == 0) return;

    // high is the largest start position taken so far in this fill.
    uint32_t high = readStart;
    auto take = [&](int i) {
        BamRecord* record = states_[size_t(i)]->cur;
        // While still below windowStart, records ending at or before it are counted as skipped and
        // not decoded.
        if (high < windowStart_ && bam_end_pos(record) <= int64_t(windowStart_)) {
            ++input(size_t(i)).counters().skipped;
            return;
        }
        high = std::max(high, uint32_t(std::max(record->pos, 0)));
        addRecord(record, i);
    };

    // With a single active input no merge is needed, and its records are taken in cursor order.
    if (active == 1) {
        for (BAMHandle::FetchState& s = *states_[size_t(only)]; s.cur; s.next()) take(only);
        return;
    }
    for (size_t i = 0; i < states_.size(); ++i) {
        const std::vector<int32_t>& tids = header_->inputTidOfContig[i];
        if (size_t(tid_) < tids.size() && tids[size_t(tid_)] >= 0 && states_[i]->cur)
            pushHeap(int(i));
    }
    // A k-way merge: take the smallest record, advance its cursor, and reinsert the input while it
    // has records.
    while (!heap_.empty()) {
        int i = popHeap();
        take(i);
        states_[size_t(i)]->next();
        if (states_[size_t(i)]->cur) pushHeap(i);
    }
}

void ReadCache::addRecord(BamRecord* record, int i) {
    for (const auto& t : rawTransforms_) {
        // A transform that hands back another record keeps ownership of it.
        record = t->apply(record, i);
        // A null result from a raw transform drops the record.
        if (!record) return;
    }
    const ReadGroupRecord* group = header_->checkReadGroup(record, i);
    size_t extra = 0;
    for (const auto& t : readTransforms_) extra += t->extraSpace(group, record);

    // The read is built over a view of the record with its contigs in the merged numbering,
    // so that its checks against the merged contig list are sound.
    BamRecord view = *record;
    // A mate on the same contig takes the merged tid directly; any other mate tid is translated
    // for input i.
    if (tid_ >= 0 && record->mtid == record->tid) {
        view.mtid = tid_;
    } else if (record->mtid >= 0) {
        view.mtid = header_->translateTid(i, record->mtid);
        if (view.mtid < 0) {
            throw RuntimeError(formatMessage(
                "Corrupt bam: read %s at %s:%d has out of bound mate tid %d in bam file %s\n",
                bam_qname(record), tid_ >= 0 ? header_->contigs[size_t(tid_)].name : "*",
                record->pos + 1, record->mtid, input(size_t(i)).path().c_str()));
        }
    } else {
        view.mtid = -1;
    }
    view.tid = tid_;
    // BAMRead copies the record data, so the read does not depend on the cursor's buffer after
    // this.
    Read* read = new BAMRead(&view, group, extra);
    read->inputIndex = i;

    // The count includes reads that the filters below then drop.
    ++readCount_;
    for (const auto& t : readTransforms_) {
        Read* out = t->apply(read);
        // A filter may return a new read, which inherits inputIndex while the old one is deleted;
        // null drops the read.
        if (out != read) {
            if (out) out->inputIndex = read->inputIndex;
            delete read;
            read = out;
        }
        if (!read) return;
    }
    window_.push_back(read);
}

size_t ReadCache::fetch(uint32_t start, uint32_t end, uint32_t mask, std::vector<Read*>& list) {
    // Nothing loaded can overlap a range that ends at or before the window start, or starts at or
    // after the loaded end.
    if (windowStart_ >= end || start >= fillEnd_) return 0;
    for (size_t k = head_; k < window_.size(); ++k) {
        Read* r = window_[k];
        if (!r) continue;
        const int64_t e = coveredEnd(r);
        // Reads ending at or before windowStart are freed, and their slots become null holes.
        if (e <= int64_t(windowStart_)) {
            delete r;
            window_[k] = nullptr;
            ++holes_;
            continue;
        }
        // The window is in merge order, so the first read starting at or past end ends the scan.
        if (int64_t(r->pos) >= int64_t(end)) break;
        if (e > int64_t(start) && (r->flagWord() & mask) == 0) {
            list.push_back(r);
            ++input(size_t(r->inputIndex)).counters().fetched;
        }
    }
    // Leading holes are stepped over by moving head_.
    while (head_ < window_.size() && !window_[head_]) {
        ++head_;
        --holes_;
    }
    // Squeeze the holes out once they outweigh the live reads.
    if (head_ + holes_ > 256 && head_ + holes_ > (window_.size() - head_ - holes_)) {
        size_t kept = 0;
        for (size_t k = head_; k < window_.size(); ++k)
            if (window_[k]) window_[kept++] = window_[k];
        window_.resize(kept);
        head_ = holes_ = 0;
    }
    return list.size();
}

size_t ReadCache::fetchUnmapped(size_t maximum) {
    // Any earlier window is freed whole, and the epoch bump signals this to holders of read
    // pointers.
    for (size_t k = head_; k < window_.size(); ++k) delete window_[k];
    window_.clear();
    head_ = holes_ = 0;
    ++windowEpoch_;

    heap_.clear();
    for (size_t i = 0; i < states_.size(); ++i) {
        // Region tid -1 selects the records without coordinates.
        states_[i]->setRegion(-1, 0, 0, 0);
        if (states_[i]->cur) pushHeap(int(i));
    }
    size_t taken = 0;
    // taken counts every record handed to addRecord, including those that filters drop.
    while (taken < maximum && !heap_.empty()) {
        int i = popHeap();
        addRecord(states_[size_t(i)]->cur, i);
        ++taken;
        states_[size_t(i)]->next();
        if (states_[size_t(i)]->cur) pushHeap(i);
    }
    return taken;
}

size_t ReadCache::collectReads(uint32_t mask, std::vector<Read*>& list) {
    // Unlike fetch, no position test is applied and nothing is freed.
    for (size_t k = head_; k < window_.size(); ++k) {
        Read* r = window_[k];
        if (!r || (r->flagWord() & mask) != 0) continue;
        list.push_back(r);
        ++input(size_t(r->inputIndex)).counters().fetched;
    }
    return list.size();
}

int64_t ReadCache::countIndexedReads() const {
    int64_t total = 0;
    for (BAMHandle* h : handles_) total += h->indexedReadCount();
    return total;
}
