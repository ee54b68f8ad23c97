/*
 * Turns the soft clips captured per anchor into reference alleles. For each anchor,
 * mergeClipPrefixes folds clips into longer clips they begin, and each merged clip is aligned by
 * Smith-Waterman to the reference beside the anchor (backwards for leading clips). emitClipAlleles
 * then walks an accepted CIGAR forward, adding each allele to the sites and to the clip's entry.
 * One Cigar and result are reused for every alignment of a call.
 */
#include "algo/assembler/FeatureGraphSoftClips.h"

#include <algorithm>
#include <cassert>

#include "algo/assembler/Cigar.h"
#include "algo/assembler/SmithWaterman.h"

// Relies on reads being sorted by address, which handleSoftClips does right after filling it.
bool SoftClipEntry::hasRead(const Read* read) const {
    return std::binary_search(reads.begin(), reads.end(), read);
}

namespace {

// With 25 per match, a perfect alignment of n clip bases scores 25n, so the acceptance test in
// handleSoftClips can pass only for a scoreThreshold of at most 25.
const SMITHWATERMAN::SWParameters kSoftClipSWParameters = [] {
    SMITHWATERMAN::SWParameters p;
    p.match = 25;
    p.mismatch = -50;
    p.gap_open = -110;
    p.gap_extend = -6;
    return p;
}();

// clip points at a key of the map given to mergeClipPrefixes and is valid only while that map
// lives.
struct KeptClip {
    const std::string* clip;
    std::vector<const Read*> reads;
};

// A clip that is the beginning of a longer kept clip joins the first such clip; longer clips
// come first in map order, so every extension of a clip is seen before it.
std::vector<KeptClip> mergeClipPrefixes(const ClipReadMap& map) {
    std::vector<KeptClip> kept;
    // Example: keys ACGT, ACG, TT, AC give kept ACGT (holding the reads of ACG and AC as well) and
    // TT.
    for (const auto& [clip, reads] : map) {
        KeptClip* into = nullptr;
        for (KeptClip& k : kept)
            if (k.clip->size() > clip.size() && k.clip->compare(0, clip.size(), clip) == 0) {
                into = &k;
                break;
            }
        if (into)
            into->reads.insert(into->reads.end(), reads.begin(), reads.end());
        else
            kept.push_back({&clip, reads});
    }
    return kept;
}

// Walks an accepted alignment in forward reference order and emits its alleles. Inserted
// clip bases follow the base before them.
void emitClipAlleles(const Cigar& cigar, bool leading, int32_t anchor, int32_t start, int32_t end,
                     const char* refBases, const std::string& forwardClip, int32_t readCount,
                     std::vector<FeatureSite>& sites, SoftClipEntry& entry) {
    // p is the forward reference position of the first aligned element: a leading clip ends at the
    // anchor, so anchor 100 with 5M starts at 95; a trailing clip starts at the anchor.
    int32_t p = leading ? anchor - int32_t(cigar.getReferenceLength()) : anchor;
    int32_t j = -1;
    std::string text;
    size_t next = 0;
    // Flushes the pending allele at j; positions outside [start, end) are dropped from both the
    // sites and the entry.
    auto emit = [&] {
        if (j == -1) return;
        if (j >= start && j < end) {
            sites[size_t(j - start)].addAllele(text, readCount);
            entry.features.push_back({j, text});
        }
    };
    const size_t n = cigar.size();
    for (size_t e = 0; e < n; ++e) {
        // A leading CIGAR was built against the reversed reference, so it is read back to front to
        // go forward.
        const uint32_t element = cigar[leading ? n - 1 - e : e];
        const uint32_t op = cigarOp(element), len = cigarLen(element);
        if (op == CIGAR_I) {
            // An insertion with no allele pending is carried by the reference base before it.
            if (j == -1) {
                if (p > start) {
                    j = p - 1;
                    text.assign(1, refBases[j - start]);
                } else {
                    j = p;
                    text.clear();
                }
            }
            text.append(forwardClip, next, len);
            next += len;
        } else if (op == CIGAR_M || op == CIGAR_D) {
            // Each M or D position closes the previous allele and opens its own: the next clip
            // base for M, an empty string for D.
            for (uint32_t k = 0; k < len; ++k, ++p) {
                emit();
                j = p;
                if (op == CIGAR_M)
                    text.assign(1, forwardClip[next++]);
                else
                    text.clear();
            }
        } else {
            assert(0 && "handleSoftClips: M, I and D only");
            return;
        }
    }
    emit();
    assert(!leading || p == anchor);
}

}  // namespace

void handleSoftClips(int32_t start, int32_t end, const char* refBases,
                     const std::vector<ClipCollection>& clipCollections,
                     std::vector<FeatureSite>& sites, std::vector<SoftClipLists>& lists,
                     int32_t scoreThreshold) {
    lists.clear();
    if (start >= end) return;
    const int32_t length = end - start;
    lists.resize(size_t(length));
    // Leading clips are aligned outward from their anchor, against the reference backwards.
    std::string reversedRef(refBases, size_t(length));
    std::reverse(reversedRef.begin(), reversedRef.end());
    const SMITHWATERMAN::SWFullMatrixOptions options{SMITHWATERMAN::FreeRefEnd};
    Cigar cigar;
    SMITHWATERMAN::SWResult result(&cigar);
    std::string forwardClip;

    for (int32_t k = 0; k < length && size_t(k) < clipCollections.size(); ++k) {
        const int32_t anchor = start + k;
        for (const bool leading : {true, false}) {
            const ClipReadMap& map = leading ? clipCollections[size_t(k)].leading
                                             : clipCollections[size_t(k)].trailing;
            if (map.empty()) continue;
            std::vector<SoftClipEntry>& out = leading ? lists[size_t(k)].leading
                                                      : lists[size_t(k)].trailing;
            for (KeptClip& kept : mergeClipPrefixes(map)) {
                // Every merged clip gets an entry, even one later skipped or rejected, so its
                // reads stay listed.
                out.emplace_back();
                SoftClipEntry& entry = out.back();
                entry.clip = *kept.clip;
                entry.reads = std::move(kept.reads);
                std::sort(entry.reads.begin(), entry.reads.end());
                // A leading clip looks back at the k bases before the anchor, nearest first.
                const char* ref = leading ? reversedRef.data() + (length - k) : refBases + k;
                const int32_t refLen = leading ? k : length - k;
                // A leading clip at the window's first position has no reference before it.
                if (refLen < 1 || entry.clip.empty()) continue;
                result.reset();
                SMITHWATERMAN::align(options, result, ref, refLen, entry.clip.data(),
                                     int32_t(entry.clip.size()), kSoftClipSWParameters);
                // The whole clip must be aligned and score at least its length times
                // scoreThreshold: 20 bases at threshold 20 need 400, met with one mismatch (19*25
                // - 50 = 425) but not two (350).
                if (cigar.empty() || cigar.getReadLength() != entry.clip.size() ||
                    int64_t(result.score) < int64_t(entry.clip.size()) * int64_t(scoreThreshold))
                    continue;
                forwardClip.assign(entry.clip);
                // Leading clips are stored reversed; allele text must be in forward order.
                if (leading) std::reverse(forwardClip.begin(), forwardClip.end());
                // Merged reads count together: each allele gets their number as count but adds 1
                // to depth.
                emitClipAlleles(cigar, leading, anchor, start, end, refBases, forwardClip,
                                int32_t(entry.reads.size()), sites, entry);
            }
        }
    }
}
