// What a multi-k-mer assembly reads: the ranking of candidates by the input sequences they
// explain, the even thinning of deep regions' read clips, and the assembly input with its
// optional masking of read bases at very active positions.
#include <algorithm>
#include <cstring>
#include <string>

#include "algo/assembler/AssemblyInput.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/MultiKmerAssembler.h"
#include "base/TextUtil.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadGroupRecord.h"

// Ranks haplotypes by the input sequences only they contain. Each sequence, weighted by its count,
// covers every haplotype that holds it as a substring. Each round drops the haplotype with the
// least unique cover, ties going to the smaller total cover and then the lower index, and a
// sequence left in one haplotype moves its count to it. Every haplotype appears once in the
// result.
void evaluateHaps(const AssemblyInput& input, const std::vector<const char*>& haps,
                  std::vector<HapCoverInfo>& result) {
    result.clear();
    const size_t nR = input.sequences.size(), nH = haps.size();
    // cover is laid out per haplotype as cover[h * nR + r]: the sequence's count where haplotype h
    // contains it, zero elsewhere.
    std::vector<int32_t> cover(nR * nH, 0), readCovCnt(nR, 0), totalCover(nH, 0), uniqueCover(nH, 0);
    std::vector<bool> removed(nH, false);
    std::vector<std::string_view> hapViews;
    for (const char* h : haps) hapViews.emplace_back(h);
    for (size_t r = 0; r < nR; ++r) {
        const AssemblySequence& s = input.sequences[r];
        // A range with stop <= start gives an empty view, which find reports at position 0, so
        // such a sequence counts toward every haplotype.
        const std::string_view seq(s.bases + s.start, size_t(std::max(s.stop - s.start, 0)));
        for (size_t h = 0; h < nH; ++h)
            if (hapViews[h].find(seq) != std::string_view::npos) {
                cover[h * nR + r] = s.count;
                ++readCovCnt[r];
                totalCover[h] += s.count;
            }
    }
    // The sequence goes to the first remaining haplotype that contains it.
    auto creditFirst = [&](size_t r) {
        for (size_t h = 0; h < nH; ++h)
            if (!removed[h] && cover[h * nR + r] != 0) {
                uniqueCover[h] += cover[h * nR + r];
                return;
            }
    };
    for (size_t r = 0; r < nR; ++r)
        if (readCovCnt[r] == 1) creditFirst(r);
    const std::vector<int32_t> initialUniqueCover = uniqueCover;
    for (size_t round = 0; round < nH; ++round) {
        size_t worst = nH;
        for (size_t i = 0; i < nH; ++i) {
            if (removed[i]) continue;
            if (worst == nH || uniqueCover[i] < uniqueCover[worst] ||
                (uniqueCover[i] == uniqueCover[worst] && totalCover[i] < totalCover[worst]))
                worst = i;
        }
        removed[worst] = true;
        result.push_back({int32_t(worst), totalCover[worst], initialUniqueCover[worst], uniqueCover[worst], 0});
        for (size_t r = 0; r < nR; ++r) {
            if (cover[worst * nR + r] == 0) continue;
            // Post-decrement: a sequence that was in exactly two remaining haplotypes is now in
            // one, which gets its count. Example: count 5 in haplotypes 0 and 2; dropping 2 adds 5
            // to uniqueCover[0].
            if (readCovCnt[r]-- == 2) creditFirst(r);
        }
    }
    // Reversed so the last survivor comes first. Example: removal order 1 (unique 2), 0 (unique
    // 5), 2 (unique 9) gives [2, 0, 1] with cumulative cover 9, 14, 16.
    std::reverse(result.begin(), result.end());
    int32_t sum = 0;
    for (HapCoverInfo& info : result) info.cumulativeUniqueCover = sum += info.uniqueCover;
}

