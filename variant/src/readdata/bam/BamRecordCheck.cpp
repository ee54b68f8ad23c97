#include "readdata/bam/BamRecordCheck.h"

#include <climits>
#include <cstdio>

namespace {

bool tidInRange(int32_t tid, const BamHeader* h) { return tid >= -1 && tid < h->n_targets; }

// A position is on its contig (1-based 1 .. length) or -1; without a contig only -1 and up.
bool posInRange(int32_t tid, int32_t pos, const BamHeader* h) {
    if (pos < -1) return false;
    return tid < 0 || uint32_t(pos) < h->target_len[tid] || pos == -1;
}

const char* contigName(int32_t tid, const BamHeader* h) {
    return tid >= 0 ? h->target_name[tid] : "*";
}

}  // namespace

BamRecordFault bam_check_record(const BamRecord* b, const BamHeader* h,
                                const BamReadOrder* previous, char* why, size_t whySize) {
    if (!tidInRange(b->tid, h) || !tidInRange(b->mtid, h)) {
        const bool own = !tidInRange(b->tid, h);
        snprintf(why, whySize, "%s %d is not one of the header's %d contigs",
                 own ? "contig" : "mate contig", own ? b->tid : b->mtid, h->n_targets);
        return BamRecordFault::kContig;
    }
    if (!posInRange(b->tid, b->pos, h)) {
        snprintf(why, whySize, "position %lld is outside contig %s of length %u",
                 (long long)b->pos + 1, contigName(b->tid, h),
                 b->tid >= 0 ? h->target_len[b->tid] : 0u);
        return BamRecordFault::kPosition;
    }
    // A mate may lie past its contig's end (files cut from longer contigs keep their mates'
    // positions): only values no position can take are refused, so mpos + 1 never overflows.
    if (b->mpos < -1 || b->mpos == INT32_MAX) {
        snprintf(why, whySize, "mate position %lld is not a position", (long long)b->mpos + 1);
        return BamRecordFault::kPosition;
    }
    // Compared as unsigned, -1 (no contig) sorts after every contig.
    if (previous && (uint32_t(b->tid) < uint32_t(previous->tid) ||
                     (b->tid == previous->tid && b->tid >= 0 && b->pos < previous->pos))) {
        snprintf(why, whySize, "%s:%lld comes after %s:%lld", contigName(b->tid, h),
                 (long long)b->pos + 1, contigName(previous->tid, h), (long long)previous->pos + 1);
        return BamRecordFault::kOrder;
    }
    return BamRecordFault::kNone;
}
