/*
 * Trims the primer bases of a matched amplicon from a read's record. bam1_trim first walks the
 * CIGAR, giving each operation a reference position, to count the query bases before the trim
 * start and at or after the trim end. It then either lowers their qualities, or rebuilds the CIGAR
 * without them, adds soft or hard clips and moves the position. The rebuilt record is assembled in
 * the trimmer's scratch record and swapped into the caller's. A record left with no aligned
 * operation is made unmapped in place instead.
 */
#include "algo/assembler/PrimerClip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "algo/assembler/ReadLite.h"
#include "algo/assembler/TrimPrimer.h"
#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamBases.h"
#include "readdata/bam/BamCigar.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamRecordOps.h"

namespace {

bool consumesRead(uint32_t op) { return bam_cigar_consumes_read(op); }
bool consumesRef(uint32_t op) { return bam_cigar_consumes_ref(op); }

// The part of [from, from + n) that lies before limit, and the part at or after it.
int64_t partBefore(int64_t from, int64_t n, int64_t limit) {
    return std::clamp<int64_t>(limit - from, 0, n);
}
int64_t partFrom(int64_t from, int64_t n, int64_t limit) {
    return std::clamp<int64_t>(from + n - limit, 0, n);
}

// Unmapped at its position with every base, quality and field kept; only the alignment goes.
void makeUnmapped(BamRecord* b) {
    b->flag = uint16_t((b->flag | BAM_FUNMAP) & ~BAM_FPROPER_PAIR);
    b->mapq = 0;
    // The BAM index bin of the 16 kb window holding pos, as for a one-base span; a negative
    // position gets 4680.
    b->bin = uint16_t(b->pos >= 0 ? 4681 + (b->pos >> 14) : 4680);
    if (b->n_cigar) {
        uint8_t* cigar = reinterpret_cast<uint8_t*>(bam_cigar(b));
        const int32_t bytes = 4 * b->n_cigar;
        // The CIGAR sits right after the name, so the sequence, qualities and aux fields behind it
        // are shifted down over it.
        const int32_t after = b->data_len - b->l_qname - bytes;
        memmove(cigar, cigar + bytes, size_t(after));
        b->data_len -= bytes;
        b->n_cigar = 0;
    }
    b->end = b->pos + 1;
}

void pushClip(std::vector<uint32_t>& cigar, uint32_t clipOp, int64_t n, bool front) {
    if (n <= 0) return;
    // Merges with a clip of the same kind at that edge. Example: front 3S with five more
    // soft-clipped bases becomes 8S. The CIGAR must be non-empty.
    uint32_t& edge = front ? cigar.front() : cigar.back();
    if (bam_cigar_op(edge) == clipOp) {
        edge += uint32_t(n) << 4;
    } else if (front) {
        cigar.insert(cigar.begin(), uint32_t(n) << 4 | clipOp);
    } else {
        cigar.push_back(uint32_t(n) << 4 | clipOp);
    }
}

}  // namespace

