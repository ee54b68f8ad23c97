/*
 * Edits read clips in place. clipStrErrors cuts mismatch tails beyond long homopolymer runs, and
 * trimLargeInserts shortens soft clips and splits clips at long insertions. Both move soff and
 * sloc only through setStart, so the mate overlap offset follows. Any change that can move a start
 * ends in sortKeepingMates, which re-sorts with clipOrderWithOffsets and repoints mate links. The
 * overlap arithmetic treats sloc..eloc as a half-open range.
 */
#include "algo/vcall/ClipEditors.h"

#include <algorithm>
#include <numeric>

#include "base/Exception.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"

namespace {

struct Run {
    uint32_t start, end;
};

// Runs are half-open in reference coordinates: ten 'A' followed by a 'C' at refStart 100 give
// [100, 110).
std::vector<Run> homopolymerRuns(std::string_view reference, uint32_t refStart) {
    std::vector<Run> runs;
    const size_t n = reference.size();
    for (size_t j = 0; j < n;) {
        size_t i = j + 1;
        while (i < n && reference[i] == reference[j]) ++i;
        // A shorter stretch has no longer run inside it: moving on to i skips nothing.
        if (i - j >= kMinHomopolymerRun) runs.push_back({uint32_t(refStart + j), uint32_t(refStart + i)});
        j = i;
    }
    return runs;
}

// Moves the clip's start, keeping the mate overlap on the same read bases.
void setStart(ReadClip& clip, int32_t soff, uint32_t sloc) {
    // Moving soff from 5 to 8 lowers overlapOffset by 3.
    clip.overlapOffset -= soff - clip.soff;
    clip.soff = soff;
    clip.sloc = sloc;
}

// Sorts by clipOrderWithOffsets and points every mate link into the vector at the clip it
// named before.
void sortKeepingMates(std::vector<ReadClip>& clips, const std::vector<ReadClip>& extra) {
    const size_t n = clips.size(), total = n + extra.size();
    auto at = [&](size_t i) -> const ReadClip& { return i < n ? clips[i] : extra[i - n]; };
    // Indexes below n are clips and the rest are extra. Sorting indexes instead of clips keeps the
    // original slots addressable for the remap.
    std::vector<size_t> order(total);
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return clipOrderWithOffsets(at(a), at(b)); });
    // Only clips of the old vector get a recorded position, because only links into that vector
    // are rewritten.
    std::vector<size_t> newIndex(n);
    for (size_t k = 0; k < total; ++k)
        if (order[k] < n) newIndex[order[k]] = k;
    std::vector<ReadClip> sorted;
    sorted.reserve(total);
    for (size_t k = 0; k < total; ++k) sorted.push_back(at(order[k]));
    const ReadClip* base = clips.data();
    for (ReadClip& c : sorted)
        if (c.mate >= base && c.mate < base + n) c.mate = &sorted[newIndex[size_t(c.mate - base)]];
    // swap hands sorted's buffer to clips, so the remapped pointers stay valid.
    clips.swap(sorted);
}

}  // namespace

// Clips equal under compareReadClips fall back to offsets, which gives std::sort a fixed order.
bool clipOrderWithOffsets(const ReadClip& a, const ReadClip& b) {
    if (compareReadClips(a, b)) return true;
    if (compareReadClips(b, a)) return false;
    if (a.soff != b.soff) return a.soff < b.soff;
    return a.eoff < b.eoff;
}