namespace {

// The minimal standard generator (48271, 2^31 - 1) with rejection draws, so every platform
// keeps the same clips.
class MinimalStandardDraws {
public:
    // Uniform draw in [0, r) for r > 0. The generator yields kRange values, and dropping the
    // lowest kRange % r leaves a multiple of r. Example: r = 4 rejects x - 1 of 0 and 1, leaving
    // 536870911 values per outcome.
    uint32_t below(uint32_t r) {
        constexpr uint32_t kRange = 2147483646u;  // values 1 .. 2^31 - 2
        const uint32_t reject = kRange % r;
        uint32_t x;
        do x = nextValue();
        while (x - 1 < reject);
        return (x - 1) % r;
    }

private:
    uint32_t nextValue() {
        // The 64-bit product of a state below 2^31 and 48271 cannot overflow.
        state_ = uint32_t(uint64_t(state_) * 48271u % 2147483647u);
        return state_;
    }
    uint32_t state_ = 1;
};

}  // namespace

// Thins clips toward targetDepth. Clips are binned by start offset from the earliest clip, one bin
// per position across windowLength + maxLen, and each bin keeps at most a common cap. Example:
// window 100, longest read 150, depth 30 gives 250 bins and a target of 30 * 250 / 150 = 50 clips.
void resampleReadClips(const std::vector<ReadClip>& clips, std::vector<ReadClip>& out, int windowLength,
                       int targetDepth) {
    out.clear();
    if (clips.empty()) return;
    int64_t maxLen = 0;
    uint32_t minStart = UINT32_MAX;
    for (const ReadClip& c : clips) {
        maxLen = std::max<int64_t>(maxLen, c.read->len);
        minStart = std::min(minStart, uint32_t(c.read->pos));
    }
    if (maxLen <= 0) return;
    // 64-bit: a large target depth times the window overflows 32 bits.
    const int64_t nBins = std::max<int64_t>(int64_t(windowLength) + maxLen, 1);
    const int64_t target = int64_t(targetDepth) * nBins / maxLen;
    // When the target is at least the clip count, every clip is kept in input order.
    if (target >= int64_t(clips.size())) {
        out = clips;
        return;
    }
    out.reserve(size_t(std::max<int64_t>(target, 0)));
    std::vector<std::vector<size_t>> bins(static_cast<size_t>(nBins));
    for (size_t i = 0; i < clips.size(); ++i) {
        const int64_t bin = std::clamp<int64_t>(int64_t(uint32_t(clips[i].read->pos) - minStart), 0, nBins - 1);
        bins[size_t(bin)].push_back(i);
    }
    std::vector<int64_t> counts;
    counts.reserve(bins.size());
    for (const auto& b : bins) counts.push_back(int64_t(b.size()));
    std::sort(counts.begin(), counts.end());
    int64_t cap = target / nBins;
    if (counts.front() < cap) {
        // Water filling: bins below the cap leave their room to the bins ahead of them.
        int64_t remaining = target;
        // Example: target 10 over sorted counts 0, 1, 5, 8 starts at cap 2. Dropping the 0 leaves
        // 10 over 3 bins, cap 3; dropping the 1 leaves 9 over 2, cap 4, and 5 >= 4 stops, so the
        // bins keep 0, 1, 4, 4.
        for (int64_t i = 0; i < nBins; ++i) {
            remaining -= counts[size_t(i)];
            const int64_t ahead = nBins - i - 1;
            if (ahead <= 0) break;
            cap = remaining / ahead;
            if (counts[size_t(i + 1)] >= cap) break;
        }
    }
    // A target below the bin count would otherwise keep nothing at all.
    cap = std::max<int64_t>(cap, 1);
    MinimalStandardDraws draws;
    for (auto& bin : bins) {
        if (int64_t(bin.size()) > cap) {
            // A full Fisher-Yates shuffle of the bin's indices, after which its first cap entries
            // are kept.
            for (size_t i = bin.size() - 1; i >= 1; --i) std::swap(bin[i], bin[draws.below(uint32_t(i + 1))]);
            for (int64_t j = 0; j < cap; ++j) out.push_back(clips[bin[size_t(j)]]);
        } else {
            for (size_t idx : bin) out.push_back(clips[idx]);
        }
    }
}

