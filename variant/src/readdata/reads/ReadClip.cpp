/*
 * Cuts reads to the parts that fall inside a reference window and gives the qualities of those
 * parts with caps inside a mate overlap. clipRead intersects the window with the aligned span,
 * using the CIGAR walks to find the query range, while clipReadTrimmed also trims low-quality ends
 * and can place soft-clipped bases on the reference beside the aligned part. Both store their
 * result through makeClip. The batch functions sort their clips by compareReadClips, so mate
 * indexes and pairings refer to sorted order. The quality accessors read mate, overlapOffset and
 * overlapLen, which pairing sets.
 */
#include "readdata/reads/ReadClip.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/CStrHashMap.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCigarWalk.h"
#include "readdata/reads/ReadUtils.h"

namespace {

int64_t opLength(const Read& read, int64_t i) { return bam_cigar_oplen(read.cigar[i]); }

// After a walk to the reference position target: a walk that stopped inside a deletion, or
// exactly at target right behind one, ends at the deletion's start.
int64_t endBeforeDeletion(const Read& read, const CigarCursor& cursor, int64_t target) {
    // A cursor left on a deletion means the target fell inside it, and cursor.ref is the
    // deletion's start.
    if (cigarOpAt(read, cursor.op) == BAM_CDEL) return cursor.ref;
    // Example: 5M2D5M at 100 with target 107 leaves the cursor on the second M at ref 107, so the
    // end becomes 105.
    if (cursor.ref == target && cigarOpAt(read, cursor.op - 1) == BAM_CDEL)
        return cursor.ref - opLength(read, cursor.op - 1);
    return target;
}

ReadClip makeClip(const Read* read, int64_t soff, int64_t eoff, int64_t sloc, int64_t eloc,
                  int64_t alignedStart, int64_t alignedEnd) {
    ReadClip clip;
    clip.read = read;
    clip.soff = int32_t(soff);
    clip.eoff = int32_t(eoff);
    clip.sloc = uint32_t(sloc);
    clip.eloc = uint32_t(eloc);
    clip.alignedStart = uint32_t(alignedStart);
    clip.alignedEnd = uint32_t(alignedEnd);
    return clip;
}

void sortClips(std::vector<ReadClip>& clips) {
    std::sort(clips.begin(), clips.end(), compareReadClips);
}

}  // namespace

bool compareReadClips(const ReadClip& a, const ReadClip& b) {
    if (a.sloc != b.sloc) return a.sloc < b.sloc;
    // Clips with the same reference start are ordered by compareReads on their reads.
    return compareReads(*a.read, *b.read) < 0;
}

bool clipRead(const Read* read, uint32_t start, uint32_t end, ReadClip& clip) {
    const Read& r = *read;
    const int64_t pos = r.pos;
    // Example: read over [100, 150) and window [120, 200) give sloc 120 and eloc 150; no overlap
    // means no clip.
    int64_t sloc = std::max<int64_t>(pos, start), eloc = std::min<int64_t>(r.end, end);
    if (eloc <= sloc) return false;

    // A window that starts at or before the read keeps its leading clips and insertions.
    CigarCursor cursor{0, pos, 0};
    int64_t soff = 0;
    // The walk runs only when the window starts inside the read; otherwise soff stays 0, so the
    // leading soft clip and insertions stay in the query range.
    if (pos < start) soff = walkRefToQuery(r, cursor, sloc - pos, true);
    // A start inside a deletion moves to the first base after it; the cursor still stands on the
    // deletion with ref at its start.
    if (cigarOpAt(r, cursor.op) == BAM_CDEL) {
        sloc = cursor.ref + opLength(r, cursor.op);
        if (eloc <= sloc) return false;
    }
    // Continues from the first walk, so the offset is measured from cursor.ref, which is pos when
    // no first walk ran.
    const int64_t eoff = walkRefToQuery(r, cursor, eloc - cursor.ref);
    eloc = endBeforeDeletion(r, cursor, eloc);
    clip = makeClip(read, soff, eoff, sloc, eloc, pos, r.end);
    return true;
}

void clipReads(uint32_t start, uint32_t end, const std::vector<Read*>& reads,
               std::vector<ReadClip>& clips) {
    clips.clear();
    clips.reserve(reads.size());
    ReadClip clip;
    for (const Read* read : reads)
        if (clipRead(read, start, end, clip)) clips.push_back(clip);
    // Sorting makes the clip indexes used for mate pairing refer to sorted order.
    sortClips(clips);
}