void bam1_trim(TrimPrimer& trimmer, const Amplicon& amplicon, const ReadLite& read, BamRecord* b,
               int32_t trimMode, int32_t clipMethod) {
    const TrimPrimerOptions& options = trimmer.options();
    PrimerClipScratch& scratch = trimmer.clipScratch();

    char value[16];
    const int valueLength = snprintf(value, sizeof value, "%d", amplicon.index);
    if (bam_aux_add(b, options.ampliconTag.c_str(), 'Z', valueLength + 1,
                    reinterpret_cast<const uint8_t*>(value)) != 0)
        throw std::bad_alloc();

    const RescuedInsert& rescued = trimmer.chosenInsert();
    // The rescued bounds apply only when the trimmer chose them for this very amplicon.
    const bool useRescued = rescued.amplicon == &amplicon;
    const int64_t bs = useRescued ? rescued.trimStart : amplicon.insertStart;
    const int64_t be = useRescued ? rescued.trimEnd : amplicon.insertEnd;
    const bool left = trimMode & 1, right = trimMode & 2;

    // Query bases to clip at each end. g is the reference position of the current
    // operation, as if the leading soft clip were aligned.
    int64_t qs = 0, qt = 0;
    // Starting before the leading soft clip lets soft-clipped bases count as primer by where they
    // would align.
    int64_t g = read.position() - read.leadingSoftClip();
    const BamCigarWord* cigar = bam_cigar(b);
    for (int k = 0; k < b->n_cigar; ++k) {
        const uint32_t op = bam_cigar_op(cigar[k]);
        const int64_t n = bam_cigar_oplen(cigar[k]);
        // An insertion has no reference span, so it falls wholly to a side by its anchor position.
        if (op == BAM_CINS) {
            if (left && g < bs)
                qs += n;
            else if (right && g >= be)
                qt += n;
        } else if (op == BAM_CSOFT_CLIP || op == BAM_CMATCH || op == BAM_CEQUAL ||
                   op == BAM_CDIFF) {
            // Example: pos 100, one leading soft-clipped base, CIGAR 1S10M, trim start 105, end
            // 108: the 1S adds 1 to qs; the 10M from 100 adds 5 to qs and 2 to qt.
            if (left) qs += partBefore(g, n, bs);
            if (right) qt += partFrom(g, n, be);
        }
        if (consumesRef(op) || op == BAM_CSOFT_CLIP) g += n;
    }
    // A CIGAR that disagrees with the bases must not make us write past them.
    const int64_t qlen = b->l_qseq;
    // Capping keeps qs + qt within the bases even when the CIGAR claims more.
    qs = std::min(qs, qlen);
    qt = std::min(qt, qlen - qs);

    // This mode only lowers qualities; the CIGAR and position stay.
    if (clipMethod == kPrimerClipLowBaseQual) {
        uint8_t* qual = bam_qual(b);
        const uint8_t q = uint8_t(options.trimBaseQual);
        std::fill(qual, qual + qs, q);
        std::fill(qual + (qlen - qt), qual + qlen, q);
        return;
    }
    const int64_t qe = qlen - qt;
    if (qs == 0 && qt == 0) return;
    if (qe == qs) {
        makeUnmapped(b);
        return;
    }

    std::vector<uint32_t>& out = scratch.cigar;
    out.clear();
    int64_t q = 0;
    int64_t p = b->pos;
    for (int k = 0; k < b->n_cigar; ++k) {
        const uint32_t word = cigar[k];
        const uint32_t op = bam_cigar_op(word);
        const int64_t n = bam_cigar_oplen(word);
        // Read-consuming operations keep their overlap with [qs, qe); those before qs also move
        // the position by their reference bases. Continuing the example: 10M from query 1 keeps 3M
        // and moves pos by 4 to 104, giving 6S3M2S after pushClip.
        if (consumesRead(op)) {
            const int64_t from = std::max(q, qs), to = std::min(q + n, qe);
            if (to > from) out.push_back(uint32_t(to - from) << 4 | op);
            if (q < qs && consumesRef(op)) p += std::min(n, qs - q);
            q += n;
        } else if (q < qs) {
            if (consumesRef(op)) p += n;
        } else if (q < qe) {
            out.push_back(word);
        }
    }
    const uint32_t clipOp = clipMethod == kPrimerClipHard ? BAM_CHARD_CLIP : BAM_CSOFT_CLIP;
    if (!out.empty()) {
        pushClip(out, clipOp, qs, true);
        pushClip(out, clipOp, qlen - qe, false);
    }
    // A CIGAR left with only clips places no base on the reference, so the read becomes unmapped.
    const bool aligned = std::any_of(out.begin(), out.end(), [](uint32_t w) {
        const uint32_t op = bam_cigar_op(w);
        return op == BAM_CMATCH || op == BAM_CINS || op == BAM_CDEL || op == BAM_CREF_SKIP ||
               op == BAM_CEQUAL || op == BAM_CDIFF;
    });
    if (!aligned) {
        makeUnmapped(b);
        return;
    }
    if (out.size() > 0xFFFF)
        throw RuntimeError(
            formatMessage("Read %s cannot be stored as a BAM record\n", bam_qname(b)));

    scratch.bases.resize(size_t(qlen));
    bam_seq_to_text(int(qlen), bam_seq(b), scratch.bases.data(), false);
    const bool hard = clipMethod == kPrimerClipHard;
    // Hard clipping keeps only bases and qualities in [qs, qe); soft clipping keeps all.
    const int64_t keptFrom = hard ? qs : 0;
    const int64_t keptLength = hard ? qe - qs : qlen;

    BamRecord probe{};
    probe.pos = int32_t(p);
    probe.n_cigar = uint16_t(out.size());
    const int64_t end = bam_ref_end(&probe, out.data());

    BamRecord* a = scratch.assembled;
    if (bam_set_fields(a, bam_qname(b), b->l_qname - 1, b->flag, b->tid, int32_t(p), int32_t(end),
                       b->mapq, int(out.size()), out.data(), b->mtid, b->mpos, b->isize,
                       int32_t(keptLength), scratch.bases.data() + keptFrom, bam_qual(b) + keptFrom,
                       b->l_aux, bam_aux(b)) != 0)
        throw RuntimeError(
            formatMessage("Read %s cannot be stored as a BAM record\n", bam_qname(b)));
    a->end = int32_t(end);
    // The edit distance changes with the clipped alignment, so NM is dropped.
    if (uint8_t* nm = bam_aux_find(a, "NM")) bam_aux_remove(a, nm);
    if (hard) {
        // Per-base strings keep one character per remaining base.
        for (const char* tag : {"BI", "BD", "OQ"}) {
            const char* text = bam_aux_as_string(bam_aux_find(a, tag));
            if (!text || !*text) continue;
            const int64_t length = int64_t(strlen(text));
            const int64_t from = std::min(qs, length), to = std::min(qe, length);
            scratch.text.assign(text + from, size_t(to - from));
            if (bam_aux_update(a, tag, 'Z', int(scratch.text.size() + 1),
                               reinterpret_cast<const uint8_t*>(scratch.text.c_str())) != 0)
                throw std::bad_alloc();
        }
    }
    // The caller's record now holds the trimmed one; the old contents stay in the scratch record
    // for reuse.
    std::swap(*b, *a);
}
