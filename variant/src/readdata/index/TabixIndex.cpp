// The per-contig part of a ".tbi": bins of chunks and the linear index, built record by
// record, queried by region, and merged or trimmed when shard outputs are joined.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "readdata/index/IndexIO.h"
#include "readdata/index/Tabix.h"

using namespace indexio;

namespace {

// Level shifts from the finest (16384-base bins) to level 0 (one bin of 2^29 bases), and the
// first bin number of each of those levels.
constexpr int kLevelShift[6] = {14, 17, 20, 23, 26, 29};
constexpr uint32_t kLevelFirstBin[6] = {4681, 585, 73, 9, 1, 0};

}  // namespace

// Picks the smallest bin holding the whole half-open range, trying levels from the finest up; e.g.
// beg 100000 and end 100100 both shift by 14 to 6, giving bin 4681 + 6 = 4687. A range crossing a
// bin edge at every finer level lands in bin 0.
uint32_t Tabix::binOf(uint32_t beg, uint32_t end) {
    // end is exclusive, so the last covered base decides; beg 0 with end 16384 still fits bin
    // 4681.
    uint32_t last = end - 1;
    for (int level = 0; level < 5; ++level) {
        int shift = kLevelShift[level];
        if (beg >> shift == last >> shift) return kLevelFirstBin[level] + (beg >> shift);
    }
    return 0;
}

// Destroying an index that is still referenced trips the assertion in debug builds.
Tabix::Index::~Index() { assert(refCount == 0); }

// Records must arrive in nondecreasing start order. offset is where this record ends and
// lastOffset where it begins, so the chunk (lastOffset, offset) covers exactly this record.
void Tabix::Index::add(uint32_t beg, uint32_t end, int64_t offset) {
    assert(beg >= lastPos);
    // An empty or inverted range is widened to one base so the record still gets a bin and a
    // window.
    if (end <= beg) end = beg + 1;
    if (end > kMaxPosition) {
        // Outside the bins: remembered so that saving fails instead of writing an index that
        // loses the record.
        if (!beyondLimit) beyondLimit = end;
    } else {
        // The linear index starts at the first record's window, not window 0; writeBins pads the
        // front when saving.
        if (linear.empty()) firstWindow = int32_t(beg >> kWindowShift);
        // Every window up to this record's last one that has no entry yet gets this record's start
        // offset, the earliest place a record reaching that window can be found.
        int64_t lastWindow = int64_t((end - 1) >> kWindowShift);
        while (firstWindow + int64_t(linear.size()) <= lastWindow) linear.push_back(lastOffset);

        uint32_t bin = binOf(beg, end);
        // A record in the same bin as the previous one extends that chunk's end, so a run of
        // records in one bin stays a single chunk.
        if (bin == lastBin_ && lastChunks_ && !lastChunks_->empty()) {
            lastChunks_->back().second = offset;
        } else {
            lastChunks_ = &bins[bin];
            lastChunks_->emplace_back(lastOffset, offset);
            lastBin_ = bin;
        }
    }
    // Updated even for records past the limit, so the next record's chunk starts after this one.
    lastOffset = offset;
    lastPos = beg;
    ++count;
}

// Appends the chunks that may hold records overlapping [beg, end) and merges them; returns false,
// adding nothing, for an empty range or when no chunk qualifies.
bool Tabix::Index::query(uint32_t beg, uint32_t end, Chunks& chunks) {
    if (end > kMaxPosition) end = kMaxPosition;
    if (beg >= end) return false;
    int64_t minOffset = 0;
    if (!linear.empty()) {
        // The window holding beg gives the lowest useful offset; clamping maps a beg before the
        // first window to the first entry and one past the last to the last.
        int64_t w = int64_t(beg >> kWindowShift) - firstWindow;
        w = std::clamp<int64_t>(w, 0, int64_t(linear.size()) - 1);
        minOffset = linear[size_t(w)];
    }
    size_t before = chunks.size();
    uint32_t last = end - 1;
    // Walks from level 0 (bin 0) to the finest level, taking every stored bin between the ones
    // holding beg and end - 1 at that level.
    for (int level = 5; level >= 0; --level) {
        int shift = kLevelShift[level];
        uint32_t first = kLevelFirstBin[level];
        auto it = bins.lower_bound(first + (beg >> shift));
        auto stop = bins.upper_bound(first + (last >> shift));
        for (; it != stop; ++it) {
            for (const Chunk& c : it->second) {
                // Chunks ending at or before the linear-index offset cannot hold a record reaching
                // beg and are skipped.
                if (c.second > minOffset) chunks.push_back(c);
            }
        }
    }
    if (chunks.size() == before) return false;
    mergeChunks(chunks, 0);
    return true;
}

