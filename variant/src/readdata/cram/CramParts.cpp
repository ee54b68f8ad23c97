/*
 * Keeps container bodies in a part file and splices them into the final output.
 * cram_write_container_body writes the compression header and slice blocks to the part, frees them
 * and keeps their on-disk sizes. cram_copy_container later replays the same order: it writes the
 * container header anew and copies the stored bodies byte for byte, using those sizes.
 * cram_slice_runs reads the encode state's queued records, and cram_write_container_body calls
 * dropRecords on that state, so the runs must be taken before the body is written.
 */
#include "readdata/cram/CramParts.h"

#include <cerrno>
#include <cstring>

#include "readdata/bam/BamCigar.h"
#include "readdata/cram/CramBlock.h"
#include "readdata/cram/CramCompressionHeader.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramEncode.h"
#include "readdata/cram/CramEncodeState.h"
#include "readdata/cram/CramSlice.h"
#include "readdata/io/ioh.h"

namespace {

constexpr size_t kPiece = 16384;

int writeFailed(cram_fd* fd, const char* what) {
    // errno is cleared by the callers first, so EIO stands in when the failing call left no errno.
    fd->err_no = errno ? errno : EIO;
    cram_fail(fd, CRAM_ERR_IO, "CRAM file %s: cannot write %s: %s", fd->path.c_str(), what,
              strerror(fd->err_no));
    return -1;
}

int copyBytes(cram_fd* out, IOHandle* part, int64_t count) {
    char piece[kPiece];
    // The part must already stand at the first byte to copy; a read of zero bytes before count is
    // reached fails with the shortfall, and a short write counts as a write failure.
    for (int64_t left = count; left > 0;) {
        const size_t n = size_t(std::min<int64_t>(left, int64_t(kPiece)));
        errno = 0;
        const int64_t got = ioh_read(piece, 1, n, part);
        if (got <= 0) {
            out->err_no = errno ? errno : EIO;
            cram_fail(out, CRAM_ERR_IO, "CRAM file %s: part file ends %lld bytes early",
                      out->path.c_str(), static_cast<long long>(left));
            return -1;
        }
        if (ioh_write(piece, 1, size_t(got), out->fp) != got) return writeFailed(out, "a container");
        left -= got;
    }
    return 0;
}

}  // namespace

std::vector<std::vector<CraiEntry>> cram_slice_runs(const cram_container* c) {
    std::vector<std::vector<CraiEntry>> runs;
    const cram_encode_state* st = c->enc.get();
    if (!st) return runs;
    size_t next = 0;
    for (int count : st->slice_records) {
        std::vector<CraiEntry>& slice = runs.emplace_back();
        int64_t start = 0, end = 0;
        // Counts that run past the queued records are clipped to what is queued.
        for (size_t i = next; i < next + size_t(count) && i < st->bams.size(); ++i) {
            const BamRecord* b = st->bams[i];
            // 1-based, inclusive, as a reader decodes them.
            const int64_t apos = int64_t(b->pos) + 1;
            const int64_t aend = (b->flag & 4) ? apos : bam_end_pos(b);
            // Only the newest entry is compared, so records of reference 0, then 1, then 0 again
            // give three entries. For example, apos 100 ending 150, then apos 120 ending 200 on
            // one reference, make one entry starting at 99 (0-based) with span 200 - 100 + 1 =
            // 101.
            if (!slice.empty() && slice.back().refId == b->tid) {
                end = std::max(end, aend);
                slice.back().span = int32_t(end - start + 1);
                continue;
            }
            start = apos;
            end = aend;
            // The slice field is provisional: cram_container_entries overwrites it with the
            // slice's index.
            slice.push_back({b->tid, int32_t(apos - 1), int32_t(aend - apos + 1), int32_t(runs.size() - 1),
                             0, 0, 0});
        }
        next += size_t(count);
    }
    return runs;
}

