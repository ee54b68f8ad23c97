/*
 * Maps CIGAR operations to block kinds and walks a read's CIGAR one operation at a time, tracking
 * reference and query positions. init narrows the window to the part the read spans and starts at
 * the read's position. Each call to next consumes operations until one of a wanted kind overlaps
 * the window. It trims that block at the window edges and records the kinds of its neighbours.
 */
#include "readdata/reads/ReadBlockIterator.h"

#include <algorithm>

#include "readdata/reads/Read.h"

uint32_t readBlockKind(uint32_t op) {
    switch (op) {
        case BAM_CMATCH:
        case BAM_CEQUAL:
        case BAM_CDIFF:
            return READ_BLOCK_MATCH;
        case BAM_CINS:
            return READ_BLOCK_INSERTION;
        case BAM_CDEL:
            return READ_BLOCK_DELETION;
        case BAM_CSOFT_CLIP:
            return READ_BLOCK_SOFT_CLIP;
        case BAM_CHARD_CLIP:
            // A hard clip has kind 0, so no mask selects it; it moves neither position.
            return 0;
        default:
            return READ_BLOCK_OTHER;
    }
}

void ReadBlockIterator::init(const Read& read, ReadBlockIterator& it, uint32_t start, uint32_t end,
                             uint32_t mask) {
    // Resetting first zeroes opIndex, queryPos and kind, so a reused iterator starts clean.
    it = ReadBlockIterator{};
    // For a read at 100 ending at 200 and the request [150, 0xFFFFFFFF), the window is [150, 200).
    it.winStart = std::max(start, uint32_t(read.pos));
    it.winEnd = std::min(uint32_t(read.end), end);
    it.mask = mask;
    it.refPos = uint32_t(read.pos);
}

bool ReadBlockIterator::next(const Read& read, ReadBlockIterator& it) {
    const int32_t n = read.nCigar;
    while (it.opIndex < n) {
        if (it.refPos > it.winEnd) return false;
        const uint32_t d = it.refPos;
        const int32_t e = it.queryPos;
        it.prevKind = it.kind;
        it.nextKind = 0;
        it.refStart = d;
        it.queryStart = e;
        const uint32_t word = read.cigar[it.opIndex++];
        const uint32_t code = bam_cigar_op(word);
        const uint32_t len = bam_cigar_oplen(word);
        const bool query = bam_cigar_consumes_read(code);
        it.op = uint32_t(uint8_t(bam_cigar_letter(code)));
        // Only reference-consuming operations move refPos and only query-consuming ones move
        // queryPos. For example, 5S at position 100 leaves refPos at 100 and queryPos at 5.
        if (bam_cigar_consumes_ref(code)) it.refPos += len;
        if (query) it.queryPos += int32_t(len);
        it.kind = readBlockKind(code);
        const uint32_t c = it.refPos;
        const int32_t l = it.queryPos;

        // Blocks on the reference must end after the window start; an insertion or soft
        // clip is taken when it sits at or after it.
        if (!(it.mask & it.kind) || c < it.winStart || (c == it.winStart && d < c)) continue;

        // A block starting before the window is cut there. A match spanning 100 to 120 with
        // winStart 110 yields refStart 110 and moves queryStart forward by 10.
        if (d < it.winStart) {
            if (query) it.queryStart += int32_t(it.winStart - d);
            it.prevKind = it.kind;
            it.refStart = it.winStart;
        }
        // A block crossing the window end is trimmed to it, and opIndex jumps to n so the walk
        // ends. The block is yielded only if anything is left.
        if (c > it.winEnd) {
            if (query) it.queryPos = l - int32_t(c - it.winEnd);
            it.refPos = it.winEnd;
            it.nextKind = it.kind;
            it.opIndex = n;
            return it.winEnd > it.refStart || it.queryPos > it.queryStart;
        }
        it.nextKind = it.opIndex < n ? readBlockKind(bam_cigar_op(read.cigar[it.opIndex])) : 0;
        // readBlockKind gives 0 for a hard clip, so a following hard clip is reported as other; 0
        // is kept for the end of the CIGAR.
        if (it.nextKind == 0 && it.opIndex < n) it.nextKind = READ_BLOCK_OTHER;  // a hard clip
        // An empty operation (length 0) yields nothing; the walk goes on past it.
        if (c > it.refStart || it.queryPos > it.queryStart) return true;
    }
    return false;
}
