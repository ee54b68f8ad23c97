/*
 * Holds the parts shared by every genome index. A sorted map from contig name to an optional
 * contig index provides lookup. The contig list, in installation order, points at that map's keys.
 * Two static helpers work on chunk lists and copied-file offsets.
 */
#include "readdata/index/GenomeIndex.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "base/Exception.h"

GenomeIndex::GenomeIndex(const Param& param) : param_(param) {}

GenomeIndex::ContigIndex* GenomeIndex::getContigIndex(const std::string& name) {
    auto it = contigMap_.find(name);
    // Also null for a name that setContigNames registered but no contig index has filled.
    return it == contigMap_.end() ? nullptr : it->second.get();
}

bool GenomeIndex::hasContigIndex(const std::string& name) const {
    auto it = contigMap_.find(name);
    return it != contigMap_.end() && it->second;
}

std::unique_ptr<GenomeIndex::ContigIndex>& GenomeIndex::slotFor(const std::string& name,
                                                                uint32_t length) {
    // std::map keys never move, so the contig list can keep pointers into them.
    auto [it, added] = contigMap_.try_emplace(name);
    if (added) {
        Contig contig;
        contig.name = it->first.c_str();
        contig.length = length;
        contigs_.push_back(contig);
    }
    return it->second;
}

void GenomeIndex::setContigNames(const std::vector<Contig>& contigs) {
    // The copy is taken before contigs_ is cleared, so passing contigs() itself still works;
    // existing map entries and their indexes are kept.
    std::vector<Contig> list = contigs;
    contigs_.clear();
    std::set<std::string_view> seen;
    for (Contig& contig : list) {
        auto it = contigMap_.try_emplace(contig.name).first;
        contig.name = it->first.c_str();
        // A name given twice would be indexed twice.
        if (seen.insert(contig.name).second) contigs_.push_back(contig);
    }
}

void GenomeIndex::addContigIndex(std::unique_ptr<ContigIndex> index) {
    // A contig not named earlier is added with length 0.
    std::unique_ptr<ContigIndex>& slot = slotFor(index->name);
    if (slot) {
        // Writers reject a contig that comes back before they get here.
        throw RuntimeError(formatMessage("Index of contig %s added twice: input out of order\n",
                                         index->name.c_str()));
    }
    total_ += index->count;
    slot = std::move(index);
}

void GenomeIndex::mergeChunks(Chunks& chunks, int shift) {
    if (chunks.size() < 2) return;
    std::sort(chunks.begin(), chunks.end());
    size_t kept = 0;
    for (size_t i = 1; i < chunks.size(); ++i) {
        Chunk& current = chunks[kept];
        // Joins when the current end and the next start land in the same unit after shifting. With
        // shift 16, ends 0x10500 and starts 0x10800 both give 1 and join; with shift 0, (0,10) and
        // (10,20) touch and become (0,20).
        if ((current.second >> shift) < (chunks[i].first >> shift)) {
            chunks[++kept] = chunks[i];
        } else {
            current.second = std::max(current.second, chunks[i].second);
        }
    }
    chunks.resize(kept + 1);
}

int64_t GenomeIndex::translate(const OffsetMap& map, int64_t offset, int64_t shift) {
    if (map.empty()) return offset + shift;
    auto it = map.upper_bound(offset);
    // Offsets below the first mapped source fall back to shift. With map {100→500, 300→900},
    // offset 350 moves by 600 to 950, while offset 50 gives 50 + shift.
    if (it == map.begin()) return offset + shift;
    --it;
    return offset + (it->second - it->first);
}
