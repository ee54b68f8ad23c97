/*
 * Converts positions between reference and query coordinates by stepping through a read's CIGAR
 * operations. A CigarCursor holds the index of the current operation and the reference and query
 * positions where that operation begins. Both walks move the cursor in place, so a later call can
 * continue from where an earlier one stopped, with its offset counted from the updated cursor.ref
 * or cursor.query. Hard clips and any other operation fall through to the default case and move
 * neither coordinate.
 */
#include "readdata/reads/ReadCigarWalk.h"

#include "readdata/reads/Read.h"

int64_t walkRefToQuery(const Read& read, CigarCursor& cursor, int64_t offset,
                       bool keepStartInsertion) {
    for (; cursor.op < read.nCigar; ++cursor.op) {
        const uint32_t op = bam_cigar_op(read.cigar[cursor.op]);
        const int64_t len = bam_cigar_oplen(read.cigar[cursor.op]);
        switch (op) {
            case BAM_CMATCH:
            case BAM_CEQUAL:
            case BAM_CDIFF:
                // Example: cursor at ref 100, query 5, operation 10M, offset 3 gives query 8, and
                // the cursor stays on this operation.
                if (offset < len) return cursor.query + offset;
                offset -= len;
                cursor.ref += len;
                cursor.query += len;
                break;
            case BAM_CDEL:
            case BAM_CREF_SKIP:
                // The cursor stays on the deletion, so a caller can detect it with cigarOpAt and
                // read its start from cursor.ref.
                if (offset < len) return cursor.query;
                offset -= len;
                cursor.ref += len;
                break;
            case BAM_CINS:
            case BAM_CSOFT_CLIP:
                // offset 0 means the target is the reference position right after the insertion's
                // anchor; without the flag the insertion is passed and the answer lies behind it.
                if (keepStartInsertion && op == BAM_CINS && offset == 0) return cursor.query;
                cursor.query += len;
                break;
            default:
                break;
        }
    }
    // Past the last operation the remaining offset is added as if the read continued aligned, and
    // cursor.op equals nCigar.
    return cursor.query + offset;
}

int64_t walkQueryToRef(const Read& read, CigarCursor& cursor, int64_t offset, bool stopAtDeletion) {
    for (; cursor.op < read.nCigar; ++cursor.op) {
        const uint32_t op = bam_cigar_op(read.cigar[cursor.op]);
        const int64_t len = bam_cigar_oplen(read.cigar[cursor.op]);
        switch (op) {
            case BAM_CMATCH:
            case BAM_CEQUAL:
            case BAM_CDIFF:
                if (offset < len) return cursor.ref + offset;
                offset -= len;
                cursor.ref += len;
                cursor.query += len;
                break;
            case BAM_CINS:
            case BAM_CSOFT_CLIP:
                // Inside an insertion or soft clip the answer is the reference position of the
                // next aligned base.
                if (offset < len) return cursor.ref;
                offset -= len;
                cursor.query += len;
                break;
            case BAM_CDEL:
            case BAM_CREF_SKIP:
                if (stopAtDeletion && op == BAM_CDEL && offset == 0) return cursor.ref;
                cursor.ref += len;
                break;
            default:
                break;
        }
    }
    return cursor.ref + offset;
}

int cigarOpAt(const Read& read, int64_t i) {
    // Also covers cursor.op - 1 when the cursor is on operation 0.
    if (i < 0 || i >= read.nCigar) return -1;
    return int(bam_cigar_op(read.cigar[i]));
}