void clipStrErrors(std::vector<ReadClip>& clips, int minErrors, int minQual,
                   std::string_view reference, uint32_t refStart,
                   const std::vector<uint32_t>* known) {
    const std::vector<Run> runs = homopolymerRuns(reference, refStart);
    if (runs.empty()) return;
    const uint64_t refEnd = uint64_t(refStart) + reference.size();
    bool reverseChanged = false;
    for (ReadClip& c : clips) {
        const Read& read = *c.read;
        const bool reverse = read.flag & BAM_FREVERSE;
        uint32_t ovStart = 0, ovEnd = 0, best = 0;
        // Picks the run with the longest overlap with the clip. On a tie, a forward read takes the
        // later run and a reverse read keeps the earlier one.
        for (const Run& run : runs) {
            const uint32_t s = std::max(run.start, c.sloc), e = std::min(run.end, c.eloc);
            if (e <= s) continue;
            if (e - s > best || (e - s == best && !reverse)) {
                best = e - s;
                ovStart = s;
                ovEnd = e;
            }
        }
        if (best == 0) continue;

        const char* bases = read.getBases();
        const uint8_t* quals = read.getQuals();
        // The window lies beyond the run: from the overlap end to the clip end for a forward read,
        // and from the clip start to the overlap start for a reverse read.
        const uint32_t winStart = reverse ? c.sloc : ovEnd, winEnd = reverse ? ovStart : c.eloc;
        if (winEnd <= winStart) continue;
        // limit and bound keep soft-clipped bases, projected onto the reference, inside the
        // window.
        const int64_t limit = reverse ? ovStart : c.eloc;
        const int64_t bound = reverse ? c.sloc : ovEnd;
        int count = 0;
        int64_t P = -1;
        int32_t Q = -1;
        ReadBlockIterator it;
        ReadBlockIterator::init(read, it, winStart, winEnd, READ_BLOCK_MATCH | READ_BLOCK_SOFT_CLIP);
        while (ReadBlockIterator::next(read, it)) {
            int64_t r, L;
            int32_t q;
            if (it.kind == READ_BLOCK_MATCH) {
                r = it.refStart;
                q = it.queryStart;
                L = int64_t(it.refPos) - it.refStart;
            } else if (it.queryStart > 0) {
                r = it.refStart;
                q = it.queryStart;
                L = std::min<int64_t>(it.queryPos - it.queryStart, limit - r);
            } else {
                // A leading clip lies on the reference just before the aligned start.
                const int64_t r0 = it.refStart;
                L = std::min<int64_t>(it.queryPos, r0 - bound);
                r = r0 - L;
                q = int32_t(it.queryPos - L);
            }
            // Mismatches off the given reference, past the read, or at quality minQual or below
            // are not counted.
            for (int64_t k = 0; k < L; ++k) {
                const int64_t pos = r + k;
                const int32_t query = q + int32_t(k);
                if (pos < refStart || pos >= int64_t(refEnd) || query >= read.len) continue;
                if (reference[size_t(pos - refStart)] == bases[query] || quals[query] <= minQual)
                    continue;
                ++count;
                // Forward reads keep the first mismatch. Reverse reads keep the last one, which
                // lies nearest the run because positions rise toward ovStart.
                if (reverse || P < 0) {
                    P = pos;
                    Q = query;
                }
            }
        }
        if (count >= minErrors && known) {
            // A candidate next to or inside the error tail protects the read.
            const int64_t low = reverse ? int64_t(c.sloc) - 1 : P - 1;
            const int64_t high = reverse ? P : int64_t(c.eloc);
            auto k = std::lower_bound(known->begin(), known->end(), uint32_t(std::max<int64_t>(low, 0)));
            if (k != known->end() && int64_t(*k) <= high) count = 0;
        }
        if (count < minErrors) continue;
        if (reverse) {
            setStart(c, Q, uint32_t(P));
            reverseChanged = true;
        } else {
            // A forward clip now ends just before the first mismatch.
            c.eloc = uint32_t(P);
            c.eoff = Q;
        }
        if (!(c.sloc <= c.eloc && c.soff <= c.eoff))
            throw RuntimeError(formatMessage(
                "repeat error clipping left read %s with reference range %u-%u and query range "
                "%d-%d",
                read.name ? read.name : "", c.sloc, c.eloc, c.soff, c.eoff));
    }
    // Moving only ends keeps the order; a moved start may not.
    if (reverseChanged) sortKeepingMates(clips, {});
}

void trimLargeInserts(std::vector<ReadClip>& clips, int half) {
    // A half below 1 is treated as 1.
    const int32_t h = std::max(half, 1);
    std::vector<ReadClip> pieces;
    bool changed = false;
    for (ReadClip& c : clips) {
        const Read& read = *c.read;
        ReadBlockIterator it;
        ReadBlockIterator::init(read, it, c.sloc, c.eloc,
                                READ_BLOCK_INSERTION | READ_BLOCK_SOFT_CLIP);
        while (ReadBlockIterator::next(read, it)) {
            const int32_t qs = it.queryStart, qe = it.queryPos;
            const uint32_t r = it.refStart;
            if (it.kind == READ_BLOCK_SOFT_CLIP) {
                if (qe - qs <= h) continue;
                // A trailing soft clip is cut to h bases past its start, and never ends before the
                // clip's start.
                if (qs > 0) {
                    c.eoff = std::max(c.soff, std::min(c.eoff, qs + h));
                    c.eloc = std::max(c.sloc, std::min(c.eloc, r + uint32_t(h)));
                } else {
                    // A leading soft clip keeps its last h bases. With qe 30, h 10 and r 1000, the
                    // clip starts at offset 20 and position 990. The max terms keep the new start
                    // from falling below the current start.
                    setStart(c, std::min(c.eoff, std::max(c.soff + h, qe) - h),
                             std::min(c.eloc, std::max(c.sloc + uint32_t(h), r) - uint32_t(h)));
                }
            } else {
                if (qe - qs <= 2 * h) continue;
                // Example: an insertion with qs 50, qe 80 and h 10 at reference 1200 gives a piece
                // ending at offset 60 and position 1200, and c resumes at offset 70, also at 1200.
                // A later insertion splits c again, so pieces chain along the read.
                ReadClip piece = c;
                piece.eoff = qs + h;
                piece.eloc = r;
                pieces.push_back(piece);
                setStart(c, qe - h, r);
            }
            changed = true;
        }
    }
    // The pieces join the vector here, and their mate links, copied from c, are remapped along
    // with the rest.
    if (changed) sortKeepingMates(clips, pieces);
}