// Appends another shard's index after this one: each of its offsets goes through translate with
// the offset map and the gap between this index's last offset and the other's first; counts add,
// and the first nonzero beyondLimit is kept.
void Tabix::Index::merge(const ContigIndex& base, const OffsetMap& map) {
    const Index& other = static_cast<const Index&>(base);
    if (other.count <= 0) return;
    int64_t shift = lastOffset - other.firstOffset;
    auto move = [&](int64_t o) { return translate(map, o, shift); };
    count += other.count;
    if (!beyondLimit) beyondLimit = other.beyondLimit;

    if (!other.linear.empty()) {
        int64_t otherLast = other.firstWindow + int64_t(other.linear.size()) - 1;
        // Only windows past this index's last one are added; windows before the other's own first
        // window take its first entry, and shared windows keep this index's values.
        for (int64_t w = firstWindow + int64_t(linear.size()); w <= otherLast; ++w) {
            int64_t i = std::max<int64_t>(0, w - other.firstWindow);
            linear.push_back(move(other.linear[size_t(i)]));
        }
    }
    lastOffset = move(other.lastOffset);

    // Bins above kLastBin are skipped; pointing lastChunks_ at the last merged bin lets a
    // following add extend its final chunk.
    for (const auto& [bin, otherChunks] : other.bins) {
        if (otherChunks.empty() || bin > kLastBin) continue;
        Chunks& mine = bins[bin];
        for (const Chunk& c : otherChunks) mine.emplace_back(move(c.first), move(c.second));
        lastChunks_ = &mine;
        lastBin_ = bin;
    }
    lastPos = std::max(lastPos, other.lastPos);
}

// Takes n off count and forgets everything before offset: low linear entries are raised to it,
// chunks ending at or before it are removed, and a chunk straddling it is cut to start there.
void Tabix::Index::trimFront(int32_t n, int64_t offset) {
    count -= n;
    for (int64_t& entry : linear) {
        // Stops at the first entry already at or past offset, relying on entries not decreasing by
        // window.
        if (entry >= offset) break;
        entry = offset;
    }
    for (auto& [bin, chunks] : bins) {
        if (bin > kLastBin) continue;
        size_t drop = 0;
        while (drop < chunks.size() && chunks[drop].second <= offset) ++drop;
        chunks.erase(chunks.begin(), chunks.begin() + drop);
        if (!chunks.empty() && chunks.front().first <= offset) chunks.front().first = offset;
    }
    firstOffset = offset;
}

// Folds bins whose chunks span less than threshold into their parent, level by level from the
// finest, so folded bins can fold again; e.g. bin 4687 folds into (4687 - 1) >> 3 = 585. A
// threshold of 0 or fewer than two bins does nothing.
void Tabix::Index::compact(int64_t threshold, bool gz) {
    if (threshold == 0 || bins.size() < 2) return;
    bool removed = false;
    // Finest level first, so that folded bins can fold again into their own parents.
    for (int level = 0; level < 5; ++level) {
        int shift = kLevelShift[level];
        // First and last bin numbers of the level; for shift 14 this gives 32767 / 7 = 4681 and
        // 4681 * 8 = 37448.
        uint32_t first = ((1u << (29 - shift)) - 1) / 7;
        uint32_t last = first * 8;
        for (auto it = bins.lower_bound(first); it != bins.end() && it->first <= last;) {
            Chunks& chunks = it->second;
            if (chunks.empty()) break;
            // For BGZF data the span compares the compressed-block parts of the virtual offsets
            // (the bits above 16), so threshold counts compressed bytes.
            int64_t span = gz ? (chunks.back().second >> 16) - (chunks.front().first >> 16)
                              : chunks.back().second - chunks.front().first;
            if (span >= threshold) {
                ++it;
                continue;
            }
            Chunks& parent = bins[(it->first - 1) >> 3];
            parent.insert(parent.end(), chunks.begin(), chunks.end());
            mergeChunks(parent, gz ? 16 : 0);
            it = bins.erase(it);
            removed = true;
        }
    }
    // Erasing bins can leave lastChunks_ pointing at a removed vector, so the add shortcut is
    // reset.
    if (removed) {
        for (auto& entry : bins) entry.second.shrink_to_fit();
        lastChunks_ = nullptr;
        lastBin_ = UINT32_MAX;
    }
}