void clipReadsPairMates(uint32_t start, uint32_t end, const std::vector<Read*>& reads,
                        std::vector<ReadClip>& clips, std::vector<int32_t>& mateIndex) {
    clipReads(start, end, reads, clips);
    mateIndex.assign(clips.size(), -1);
    // A stored 0 marks a name not yet seen, so indexes are kept plus one.
    CStrHashMap<int32_t> first;  // index + 1 of the first clip of each name
    for (size_t i = 0; i < clips.size(); ++i) {
        int32_t& slot = first.findOrInsert(clips[i].read->name);
        if (!slot) {
            slot = int32_t(i) + 1;
            continue;
        }
        // Example: a name at clips 0 and 3 gives mateIndex[3] = 0 and mateIndex[0] = 3.
        mateIndex[i] = slot - 1;
        mateIndex[size_t(slot - 1)] = int32_t(i);
    }
}

bool clipReadTrimmed(const Read* read, uint32_t start, uint32_t end, int minQual, ReadClip& clip,
                     int flags) {
    const Read& r = *read;
    const uint8_t* quals = r.getQuals();
    int64_t qf = -1, qn = -1;
    // qf is the first base of quality at least minQual and qn is one past the last; without
    // qualities no base qualifies and no clip is made.
    for (int32_t i = 0; quals && i < r.len; ++i) {
        if (quals[i] < minQual) continue;
        if (qf < 0) qf = i;
        qn = i + 1;
    }
    if (qf < 0) return false;

    // Soft clips placed on the reference beside the aligned span [t, e).
    int32_t lead, trail;
    getLeadingSoftClip(r, lead, trail);
    // m and o are the placed start and end when the soft clips sit directly before and after the
    // aligned span.
    int64_t m = int64_t(r.pos) - lead, o = int64_t(r.end) + trail;
    if (m < 0) {
        // Bases placed before reference 0 are dropped by raising the first usable query position.
        qf = std::max(qf, -m);
        m = 0;
    }
    int64_t t = r.pos, e = r.end;
    if (!(flags & CLIP_NO_SHIFT) && m + qn < t) {
        // Every usable base lies in the leading soft clip: move the read so they end at pos.
        const int64_t shift = t - m - qn;
        t += shift;
        e += shift;
        m += shift;
        o += shift;
    }

    const bool fragment = isWellDefinedFragment(r);
    int64_t spanStart = t, spanEnd = e;
    if (!(flags & CLIP_NO_SOFT_CLIPS) && (!(flags & CLIP_SOFT_CLIPS_IN_FRAGMENT) || fragment)) {
        spanStart = m;
        spanEnd = o;
    }
    // Inside a well-defined fragment a reverse read starts no earlier than its mate, and a forward
    // read ends no later than spanStart plus the absolute insert size.
    if ((flags & CLIP_SOFT_CLIPS_IN_FRAGMENT) && fragment) {
        if (r.flag & BAM_FREVERSE)
            spanStart = std::max<int64_t>(spanStart, r.mpos);
        else
            spanEnd = std::min(spanEnd, spanStart + std::abs(int64_t(r.isize)));
    }
    int64_t s = std::max<int64_t>(spanStart, start), f = std::min<int64_t>(spanEnd, end);
    if (f <= s) return false;

    // Query position of the start; a start inside a deletion moves to its end.
    CigarCursor cursor{0, t, 0};
    int64_t qs;
    // Soft-clipped bases are placed one per reference position, so before t and after e the query
    // position follows linearly; only the aligned part needs a walk.
    if (s <= t) {
        qs = s - m;
    } else if (s >= e) {
        // Example: length 100, o 210, s 205 give qs 95.
        qs = r.len - o + s;
    } else {
        qs = walkRefToQuery(r, cursor, s - t, true);
        if (cigarOpAt(r, cursor.op) == BAM_CDEL) s = cursor.ref + opLength(r, cursor.op);
    }
    int64_t soff = qs;
    // A start before the first usable base moves to qf, mapped back to the reference through the
    // same three cases.
    if (qs < qf) {
        if (m + qf <= t)
            s = m + qf;
        else if (o + qf >= e + r.len)
            s = o + qf - r.len;
        else
            s = walkQueryToRef(r, cursor, qf - cursor.query);
        soff = qf;
    }
    if (f <= s) return false;

    // Query position of the end; an end inside or right after a deletion moves to its start.
    int64_t qe;
    if (f <= t) {
        qe = f - m;
    } else if (f >= e) {
        qe = r.len - o + f;
    } else {
        // Continues the cursor from the start walk, or from operation 0 when the start lay outside
        // the aligned part.
        qe = walkRefToQuery(r, cursor, f - cursor.ref);
        f = endBeforeDeletion(r, cursor, f);
    }
    int64_t eoff = qe;
    if (qe > qn) {
        if (m + qn <= t) {
            f = m + qn;
        } else if (o + qn >= e + r.len) {
            f = o + qn - r.len;
        } else {
            // A walk cannot go backwards, so a cursor already past qn restarts at the read's first
            // operation.
            if (cursor.query > qn) cursor = CigarCursor{0, t, 0};
            f = walkQueryToRef(r, cursor, qn - cursor.query, true);
        }
        eoff = qn;
    }
    if (eoff <= soff) return false;
    clip = makeClip(read, soff, eoff, s, f, t, e);
    return true;
}

