/*
 * Hands out the decoded records of a CRAM file one at a time and turns each into a BAM record.
 * cram_next_record walks the current container's slices in order, entering the next slice when one
 * is used up and moving on to the next container in range when the slices run out. Records before
 * the range set on the descriptor are counted as skipped, and the first one past it stops the
 * cursor without being consumed. cram_read_bam_record builds the name, the read-group tag and the
 * BAM fields from the slice's shared buffers.
 */
#include "readdata/cram/CramRecordCursor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "readdata/cram/CramBamRecord.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramSamHeader.h"
#include "readdata/cram/CramSeek.h"
#include "readdata/cram/CramSlice.h"
#include "readdata/cram/CramSliceDecode.h"

namespace {

// BAM holds names of at most 254 characters.
constexpr size_t kMaxName = 254;

// Null until a slice has been entered and decoded, which sends cram_next_record on to enter one.
cram_slice* currentSlice(cram_fd* fd) {
    cram_container* c = fd->ctr;
    if (!c || c->slices.empty() || !c->slices[0]->recs.decoded) return nullptr;
    return c->slices[0];
}

}  // namespace

int cram_set_decode_range(cram_fd* fd, int refId, int64_t start, int64_t end) {
    // A refId of -1 is stored as -2, which cram_next_record reads as "take every record". start
    // becomes 1-based so it compares with the records' aend, e.g. 0-based 99 becomes 100. The
    // cursor compares only refid and start.
    fd->range = {refId == -1 ? -2 : refId, start + 1, end};
    // A stop at the end of the previous range (a record or container past it, left unread)
    // is not the end of the file: a range that continues from there reads on. A failure
    // (eof not set) stays.
    if (fd->ooc && fd->eof == 1) {
        fd->ooc = 0;
        fd->eof = 0;
    }
    return 0;
}

cram_record* cram_next_record(cram_fd* fd) {
    for (;;) {
        if (cram_slice* s = currentSlice(fd)) {
            cram_container* c = fd->ctr;
            std::vector<cram_record>& recs = s->recs.crecs;
            while (c->curr_rec < int(recs.size())) {
                cram_record* cr = &recs[size_t(c->curr_rec)];
                const cram_range& r = fd->range;
                // Taken when no range is set, or when the record lies on the range's reference and
                // ends at or after its start. curr_rec moves past it first, so the next call
                // resumes after it.
                if (r.refid == -2 || (cr->ref_id == r.refid && cr->aend >= r.start)) {
                    ++c->curr_rec;
                    return cr;
                }
                // Records before the range are skipped: on an earlier reference, mapped while the
                // range names a negative reference, or ending before start. Anything else lies
                // past the range.
                const bool skip = (cr->ref_id >= 0 && r.refid >= 0 && cr->ref_id < r.refid) ||
                                  (cr->ref_id >= 0 && r.refid < 0) ||
                                  (cr->ref_id == r.refid && cr->aend < r.start);
                if (!skip) {
                    // curr_rec is not advanced, so this record is the first one seen by a
                    // following range that continues from here (see cram_set_decode_range).
                    fd->eof = 1;
                    fd->ooc = 1;
                    return nullptr;
                }
                cram_update_stat(fd, CRAM_STAT_SKIPPED, 1);
                ++c->curr_rec;
            }
        }
        // Once stopped, the cursor enters no further slices or containers until the range is set
        // again.
        if (fd->ooc) return nullptr;
        cram_container* c = fd->ctr;
        // More slices remain in this container: enter the next one and go back to handing out its
        // records.
        if (c && c->curr_slice < int(c->landmarks.size())) {
            if (cram_enter_slice(fd, c, c->curr_slice) < 0) {
                fd->ooc = 1;
                return nullptr;
            }
            continue;
        }
        if (c) {
            // The finished container is kept rather than freed, and the one kept before it is
            // freed, so at most one spent container is held.
            if (fd->ctr_kept && fd->ctr_kept != c) cram_free_container(fd->ctr_kept);
            fd->ctr_kept = c;
            fd->ctr = nullptr;
            // The next container starts where this one ends, not where its last slice did.
            if (cram_seek(fd, c->position + c->offset + c->length, SEEK_SET) < 0) {
                fd->ooc = 1;
                return nullptr;
            }
        }
        int failed = 0;
        c = cram_next_container_in_range(fd, &failed);
        if (!c) {
            fd->ooc = 1;
            // A null container without the failed flag is the normal end of data, so only then is
            // eof set.
            if (!failed) fd->eof = 1;
            return nullptr;
        }
        c->curr_slice = 0;
        c->curr_rec = 0;
        if (c->landmarks.empty()) {
            cram_fail(fd, CRAM_ERR_IO, "CRAM file %s: container at offset %lld: records but no slices",
                      fd->path.c_str(), static_cast<long long>(c->position));
            cram_free_container(c);
            fd->ooc = 1;
            return nullptr;
        }
        if (cram_enter_slice(fd, c, 0) < 0) {
            // If entering the slice made c the descriptor's current container, the descriptor owns
            // it and it is not freed here.
            if (fd->ctr != c) cram_free_container(c);
            fd->ooc = 1;
            return nullptr;
        }
    }
}