void cram_container_entries(const cram_fd* fd, const cram_container* c, int64_t position,
                            const std::vector<std::vector<CraiEntry>>& runs,
                            std::vector<CraiEntry>& out) {
    for (size_t i = 0; i < c->slices.size(); ++i) {
        const cram_slice* s = c->slices[i];
        // A slice with no landmark gets offset 0.
        const int32_t offset = i < c->landmarks.size() ? c->landmarks[i] : 0;
        const int32_t size = int32_t(s->hdr_size + s->body_size);
        // A reference id of -2 marks a slice of several references; such a slice without runs adds
        // no entry.
        if (s->hdr->ref_seq_id == -2) {
            if (i >= runs.size()) continue;
            for (CraiEntry e : runs[i]) {
                e.slice = int32_t(i);
                e.container = position;
                e.sliceOffset = offset;
                e.sliceSize = size;
                out.push_back(e);
            }
            continue;
        }
        // The header's start is turned 0-based to match the runs.
        out.push_back({s->hdr->ref_seq_id, s->hdr->ref_seq_start - 1, s->hdr->ref_seq_span,
                       int32_t(i), position, offset, size});
    }
}

int cram_write_container_body(cram_fd* fd, cram_container* c) {
    errno = 0;
    if (c->comp_hdr_block) {
        if (cram_write_block(fd, c->comp_hdr_block) < 0) return writeFailed(fd, "a part");
        // The size is taken before the block is freed, because cram_copy_container later copies
        // exactly this many bytes from the part when no block is left in memory.
        c->comp_hdr_size = cram_block_size_on_disk(fd, c->comp_hdr_block);
        cram_free_block(c->comp_hdr_block);
        c->comp_hdr_block = nullptr;
    }
    for (cram_slice* s : c->slices) {
        int64_t written = 0;
        for (cram_block*& b : s->blocks) {
            if (cram_write_block(fd, b) < 0) return writeFailed(fd, "a part");
            written += cram_block_size_on_disk(fd, b);
            cram_free_block(b);
            b = nullptr;
        }
        s->blocks.clear();
        s->block_by_id.clear();
        // body_size is the sum of the slice's blocks as written, which cram_copy_container copies
        // back.
        s->body_size = written;
    }
    if (c->enc) c->enc->dropRecords();
    if (ioh_flush(fd->fp) != 0) return writeFailed(fd, "a part");
    return 0;
}

int cram_copy_container(cram_fd* out, cram_container* c, IOHandle* part) {
    errno = 0;
    if (cram_write_container(out, c) < 0) return -1;
    // A compression header block still held in memory is written from it; otherwise its bytes come
    // from the part, which must hold them in front of the slice bodies.
    if (c->comp_hdr_block) {
        if (cram_write_block(out, c->comp_hdr_block) < 0) return writeFailed(out, "a container");
    } else if (copyBytes(out, part, c->comp_hdr_size) < 0) {
        return -1;
    }
    for (cram_slice* s : c->slices) {
        if (cram_write_block(out, s->hdr_block) < 0) return writeFailed(out, "a container");
        if (copyBytes(out, part, s->body_size) < 0) return -1;
    }
    return ioh_flush(out->fp) == 0 ? 0 : writeFailed(out, "a container");
}

int cram_append_part_container(cram_fd* out, cram_container* c, int64_t partOffset,
                               IOHandle* part) {
    if (cram_renumber_container(out, c) < 0) return -1;
    // A negative offset skips the seek and copies from wherever the part stands.
    if (partOffset >= 0 && ioh_seek(part, partOffset, SEEK_SET) != 0) {
        out->err_no = errno ? errno : EIO;
        cram_fail(out, CRAM_ERR_IO, "CRAM file %s: cannot seek a part file to %lld",
                  out->path.c_str(), static_cast<long long>(partOffset));
        return -1;
    }
    return cram_copy_container(out, c, part);
}