void clipReadsTrimmed(uint32_t start, uint32_t end, int minQual, const std::vector<Read*>& reads,
                      std::vector<ReadClip>& clips, int flags) {
    // Appends without clearing, and the sort covers any clips already in the vector.
    ReadClip clip;
    for (const Read* read : reads)
        if (clipReadTrimmed(read, start, end, minQual, clip, flags)) clips.push_back(clip);
    sortClips(clips);
}

const uint8_t* ReadClip::getQuals(uint8_t* buffer) const {
    const uint8_t* quals = read->getQuals() + soff;
    if (!mate) return quals;
    const int32_t n = eoff - soff;
    // A negative length copies nothing.
    memcpy(buffer, quals, size_t(std::max(n, 0)));
    const char* bases = read->getBases();
    const char* mateBases = mate->read->getBases();
    for (int32_t i = 0; i < overlapLen; ++i) {
        const int32_t at = overlapOffset + i, m = mate->soff + mate->overlapOffset + i;
        // Overlap positions outside this clip or outside the mate read keep their own quality.
        if (at < 0 || at >= n || m < 0 || m >= mate->read->len) continue;
        const uint8_t cap = bases[soff + at] == mateBases[m] ? capAgree : capDisagree;
        buffer[at] = std::min(buffer[at], cap);
    }
    return buffer;
}

uint8_t ReadClip::getQual(int32_t p) const {
    const uint8_t q = read->getQuals()[p];
    // p is a query position in the whole read, and i its index within the overlap.
    const int32_t i = p - soff - overlapOffset;
    if (!mate || i < 0 || i >= overlapLen) return q;
    const int32_t m = mate->soff + mate->overlapOffset + i;
    if (m < 0 || m >= mate->read->len) return q;
    const uint8_t cap = read->getBases()[p] == mate->read->getBases()[m] ? capAgree : capDisagree;
    return std::min(q, cap);
}

const char* ReadClip::indelQuals(const char* values, char* buffer) const {
    const int32_t n = std::max(eoff - soff, 0);
    // capIndel above 221 switches the cap off, and so does a clip without a mate.
    const bool capped = mate && capIndel <= 221;
    if (!values)
        memset(buffer, 'N', size_t(n));
    else if (!capped)
        return values + soff;
    else
        memcpy(buffer, values + soff, size_t(n));
    if (capped) {
        const char cap = char(capIndel + 33);
        for (int32_t i = 0; i < overlapLen; ++i) {
            const int32_t at = overlapOffset + i;
            // Bytes are compared unsigned, since the cap can exceed the range of a signed char.
            if (at >= 0 && at < n && uint8_t(buffer[at]) > uint8_t(cap)) buffer[at] = cap;
        }
    }
    return buffer;
}

const char* ReadClip::getInsQuals(char* buffer) const {
    return indelQuals(read->getInsQuals(), buffer);
}
const char* ReadClip::getDelQuals(char* buffer) const {
    return indelQuals(read->getDelQuals(), buffer);
}
