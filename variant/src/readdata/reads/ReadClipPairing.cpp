// Linking the clips of overlapping mates, so that the bases of one DNA fragment that both
// mates read are not counted twice at full quality.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/CStrHashMap.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCigarWalk.h"
#include "readdata/reads/ReadClip.h"

namespace {

// Both clips point at each other, share one overlap length and get the same caps; this overwrites
// any caps set earlier.
void link(ReadClip& x, int64_t xOffset, ReadClip& y, int64_t yOffset, int64_t length,
          uint8_t capAgree, uint8_t capDisagree, uint8_t capIndel) {
    x.mate = &y;
    y.mate = &x;
    x.overlapOffset = int32_t(xOffset);
    y.overlapOffset = int32_t(yOffset);
    x.overlapLen = y.overlapLen = int32_t(length);
    for (ReadClip* c : {&x, &y}) {
        c->capAgree = capAgree;
        c->capDisagree = capDisagree;
        c->capIndel = capIndel;
    }
}

// Query positions of reference position from and of the read's end; the end leaves out a
// trailing soft clip.
void queryRange(const Read& read, int64_t from, int64_t& at, int64_t& atEnd) {
    CigarCursor cursor{0, read.pos, 0};
    // Both walks share one cursor, so the second continues from the first and runs on to read.end.
    at = walkRefToQuery(read, cursor, from - read.pos);
    atEnd = walkRefToQuery(read, cursor, int64_t(read.end) - cursor.ref);
    // A query end equal to the read length means the walk also passed a trailing soft clip, which
    // is removed after skipping trailing hard clips.
    if (atEnd != read.len) return;
    int32_t last = read.nCigar - 1;
    while (last >= 0 && bam_cigar_op(read.cigar[last]) == BAM_CHARD_CLIP) --last;
    if (last >= 0 && bam_cigar_op(read.cigar[last]) == BAM_CSOFT_CLIP)
        atEnd -= bam_cigar_oplen(read.cigar[last]);
}

bool mateStartsBefore(const Read& read, uint32_t end) {
    // An mpos of -1 means no mate position, which never counts as starting before end.
    return read.mpos != -1 && uint32_t(read.mpos) < end;
}

}  // namespace

bool pairClips(ReadClip& a, ReadClip& b, uint8_t capAgree, uint8_t capDisagree, uint8_t capIndel) {
    // Clips that do not overlap on the reference are left unpaired.
    if (b.sloc >= a.eloc || b.eloc <= a.sloc) return false;
    // x is the clip that starts first, or a on a tie; the overlap begins at y's start, so y's
    // offset is 0.
    ReadClip& x = b.sloc < a.sloc ? b : a;
    ReadClip& y = &x == &a ? b : a;
    int64_t offset;
    if (y.sloc == x.sloc) {
        offset = 0;
    } else if (y.sloc <= x.alignedStart) {
        offset = int64_t(y.sloc) - x.sloc;
    } else if (y.sloc >= x.alignedEnd) {
        // Example: x over query [10, 60) ending at reference 300, y starting at 290 gives offset
        // 290 - 300 + 50 = 40.
        offset = int64_t(y.sloc) - x.eloc + x.eoff - x.soff;
    } else {
        CigarCursor cursor{0, x.alignedStart, 0};
        offset = walkRefToQuery(*x.read, cursor, int64_t(y.sloc) - x.alignedStart) - x.soff;
    }
    // The overlap ends where either the rest of x or all of y ends.
    const int64_t length = std::min<int64_t>(x.eoff - x.soff - offset, y.eoff - y.soff);
    link(x, offset, y, 0, length, capAgree, capDisagree, capIndel);
    return true;
}

void pairOverlappingClips(std::vector<ReadClip>& clips, uint8_t capAgree, uint8_t capDisagree,
                          uint8_t capIndel) {
    CStrHashMap<size_t> waiting;  // index + 1 of the unpaired clip of each name
    for (size_t i = 0; i < clips.size(); ++i) {
        // A clip is paired only when its mate starts before the clip's end.
        if (!mateStartsBefore(*clips[i].read, clips[i].eloc)) continue;
        size_t& slot = waiting.findOrInsert(clips[i].read->name);
        if (slot) {
            pairClips(clips[slot - 1], clips[i], capAgree, capDisagree, capIndel);
            // Resetting the slot lets a third clip of the same name wait for a fourth.
            slot = 0;
        } else {
            slot = i + 1;
        }
    }
}

