// The interval-tree contig index: runs of up to 600 records, each with its genomic span and
// byte range, in an AVL tree ordered by start whose nodes know the largest end below them.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <limits>
#include <tuple>

#include "readdata/index/ChrIndex.h"
#include "readdata/index/IndexIO.h"

using namespace indexio;

namespace {

using NodeTraits = IntervalTree::Set::node_traits;
using ValueTraits = IntervalTree::Set::value_traits;
using NodePtr = NodeTraits::node_ptr;

Interval& valueOf(NodePtr node) { return *ValueTraits::to_value_ptr(node); }

uint32_t setMaxEnd(NodePtr node) {
    if (!node) return 0;
    Interval& v = valueOf(node);
    uint32_t left = setMaxEnd(NodeTraits::get_left(node));
    uint32_t right = setMaxEnd(NodeTraits::get_right(node));
    v.maxEnd = std::max({v.end, left, right});
    return v.maxEnd;
}

// In order; false once an interval starting at or after `end` is reached.
bool collectFrom(NodePtr node, uint32_t beg, uint32_t end, GenomeIndex::Chunks& chunks) {
    if (!node) return true;
    const Interval& v = valueOf(node);
    if (v.maxEnd <= beg) return true;
    if (!collectFrom(NodeTraits::get_left(node), beg, end, chunks)) return false;
    if (v.start >= end) return false;
    if (v.end > beg) chunks.emplace_back(v.startOffset, v.endOffset);
    return collectFrom(NodeTraits::get_right(node), beg, end, chunks);
}

}  // namespace

bool Interval::operator<(const Interval& o) const {
    return std::tie(start, end, startOffset, endOffset) <
           std::tie(o.start, o.end, o.startOffset, o.endOffset);
}

IntervalTree::~IntervalTree() {
    set_.clear_and_dispose([](Interval* interval) { delete interval; });
}

void IntervalTree::insert(const Interval& interval) {
    Interval* node = new Interval;
    node->start = interval.start;
    node->end = interval.end;
    node->maxEnd = interval.end;
    node->count = interval.count;
    node->startOffset = interval.startOffset;
    node->endOffset = interval.endOffset;
    set_.insert(*node);
}

IntervalTree::Set::iterator IntervalTree::erase(Set::iterator it) {
    return set_.erase_and_dispose(it, [](Interval* interval) { delete interval; });
}

void IntervalTree::computeMaxEnds() {
    if (!set_.empty()) setMaxEnd(set_.root().pointed_node());
}

void IntervalTree::collect(uint32_t beg, uint32_t end, GenomeIndex::Chunks& chunks) const {
    if (set_.empty()) return;
    collectFrom(const_cast<Set&>(set_).root().pointed_node(), beg, end, chunks);
}

void IntervalTreeChrIndex::start(int64_t offset) {
    ChrIndex::start(offset);
    pending.startOffset = pending.endOffset = offset;
    pending.count = 0;
}

void IntervalTreeChrIndex::add(uint32_t beg, uint32_t end, int64_t offset) {
    // The run ends where its longest-reaching record ends, so that a query finds a long record
    // that is not the run's last.
    if (pending.count == 0) {
        pending.start = beg;
        pending.end = end;
    } else {
        pending.end = std::max(pending.end, end);
    }
    pending.endOffset = offset;
    ChrIndex::add(beg, end, offset);
    if (++pending.count == kRunLength) finish();
}

void IntervalTreeChrIndex::finish() {
    tree.insert(pending);
    pending.startOffset = pending.endOffset;
    pending.count = 0;
}

bool IntervalTreeChrIndex::query(uint32_t beg, uint32_t end, GenomeIndex::Chunks& chunks) {
    GenomeIndex::Chunks found;
    tree.collect(beg, end, found);
    GenomeIndex::mergeChunks(found, 0);
    chunks.insert(chunks.end(), found.begin(), found.end());
    return !found.empty();
}

void IntervalTreeChrIndex::merge(const ContigIndex& base, const GenomeIndex::OffsetMap& map) {
    const IntervalTreeChrIndex& other = dynamic_cast<const IntervalTreeChrIndex&>(base);
    if (other.count <= 0) return;
    // Records added here before the copy end their run, so no run spans the copied data.
    if (pending.count > 0) finish();
    int64_t shift = lastOffset - other.firstOffset;
    count += other.count;
    lastOffset = GenomeIndex::translate(map, other.lastOffset, shift);
    for (const Interval& v : other.tree.intervals()) {
        Interval moved = v;
        moved.startOffset = GenomeIndex::translate(map, v.startOffset, shift);
        moved.endOffset = GenomeIndex::translate(map, v.endOffset, shift);
        tree.insert(moved);
    }
    pending.startOffset = pending.endOffset = lastOffset;
    pos = std::max(pos, other.pos);
}

void IntervalTreeChrIndex::trimFront(int32_t n, int64_t offset) {
    count -= n;
    IntervalTree::Set& set = tree.intervals();
    std::vector<Interval> raised;
    for (auto it = set.begin(); it != set.end() && it->startOffset < offset;) {
        // Raising the start offset changes the key: such intervals are put back afterwards.
        if (it->endOffset > offset) {
            raised.push_back(*it);
            raised.back().startOffset = offset;
        }
        it = tree.erase(it);
    }
    for (const Interval& v : raised) tree.insert(v);
    if (pending.startOffset < offset) pending.startOffset = offset;
    firstOffset = offset;
}

bool IntervalTreeChrIndex::read(IOHandle& in) {
    int32_t n;
    if (!readCString(in, name) || !readValue(in, n) || n < 0) return false;
    firstOffset = std::numeric_limits<int64_t>::max();
    lastOffset = 0;
    count = 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t start, end, size;
        int64_t startOffset;
        if (!readValue(in, start) || !readValue(in, end) || !readValue(in, startOffset) ||
            !readValue(in, size)) {
            return false;
        }
        // Offsets past what a file can hold are a corrupt index, not a range to add up.
        if (startOffset < 0 || size < 0 || startOffset > INT64_MAX - size) return false;
        Interval v;
        v.start = uint32_t(start) - 1;
        v.end = uint32_t(end);
        v.startOffset = startOffset;
        v.endOffset = startOffset + size;
        tree.insert(v);
        firstOffset = std::min(firstOffset, v.startOffset);
        lastOffset = std::max(lastOffset, v.endOffset);
        // The file keeps no record counts: a run with bytes counts as one, so that a contig
        // whose runs are all empty reads as holding no records.
        if (size > 0) ++count;
    }
    tree.computeMaxEnds();
    return true;
}

bool IntervalTreeChrIndex::write(IOHandle& out) const {
    std::vector<uint8_t> bytes;
    putCString(bytes, name);
    putValue<int32_t>(bytes, int32_t(tree.intervals().size()));
    for (const Interval& v : tree.intervals()) {
        putValue<int32_t>(bytes, int32_t(v.start + 1));
        putValue<int32_t>(bytes, int32_t(v.end));
        putValue<int64_t>(bytes, v.startOffset);
        putValue<int32_t>(bytes, int32_t(v.endOffset - v.startOffset));
    }
    return writeAll(out, bytes);
}
