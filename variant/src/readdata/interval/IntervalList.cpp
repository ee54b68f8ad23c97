/*
 * Keeps intervals per contig index, with each contig name owned by the name-to-index map and
 * pointed at by its Contig and entries. addContig appends the contig, its interval vector and its
 * source index together, so the three vectors share one index. pad, merge, split and
 * collapseInverted reshape every contig's vector in place; those that add or drop intervals end
 * with countIntervals. matchContigs backs both checkContigs and contigMismatch.
 */
#include "readdata/interval/IntervalList.h"

#include <algorithm>
#include <string_view>

#include "base/Exception.h"
#include "readdata/interval/IntervalFileKind.h"

namespace {

// Start, then end; merge's overlap test needs each start to be no smaller than the one kept before
// it.
bool byStartThenEnd(const IntervalEntry& a, const IntervalEntry& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
}

// Caps at kIntervalOpenEnd rather than wrapping, comparing against open - a so no overflowing sum
// is ever formed.
uint32_t saturatingAdd(uint32_t a, uint32_t b) {
    return b > kIntervalOpenEnd - a ? kIntervalOpenEnd : a + b;
}

uint32_t saturatingSub(uint32_t a, uint32_t b) { return a < b ? 0 : a - b; }

}  // namespace

int32_t IntervalList::findContig(std::string_view name) const {
    auto it = contigIndex_.find(name);
    return it == contigIndex_.end() ? -1 : it->second;
}

// An existing name keeps its index and first length, and the length given here is ignored. The
// Contig's name points at the map's key, whose storage stays put as the map grows.
int32_t IntervalList::addContig(std::string_view name, uint32_t length) {
    auto it = contigIndex_.find(name);
    if (it != contigIndex_.end()) return it->second;
    it = contigIndex_.emplace(std::string(name), int32_t(contigs_.size())).first;
    Contig contig;
    contig.name = it->first.c_str();
    contig.length = length;
    contigs_.push_back(contig);
    intervals_.emplace_back();
    // With no setSource yet, an empty placeholder source gives the contig a valid slot; each
    // contig is tied to the latest source.
    if (sources_.empty()) sources_.emplace_back();
    contigSources_.push_back(sources_.size() - 1);
    return it->second;
}

// contigIndex must come from addContig or findContig; it is not checked.
void IntervalList::addInterval(int32_t contigIndex, uint32_t start, uint32_t end, uint8_t strand,
                               std::string name) {
    IntervalEntry entry;
    entry.contig = contigs_[size_t(contigIndex)].name;
    entry.start = start;
    entry.end = end;
    entry.strand = strand;
    entry.name = std::move(name);
    intervals_[size_t(contigIndex)].push_back(std::move(entry));
}

void IntervalList::countIntervals() {
    intervalCount_ = 0;
    for (const std::vector<IntervalEntry>& v : intervals_) intervalCount_ += v.size();
}

void IntervalList::setSource(std::string source) { sources_.push_back(std::move(source)); }

void IntervalList::parse(const std::string& text) {
    if (hasIntervalFileExtension(text) || text.find('/') != std::string::npos) {
        load(text);
        return;
    }
    setSource("interval string " + text);
    try {
        forEachIntervalString(text, [&](const GenomicInterval& interval) {
            addInterval(addContig(interval.contig, kUnknownContigLength), interval.start,
                        interval.end, 0, std::string());
        });
    } catch (...) {
        countIntervals();  // the intervals before the bad piece stay
        throw;
    }
    countIntervals();
}