// Reads one contig's section: a bin count, then per bin its number, chunk count and 16-byte offset
// pairs, then the linear index; a negative count or short read returns false, keeping what was
// read.
bool Tabix::Index::readBins(IOHandle& in) {
    int32_t nBin;
    if (!readValue(in, nBin) || nBin < 0) return false;
    for (int32_t i = 0; i < nBin; ++i) {
        uint32_t bin;
        int32_t nChunk;
        if (!readValue(in, bin) || !readValue(in, nChunk) || nChunk < 0) return false;
        Chunks& chunks = bins[bin];
        // Reservations are capped at 65536 chunks and, below, 2^20 windows, so a corrupt count
        // cannot force a huge allocation before the data shows it exists.
        chunks.reserve(chunks.size() + std::min(size_t(nChunk), size_t(1) << 16));
        for (int32_t j = 0; j < nChunk; ++j) {
            uint8_t pair[16];
            if (!readAll(in, pair, sizeof pair)) return false;
            chunks.emplace_back(int64_t(loadUnaligned<uint64_t>(pair)),
                                int64_t(loadUnaligned<uint64_t>(pair + 8)));
        }
        // Only bins up to kLastBin widen firstOffset and lastOffset and add to count, which here
        // grows by chunks, not records.
        if (bin <= kLastBin && !chunks.empty()) {
            firstOffset = std::min(firstOffset, chunks.front().first);
            lastOffset = std::max(lastOffset, chunks.back().second);
            count += nChunk;
        }
    }
    int32_t nIntv;
    if (!readValue(in, nIntv) || nIntv < 0) return false;
    // The stored list starts at window 0, as writeBins pads it.
    firstWindow = 0;
    linear.clear();
    linear.reserve(std::min(size_t(nIntv), size_t(1) << 20));
    for (int32_t i = 0; i < nIntv; ++i) {
        uint64_t offset;
        if (!readValue(in, offset)) return false;
        linear.push_back(int64_t(offset));
    }
    return true;
}

// Writes this contig's section in the layout readBins expects, leaving out bins with empty chunk
// lists so the bin count matches what follows.
bool Tabix::Index::writeBins(IOHandle& out) const {
    std::vector<uint8_t> bytes;
    int32_t nBin = 0;
    for (const auto& entry : bins) nBin += entry.second.empty() ? 0 : 1;
    putValue<int32_t>(bytes, nBin);
    for (const auto& [bin, chunks] : bins) {
        if (chunks.empty()) continue;
        putValue<uint32_t>(bytes, bin);
        putValue<int32_t>(bytes, int32_t(chunks.size()));
        for (const Chunk& c : chunks) {
            putValue<uint64_t>(bytes, uint64_t(c.first));
            putValue<uint64_t>(bytes, uint64_t(c.second));
        }
    }
    // Windows before the first one repeat its entry, so the file's list starts at window 0.
    int32_t nIntv = linear.empty() ? 0 : int32_t(linear.size()) + firstWindow;
    putValue<int32_t>(bytes, nIntv);
    for (int32_t w = 0; w < nIntv; ++w) {
        // E.g. firstWindow 3 with two entries writes five: windows 0 to 3 repeat entry 0 and
        // window 4 is entry 1.
        int32_t i = std::max(0, w - firstWindow);
        putValue<uint64_t>(bytes, uint64_t(linear[size_t(i)]));
    }
    return writeAll(out, bytes);
}

// Frees the bins and linear index but keeps count, name and offsets; resetting lastChunks_ leaves
// no pointer into the cleared map.
void Tabix::Index::unload() {
    bins.clear();
    linear.clear();
    linear.shrink_to_fit();
    firstWindow = -1;
    lastChunks_ = nullptr;
    lastBin_ = UINT32_MAX;
}