bool pairClipWithMate(ReadClip& clip, ReadClip& mate, uint8_t capAgree, uint8_t capDisagree,
                      uint8_t capIndel) {
    const Read& p = *clip.read;
    const Read& m = *mate.read;
    // The reads' aligned spans must overlap on the reference.
    if (p.pos >= m.end || m.pos >= p.end) return false;
    const int64_t from = std::max(p.pos, m.pos);
    int64_t l, lEnd, u, uEnd;
    queryRange(p, from, l, lEnd);
    queryRange(m, from, u, uEnd);
    // When the overlap starts before either clip's query start, both positions advance by the same
    // amount so they stay aligned base for base.
    if (l < clip.soff || u < mate.soff) {
        const int64_t skip = std::max<int64_t>(clip.soff - l, mate.soff - u);
        l += skip;
        u += skip;
    }
    // The overlap stops at the earlier of each read's query end, without its trailing soft clip,
    // and each clip's end.
    const int64_t length =
        std::min(std::min<int64_t>(lEnd, clip.eoff) - l, std::min<int64_t>(uEnd, mate.eoff) - u);
    if (length <= 0) return false;
    link(clip, l - clip.soff, mate, u - mate.soff, length, capAgree, capDisagree, capIndel);
    return true;
}

void pairOverlappingReadClips(std::vector<ReadClip>& clips, const std::vector<Read*>& reads,
                              std::vector<ReadClip>& mateClips, uint8_t capAgree,
                              uint8_t capDisagree, uint8_t capIndel) {
    std::unordered_map<const Read*, size_t> clipOf;
    // emplace keeps the first clip of a read that has more than one.
    for (size_t i = 0; i < clips.size(); ++i) clipOf.emplace(clips[i].read, i);

    std::vector<Read*> overlapping;
    for (Read* read : reads)
        if (mateStartsBefore(*read, uint32_t(read->end))) overlapping.push_back(read);
    // Sorting by name brings reads of one name together; the stable sort keeps their input order.
    std::stable_sort(overlapping.begin(), overlapping.end(),
                     [](const Read* x, const Read* y) { return strcmp(x->name, y->name) < 0; });

    // The mate clips are linked by pointer: the vector must never move them, so it gets all
    // the room it can need up front and nothing is appended beyond it.
    mateClips.reserve(mateClips.size() + clips.size());
    auto pairWithWholeMate = [&](Read* read, Read* mateRead) {
        auto it = clipOf.find(read);
        // A full vector gets no new clip, so earlier mate clips never move.
        if (it == clipOf.end() || mateClips.size() == mateClips.capacity()) return;
        ReadClip whole;
        whole.read = mateRead;
        whole.eoff = mateRead->len;
        whole.alignedStart = uint32_t(mateRead->pos);
        whole.alignedEnd = uint32_t(mateRead->end);
        // These zero caps stay only when pairClipWithMate finds no overlap; otherwise link
        // replaces them.
        whole.capAgree = whole.capDisagree = whole.capIndel = 0;
        mateClips.push_back(whole);
        pairClipWithMate(clips[it->second], mateClips.back(), capAgree, capDisagree, capIndel);
    };
    // Only adjacent reads of equal name are paired; with three of one name, the first two pair and
    // the third is compared with the next read.
    for (size_t i = 0; i + 1 < overlapping.size();) {
        if (strcmp(overlapping[i]->name, overlapping[i + 1]->name) != 0) {
            ++i;
            continue;
        }
        // Each read's clip gets its own whole-mate clip over the other read, so its mate lives in
        // mateClips and not in clips.
        pairWithWholeMate(overlapping[i], overlapping[i + 1]);
        pairWithWholeMate(overlapping[i + 1], overlapping[i]);
        i += 2;
    }
}
