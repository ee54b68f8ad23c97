/*
 * Computes a record's read and reference lengths from CIGAR words, its reference end with back
 * operations taken into account, and a bitmask verdict on the CIGAR's structure. The CIGAR words
 * are passed apart from the record, which supplies only pos, n_cigar, l_qseq and the cached end.
 * bam_end_pos uses the cached end when it is nonzero and otherwise walks the CIGAR with
 * bam_ref_end.
 */
#include "readdata/bam/BamCigar.h"

namespace {

// Operation-code sets as bit masks over codes 0..15 (codes above 9 are in no set).
constexpr uint32_t bit(uint32_t op) { return 1u << op; }
constexpr uint32_t ALIGNED = bit(BAM_CMATCH) | bit(BAM_CINS) | bit(BAM_CDEL) | bit(BAM_CREF_SKIP) |
                             bit(BAM_CEQUAL) | bit(BAM_CDIFF);
constexpr uint32_t CLIPS = bit(BAM_CSOFT_CLIP) | bit(BAM_CHARD_CLIP);
constexpr uint32_t INDELS = bit(BAM_CINS) | bit(BAM_CDEL);

// op is a 4-bit code, so the shift stays below 32. The 16 that bam_cigar_check uses for "no
// operation" lies outside every set.
bool in(uint32_t set, uint32_t op) { return (set >> op) & 1; }

}  // namespace

int64_t bam_cigar_qlen(const BamRecord* b, const BamCigarWord* cigar) {
    int64_t n = 0;
    for (int k = 0; k < b->n_cigar; ++k) {
        if (bam_cigar_consumes_read(bam_cigar_op(cigar[k]))) n += bam_cigar_oplen(cigar[k]);
    }
    return n;
}

int64_t bam_cigar_rlen(const BamRecord* b, const BamCigarWord* cigar) {
    int64_t n = 0;
    for (int k = 0; k < b->n_cigar; ++k) {
        if (bam_cigar_consumes_ref(bam_cigar_op(cigar[k]))) n += bam_cigar_oplen(cigar[k]);
    }
    return n;
}

int64_t bam_ref_end(const BamRecord* b, const BamCigarWord* cigar) {
    const int n = b->n_cigar;
    int64_t end = b->pos;
    for (int k = 0; k < n; ++k) {
        uint32_t op = bam_cigar_op(cigar[k]);
        int64_t len = bam_cigar_oplen(cigar[k]);
        if (op != BAM_CBACK) {
            if (bam_cigar_consumes_ref(op)) end += len;
            continue;
        }
        // A back operation as the last word stops the walk and leaves the end as accumulated. As
        // the first word it has nothing to step back over, so the end resets to pos.
        if (k == n - 1) break;
        if (k == 0) {
            end = b->pos;
            continue;
        }
        // Step back len read bases; v collects the reference those bases covered.
        int64_t u = 0, v = 0;
        int j = k - 1;
        for (; j >= 0; --j) {
            uint32_t opj = bam_cigar_op(cigar[j]);
            int64_t lenj = bam_cigar_oplen(cigar[j]);
            bool read = bam_cigar_consumes_read(opj), ref = bam_cigar_consumes_ref(opj);
            // This is the earlier word that completes the step: only its last len - u read bases
            // are stepped over, so only that much reference comes off. Example: pos 100 with
            // 5M2B5M. 5M gives 105, the 2B stops inside 5M with v = 2 giving 103, and the last 5M
            // gives 108.
            if (read && u + lenj >= len) {
                if (ref) v += len - u;
                break;
            }
            if (read) u += lenj;
            if (ref) v += lenj;
        }
        // Stepping back past the first word sends the end back to pos.
        end = j < 0 ? b->pos : end - v;
    }
    return end;
}

int64_t bam_end_pos(const BamRecord* b) {
    if (b->end != 0) return b->end;
    return b->n_cigar == 0 ? int64_t(b->pos) + 1 : bam_ref_end(b, bam_cigar(b));
}

int bam_cigar_check(const BamRecord* b, const BamCigarWord* cigar) {
    const int n = b->n_cigar;
    // With no operations the CIGAR is bad and covers no reference. It is also malformed when the
    // read has bases to place.
    if (n == 0)
        return BAM_CIGAR_BAD | BAM_CIGAR_NO_REF | (b->l_qseq != 0 ? BAM_CIGAR_MALFORMED : 0);

    int result = 0;
    int64_t qlen = 0, rlen = 0;
    bool anyAligned = false, allClips = true;
    for (int k = 0; k < n; ++k) {
        uint32_t op = bam_cigar_op(cigar[k]);
        uint32_t len = bam_cigar_oplen(cigar[k]);
        bool first = k == 0, last = k == n - 1;
        uint32_t prev = first ? 16 : bam_cigar_op(cigar[k - 1]);  // 16: no operation
        uint32_t next = last ? 16 : bam_cigar_op(cigar[k + 1]);
        auto prevIn = [&](uint32_t set) { return !first && in(set, prev); };
        auto nextIn = [&](uint32_t set) { return !last && in(set, next); };

        if (op > BAM_CBACK) result |= BAM_CIGAR_MALFORMED;
        if (bam_cigar_consumes_read(op)) qlen += len;
        if (bam_cigar_consumes_ref(op)) rlen += len;
        if (op == BAM_CREF_SKIP) result |= BAM_CIGAR_HAS_N;
        anyAligned |= in(ALIGNED, op);
        allClips &= in(CLIPS, op);

        bool bad = len == 0;
        // A word is bad when its length is 0, or when it is a D that is first, last or beside a
        // clip. A P is bad when it is last, not followed by an aligned word, or (unless first) not
        // preceded by one. An S is bad away from both ends unless it is next to an H, and an H is
        // bad anywhere but an end.
        switch (op) {
            case BAM_CDEL:
                bad |= first || prevIn(CLIPS) || nextIn(CLIPS) || last;
                break;
            case BAM_CPAD:
                if (first)
                    bad |= last || !nextIn(ALIGNED);
                else
                    bad |= last || !(prevIn(ALIGNED) && nextIn(ALIGNED));
                break;
            case BAM_CSOFT_CLIP:
                bad |=
                    !first && !last && !prevIn(bit(BAM_CHARD_CLIP)) && !nextIn(bit(BAM_CHARD_CLIP));
                break;
            case BAM_CHARD_CLIP:
                bad |= !first && !last;
                break;
            default:
                break;
        }
        // Any two adjacent indels, as in 3M2I1D3M, are bad.
        if (in(INDELS, op) && prevIn(INDELS)) bad = true;
        if (bad) result |= BAM_CIGAR_BAD;
    }
    if (qlen != b->l_qseq) result |= BAM_CIGAR_MALFORMED;
    if (!anyAligned || allClips) result |= BAM_CIGAR_BAD;
    if (rlen == 0) result |= BAM_CIGAR_NO_REF;
    return result;
}