// Builds the assembly input: the reference haplotype with count 1, each active allele with count
// 1000, then every clip. With cleanNoCallBases on, qualities go to scratch and are zeroed where a
// matched base differs from the reference at a position whose activity reaches
// cleanNoCallThreshold.
std::unique_ptr<AssemblyInput> MultiKmerAssembler::collectSequences(const std::vector<ReadClip>& clips,
                                                                    const Haplotype& refHaplotype,
                                                                    const std::vector<const Haplotype*>& alleles,
                                                                    std::ostream* debug, int32_t minLength,
                                                                    const std::vector<double>& activity) const {
    auto input = std::make_unique<AssemblyInput>();
    input->minClipLength = minLength;
    input->minBaseQual = int8_t(minBaseQuality);
    input->add("ref", kUnnamedSample, refHaplotype.bases, 0, int32_t(refHaplotype.length), 1, true);
    for (const Haplotype* allele : alleles)
        input->add("activeAllele", kUnnamedSample, allele->bases, 0, int32_t(allele->length), 1000, false);
    const int64_t windowStart = refHaplotype.loc.start;
    // Masking reaches only positions that both the activity list and the reference haplotype
    // cover, which keeps both indexes in range.
    const int64_t maskable = std::min<int64_t>(int64_t(activity.size()), int64_t(refHaplotype.length));
    if (debug) {
        *debug << "sorted read clips : \n" << "active locus in active region:\n";
        for (size_t i = 0; i < activity.size(); ++i)
            if (activity[i] < cleanNoCallThreshold)
                *debug << printfString("%lu:%f ", static_cast<unsigned long>(windowStart + int64_t(i)), activity[i]);
        *debug << '\n';
    }
    std::vector<uint8_t> scratch;
    for (size_t d = 0; d < clips.size(); ++d) {
        const ReadClip& clip = clips[d];
        const Read& read = *clip.read;
        const int32_t n = std::max(clip.length(), 0);
        scratch.resize(size_t(n));
        const uint8_t* quals = nullptr;
        if (read.getQuals()) {
            if (clip.mate) {
                quals = clip.getQuals(scratch.data());
            } else if (cleanNoCallBases) {
                // Masking writes to scratch, so the qualities are copied rather than pointed at.
                std::memcpy(scratch.data(), read.getQuals() + clip.soff, size_t(n));
                quals = scratch.data();
            } else {
                quals = read.getQuals() + clip.soff;
            }
        }
        if (cleanNoCallBases && quals) {
            const char* bases = read.getBases();
            ReadBlockIterator it;
            ReadBlockIterator::init(read, it, clip.sloc, clip.eloc, READ_BLOCK_MATCH);
            // Each matched block maps reference positions refStart up to refPos onto query
            // positions from queryStart. Example: window start 1000, block at 1005 and query 20:
            // reference 1007 is offset 7 and query 22.
            while (ReadBlockIterator::next(read, it))
                for (uint32_t r = it.refStart; r < it.refPos; ++r) {
                    const int64_t w = int64_t(r) - windowStart;
                    const int32_t q = it.queryStart + int32_t(r - it.refStart);
                    // Query positions outside the clip have no slot in scratch, so they are
                    // skipped with those outside the window.
                    if (w < 0 || w >= maskable || q < clip.soff || q >= clip.eoff) continue;
                    if (bases[q] != refHaplotype.bases[w] && activity[size_t(w)] >= cleanNoCallThreshold)
                        scratch[size_t(q - clip.soff)] = 0;
                }
        }
        if (debug) {
            const char* sample = read.readGroup && read.readGroup->sample ? read.readGroup->sample : "";
            *debug << printfString("%s %d:%u:%s\n", sample, int(d), clip.sloc + 1, read.name ? read.name : "");
            debug->write(read.getBases() + clip.soff, n);
            *debug << " Q:";
            for (int32_t i = 0; quals && i < n; ++i) *debug << char(quals[i] + 33);
            *debug << '\n';
        }
        input->addReadClips(read, clip.soff, clip.eoff, quals);
    }
    return input;
}
