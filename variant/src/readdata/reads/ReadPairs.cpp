#include "readdata/reads/ReadPairs.h"

#include "base/CStrHashMap.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/reads/Read.h"

namespace {

// Walks the reads that take part; one whose name has a waiting read asks pairsWith(read,
// waiting) whether the two pair. A read that does not pair becomes the waiting one.
template <typename TakesPart, typename Pairs>
void extractPairs(std::vector<Read*>& reads, std::vector<Read*>& pairs, TakesPart takesPart,
                  Pairs pairsWith) {
    // Position + 1 of the waiting read of each name; 0 when none waits.
    CStrHashMap<size_t> waiting;
    std::vector<bool> moved(reads.size(), false);
    bool any = false;
    for (size_t i = 0; i < reads.size(); ++i) {
        Read* read = reads[i];
        if (!takesPart(*read)) continue;
        size_t& slot = waiting.findOrInsert(read->name);
        if (slot && pairsWith(*read, *reads[slot - 1])) {
            pairs.push_back(reads[slot - 1]);
            pairs.push_back(read);
            moved[slot - 1] = moved[i] = any = true;
            slot = 0;
        } else {
            slot = i + 1;
        }
    }
    if (!any) return;
    size_t kept = 0;
    for (size_t i = 0; i < reads.size(); ++i)
        if (!moved[i]) reads[kept++] = reads[i];
    reads.resize(kept);
}

}  // namespace

void extractOverlappingPairs(std::vector<Read*>& reads, std::vector<Read*>& pairs) {
    extractPairs(
        reads, pairs,
        [](const Read& r) { return r.mpos != -1 && uint32_t(r.mpos) < uint32_t(r.end); },
        [](const Read&, const Read&) { return true; });
}

void extractOverlappingPairsChecked(std::vector<Read*>& reads, std::vector<Read*>& pairs) {
    extractPairs(
        reads, pairs, [](const Read& r) { return (r.flag & BAM_FPAIRED) != 0; },
        [](const Read& r, const Read& waiting) { return r.pos < waiting.end; });
}

void extractMatePairs(std::vector<Read*>& reads, std::vector<Read*>& pairs, uint32_t flagMask) {
    extractPairs(
        reads, pairs,
        [flagMask](const Read& r) { return (r.flag & BAM_FPAIRED) && !(r.flagWord() & flagMask); },
        [](const Read&, const Read&) { return true; });
}
