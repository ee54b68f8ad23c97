/*
 * Computes read geometry from the CIGAR and flags: query offsets for a reference window, soft- and
 * hard-clip lengths, unclipped bounds, high-quality clipped bases, whether a pair forms a sound
 * fragment, and a total order of reads.
 */
#include "readdata/reads/ReadUtils.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "readdata/bam/BamFlags.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCigarWalk.h"

bool getAlignment(const Read& read, uint32_t start, uint32_t end, int32_t& queryStart,
                  int32_t& queryEnd) {
    const uint32_t pos = uint32_t(read.pos), readEnd = uint32_t(read.end);
    // A window that does not overlap [pos, end) returns false and leaves the outputs untouched.
    if (pos >= end || start >= readEnd) return false;
    CigarCursor cursor{0, pos, 0};
    const int64_t qs = walkRefToQuery(read, cursor, int64_t(std::max(start, pos)) - pos);
    // The second walk continues from where the first left the cursor, so its distance is measured
    // from cursor.ref. For example, a read at 100–150 with window 120–200 walks 20 reference bases
    // and then on to 150.
    const int64_t qe = walkRefToQuery(read, cursor, int64_t(std::min(readEnd, end)) - cursor.ref);
    assert(qe <= read.len && "eoff <= len");
    queryStart = int32_t(qs);
    queryEnd = int32_t(qe);
    return true;
}

void getLeadingSoftClip(const Read& read, int32_t& leading, int32_t& trailing) {
    leading = trailing = 0;
    // Hard clips are stepped over, so "5H10S50M" gives leading 10.
    for (int32_t i = 0; i < read.nCigar; ++i) {
        const uint32_t op = bam_cigar_op(read.cigar[i]);
        if (op == BAM_CSOFT_CLIP)
            leading += int32_t(bam_cigar_oplen(read.cigar[i]));
        else if (op != BAM_CHARD_CLIP)
            break;
    }
    for (int32_t i = read.nCigar - 1; i >= 0; --i) {
        const uint32_t op = bam_cigar_op(read.cigar[i]);
        if (op == BAM_CSOFT_CLIP)
            trailing += int32_t(bam_cigar_oplen(read.cigar[i]));
        else if (op != BAM_CHARD_CLIP)
            break;
    }
}

int64_t getUnclippedStart(const Read& read) {
    int32_t leading, trailing;
    getLeadingSoftClip(read, leading, trailing);
    // Clamped at 0: pos 3 with 5 leading soft-clipped bases gives 0.
    return std::max<int64_t>(0, int64_t(read.pos) - leading);
}

int64_t getUnclippedEnd(const Read& read) {
    int32_t leading, trailing;
    getLeadingSoftClip(read, leading, trailing);
    return int64_t(read.end) + trailing;
}

void getHardClipLengths(const Read& read, int32_t& first, int32_t& last) {
    first = last = 0;
    if (read.nCigar > 0 && bam_cigar_op(read.cigar[0]) == BAM_CHARD_CLIP)
        first = int32_t(bam_cigar_oplen(read.cigar[0]));
    // Needing two operations means a lone hard clip counts only as first.
    if (read.nCigar >= 2 && bam_cigar_op(read.cigar[read.nCigar - 1]) == BAM_CHARD_CLIP)
        last = int32_t(bam_cigar_oplen(read.cigar[read.nCigar - 1]));
}

void countClippedHighQualBases(const Read& read, int32_t& leading, int32_t& trailing, int minQual) {
    leading = trailing = 0;
    if (read.nCigar == 0) return;
    int32_t lead, trail;
    getLeadingSoftClip(read, lead, trail);
    const uint8_t* q = read.getQuals();
    // Without qualities, both counts stay 0.
    if (!q) return;
    // Clamping keeps both loops within the read's len quality values.
    lead = std::min(lead, read.len);
    trail = std::min(trail, read.len);
    for (int32_t i = 0; i < lead; ++i) leading += q[i] >= minQual;
    for (int32_t i = read.len - trail; i < read.len; ++i) trailing += q[i] >= minQual;
}

bool isWellDefinedFragment(const Read& read) {
    const uint32_t flag = read.flag;
    if (read.isize == 0 || !(flag & BAM_FPAIRED) || (flag & (BAM_FUNMAP | BAM_FMUNMAP)))
        return false;
    const bool reverse = flag & BAM_FREVERSE;
    // The mates must lie on opposite strands.
    if (reverse == bool(flag & BAM_FMREVERSE)) return false;
    // For a reverse read, its end must pass mpos + 1; e.g. end 250 and mpos 100 passes.
    if (reverse) return int64_t(read.end) > int64_t(read.mpos) + 1;
    // For a forward read, mpos + isize must reach pos.
    return int64_t(read.mpos) + read.isize >= read.pos;
}

namespace {
int sign(int64_t v) { return (v > 0) - (v < 0); }
}  // namespace

int compareReads(const Read& a, const Read& b) {
    // The 0x10 (reverse-strand) bit decides first, so forward reads sort first. Ties then fall to
    // name, full flag, mapq, mate contig, mate position and insert size, and sign keeps each
    // result at -1, 0 or 1.
    if (int d = sign(int64_t(a.flag & 0x10) - (b.flag & 0x10))) return d;
    if (int d = strcmp(a.name, b.name)) return d;
    if (int d = sign(int64_t(a.flag) - b.flag)) return d;
    if (int d = sign(int64_t(a.mapq) - b.mapq)) return d;
    if (int d = sign(int64_t(a.mtid) - b.mtid)) return d;
    if (int d = sign(int64_t(a.mpos) - b.mpos)) return d;
    return sign(int64_t(a.isize) - b.isize);
}