void IntervalList::pad(int32_t n) {
    if (n == 0) return;
    // |INT32_MIN| does not fit in 32 signed bits.
    uint32_t amount = n > 0 ? uint32_t(n) : uint32_t(-int64_t(n));
    for (size_t c = 0; c < contigs_.size(); ++c) {
        uint32_t length = contigs_[c].length;
        for (IntervalEntry& e : intervals_[c]) {
            // Empty and inverted intervals are left as they are, for merge to drop.
            if (e.start >= e.end) continue;
            if (n > 0) {
                // With n = 10 and length 105: [5,100) becomes [0,105), held at the length; an
                // unknown length gives [0,110). An open end stays open.
                e.start = saturatingSub(e.start, amount);
                // Never past the contig's end, but never shorter than it was either.
                uint32_t cap =
                    length == kUnknownContigLength ? kIntervalOpenEnd : std::max(length, e.end);
                e.end = std::min(saturatingAdd(e.end, amount), cap);
            } else {
                // With n = -10: [5,100) becomes [15,90), and [5,12) becomes the inverted [15,2).
                e.start = saturatingAdd(e.start, amount);
                if (e.end == kIntervalOpenEnd) {
                    // The open end stands for the contig's end; narrow from there when known.
                    if (length != kUnknownContigLength) e.end = saturatingSub(length, amount);
                } else {
                    e.end = saturatingSub(e.end, amount);
                }
            }
        }
    }
}

void IntervalList::merge() {
    for (std::vector<IntervalEntry>& v : intervals_) {
        // Stable, so that equal intervals join their names in input order.
        std::stable_sort(v.begin(), v.end(), byStartThenEnd);
        size_t kept = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            IntervalEntry& next = v[i];
            if (next.start >= next.end) continue;
            // <= also joins touching intervals: [0,10) named a and [10,20) named b give [0,20)
            // named a|b; an unnamed one adds no '|'.
            if (kept > 0 && next.start <= v[kept - 1].end) {
                IntervalEntry& last = v[kept - 1];
                last.end = std::max(last.end, next.end);
                if (!next.name.empty()) {
                    if (!last.name.empty()) last.name += '|';
                    last.name += next.name;
                }
            } else {
                // Kept entries are compacted to the front; kept != i avoids moving an entry onto
                // itself.
                if (kept != i) v[kept] = std::move(next);
                ++kept;
            }
        }
        v.resize(kept);
    }
    countIntervals();
}

void IntervalList::split(uint32_t binSize) {
    if (binSize == 0) return;
    // 64-bit so that 2 * bin and the piece arithmetic cannot overflow.
    const uint64_t bin = binSize;
    for (size_t c = 0; c < contigs_.size(); ++c) {
        uint32_t length = contigs_[c].length;
        std::vector<IntervalEntry>& v = intervals_[c];
        std::vector<IntervalEntry> out;
        out.reserve(v.size());
        for (IntervalEntry& e : v) {
            uint32_t end = e.end;
            if (end == kIntervalOpenEnd) {
                // Without a known contig length an open end cannot be cut into real pieces.
                if (length == kUnknownContigLength) {
                    out.push_back(std::move(e));
                    continue;
                }
                end = length;
            }
            uint64_t total = end > e.start ? end - e.start : 0;
            // Under two bins, or empty or inverted (total 0), the interval stays whole.
            if (total < 2 * bin) {
                out.push_back(std::move(e));
                continue;
            }
            // Total over its count of whole bins, so no piece is under one bin. Example: total 25,
            // bin 10 gives piece 25 / 2 = 12; the first piece is 12 and, with 13 left, under two
            // bins, the last takes those 13.
            uint64_t piece = total / (total / bin);
            uint64_t at = e.start;
            for (size_t k = 0; at < end; ++k) {
                uint64_t pieceEnd = end - at >= 2 * bin ? at + piece : end;
                IntervalEntry p;
                p.contig = e.contig;
                p.start = uint32_t(at);
                p.end = uint32_t(pieceEnd);
                p.strand = e.strand;
                if (!e.name.empty()) p.name = e.name + "_" + std::to_string(k);
                out.push_back(std::move(p));
                at = pieceEnd;
            }
        }
        v.swap(out);
    }
    countIntervals();
}