int cram_read_bam_record(cram_fd* fd, BamRecord* b) {
    cram_record* cr = cram_next_record(fd);
    if (!cr) return -1;
    cram_slice* s = fd->ctr->slices[0];
    cram_slice_records& R = s->recs;
    // The record's position within its slice, used for the generated name and for error messages.
    const int64_t index = cr - R.crecs.data();

    char generated[kMaxName + 1];
    const char* name;
    size_t nameLen;
    if (cr->name_len > 0) {
        name = reinterpret_cast<const char*>(R.names->data) + cr->name;
        nameLen = size_t(cr->name_len);
    } else {
        // Unnamed records get prefix:number, where number is the record's 1-based position in the
        // file. A record whose mate came earlier in the slice takes the mate's number, so both
        // share a name, e.g. record_counter 1000 and mate_line 3 give prefix:1004.
        const int64_t line = cr->mate_line >= 0 && cr->mate_line < index ? cr->mate_line : index;
        char digits[24];
        const size_t nDigits = size_t(append_decimal(digits, uint64_t(s->hdr->record_counter + line + 1)) - digits);
        // A long prefix is shortened so the name keeps its ":" and number within BAM's limit.
        const size_t prefixLen = std::min(fd->prefix.size(), kMaxName - 1 - nDigits);
        memcpy(generated, fd->prefix.data(), prefixLen);
        generated[prefixLen] = ':';
        memcpy(generated + prefixLen + 1, digits, nDigits);
        nameLen = prefixLen + 1 + nDigits;
        name = generated;
    }
    const sam_hdr* h = fd->header;
    // -1 means no read group; any other value must index the header's read groups.
    if (cr->rg < -1 || cr->rg >= int32_t(h->rg.size())) {
        cram_fail(fd, CRAM_ERR_IO, "CRAM file %s: container at offset %lld: read group %d out of range",
                  fd->path.c_str(), static_cast<long long>(fd->ctr->position), cr->rg);
        return -1;
    }
    const std::string* rgName = cr->rg >= 0 ? &h->rg[size_t(cr->rg)].name : nullptr;
    // The read group is appended as an RG:Z tag: the two name bytes, the type byte, the name and
    // its NUL, hence size + 4.
    const int extra = cr->aux_size + (rgName ? int(rgName->size()) + 4 : 0);
    // Zero-length reads pass null bases and qualities.
    const char* bases = cr->len > 0 ? &R.seqs[size_t(cr->seq)] : nullptr;
    const uint8_t* quals = cr->len > 0 ? reinterpret_cast<const uint8_t*>(&R.quals[size_t(cr->qual)]) : nullptr;
    if (cram_make_bam_record(b, extra, name, int(nameLen), uint32_t(cr->flags), cr->ref_id, cr->apos,
                             cr->aend, cr->mqual, cr->ncigar,
                             cr->ncigar ? &R.cigar[size_t(cr->cigar)] : nullptr, cr->mate_ref_id,
                             cr->mate_pos, cr->tlen, cr->len, bases, quals) < 0) {
        cram_fail(fd, CRAM_ERR_IO, "CRAM file %s: container at offset %lld: record %lld cannot be stored as BAM",
                  fd->path.c_str(), static_cast<long long>(fd->ctr->position),
                  static_cast<long long>(s->hdr->record_counter + index + 1));
        return -1;
    }
    uint8_t* aux = bam_aux(b);
    // A slice whose records carry no tags may have no tag buffer at all.
    if (cr->aux_size > 0) memcpy(aux, R.aux->data + cr->aux, size_t(cr->aux_size));
    // The tag goes right after the copied tags, inside the extra bytes reserved above.
    if (rgName) {
        uint8_t* p = aux + cr->aux_size;
        p[0] = 'R';
        p[1] = 'G';
        p[2] = 'Z';
        memcpy(p + 3, rgName->c_str(), rgName->size() + 1);
    }
    return extra;
}