void IntervalList::collapseInverted() {
    for (std::vector<IntervalEntry>& v : intervals_) {
        for (size_t i = 0; i + 1 < v.size(); ++i) {
            if (v[i].end <= v[i + 1].start) continue;
            // Middle of the overlap, rounded up, summed in 64 bits. Example: [0,10) then [6,20):
            // (10 + 6 + 1) / 2 = 8, giving [0,8) and [8,20). Only neighbours in vector order are
            // compared.
            uint32_t middle = uint32_t((uint64_t(v[i].end) + v[i + 1].start + 1) / 2);
            v[i].end = middle;
            v[i + 1].start = middle;
        }
    }
}

void IntervalList::matchContigs(const std::vector<Contig>& contigs, std::vector<bool>& seen,
                                std::vector<ContigSizeMismatch>& sizes) const {
    // seen follows this list's contigs; a contig of unknown length never counts as a size
    // mismatch, and a given contig without a name is skipped.
    seen.assign(contigs_.size(), false);
    sizes.clear();
    for (const Contig& given : contigs) {
        if (!given.name) continue;
        int32_t index = findContig(given.name);
        if (index < 0) continue;
        seen[size_t(index)] = true;
        uint32_t length = contigs_[size_t(index)].length;
        if (length != kUnknownContigLength && length != given.length) {
            sizes.push_back({size_t(index), given.length});
        }
    }
}

int IntervalList::checkContigs(const std::vector<Contig>& contigs) const {
    std::vector<bool> seen;
    std::vector<ContigSizeMismatch> sizes;
    matchContigs(contigs, seen, sizes);
    if (!sizes.empty()) return -1;
    // A size mismatch wins over a missing contig; an empty list gives 1.
    return std::all_of(seen.begin(), seen.end(), [](bool s) { return s; }) ? 1 : 0;
}

std::string IntervalList::contigMismatch(const std::vector<Contig>& contigs) const {
    std::vector<bool> seen;
    std::vector<ContigSizeMismatch> sizes;
    matchContigs(contigs, seen, sizes);
    std::string text;
    auto add = [&](size_t index, const std::string& what) {
        if (!text.empty()) text += "; ";
        text += what + " in " + sources_[contigSources_[index]];
    };
    for (const ContigSizeMismatch& m : sizes) {
        const Contig& ours = contigs_[m.index];
        add(m.index, "Contig " + std::string(ours.name) +
                         " from the interval list has an unexpected size " +
                         std::to_string(ours.length) + " != " + std::to_string(m.givenLength));
    }
    // Missing contigs are reported only when no size differs, as checkContigs' -1 wins over 0.
    if (!sizes.empty()) return text;
    for (size_t c = 0; c < contigs_.size(); ++c) {
        if (!seen[c]) add(c, "Unknown contig " + std::string(contigs_[c].name));
    }
    return text;
}

void IntervalList::toContigMap(GenomicIntervalMap& map) const {
    for (size_t c = 0; c < contigs_.size(); ++c) {
        // Only contig, start and end are carried; strand and names are dropped.
        std::vector<GenomicInterval>& out = map[contigs_[c].name];
        for (const IntervalEntry& e : intervals_[c]) {
            GenomicInterval interval;
            interval.contig = contigs_[c].name;
            interval.start = e.start;
            interval.end = e.end;
            out.push_back(interval);
        }
    }
}

bool sortIntervals(const IntervalList& list,
                   std::map<std::string, std::vector<IntervalEntry>>& map) {
    if (!(list.kinds() & (IntervalList::kPicardFile | IntervalList::kBedFile))) return false;
    for (size_t c = 0; c < list.contigs().size(); ++c) {
        // try_emplace copies the vector only for a new name; an existing entry is neither replaced
        // nor sorted.
        auto [it, added] = map.try_emplace(list.contigs()[c].name, list.intervals()[c]);
        if (added) std::stable_sort(it->second.begin(), it->second.end(), byStartThenEnd);
    }
    return true;
}
