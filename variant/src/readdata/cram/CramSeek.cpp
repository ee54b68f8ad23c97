/*
 * Positions a CRAM reader on the containers and slices it should read. Containers outside
 * fd->range are skipped, helped by a per-handle cache of container extents keyed by file offset,
 * so later passes step over them without reading their headers. cram_enter_slice reads and decodes
 * one slice of a container and makes that container fd->ctr. cram_seek_to_slice moves to a
 * container offset and slice, first reusing fd->ctr or the container set aside in fd->ctr_kept
 * when one of them already holds that slice decoded. Seeks clear fd->ooc, and callers set ooc and
 * eof when nothing is left in range.
 */
#include "readdata/cram/CramSeek.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "base/Logger.h"
#include "readdata/cram/CramCompressionHeader.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramSlice.h"
#include "readdata/cram/CramSliceDecode.h"
#include "readdata/io/IOHandle.h"

namespace {

const Logger kLog("CRAM");

enum Overlap { BEFORE, OVERLAPS, AFTER };

Overlap compareWithRange(const cram_range& r, int32_t id, int64_t start, int64_t end) {
    // Reference id -2 on either side overlaps everything. With both ids mapped, ids compare first,
    // then the inclusive coordinates. Example: for range {1, 100, 200}, data of id 1 ending at 99
    // is BEFORE, data of id 1 starting at 201 is AFTER, and data of id 0 is BEFORE.
    if (r.refid == -2 || id == -2) return OVERLAPS;
    if (id >= 0 && r.refid >= 0) {
        if (id < r.refid || (id == r.refid && end < r.start)) return BEFORE;
        if (id > r.refid || (id == r.refid && r.end < start)) return AFTER;
        return OVERLAPS;
    }
    if (id >= 0) return BEFORE;  // unmapped data follow all mapped data
    if (r.refid >= 0) return AFTER;
    return OVERLAPS;
}

int failAt(cram_fd* fd, int64_t at, const char* what) {
    cram_fail(fd, CRAM_ERR_IO, "CRAM file %s: container at offset %lld: %s", fd->path.c_str(),
              static_cast<long long>(at), what);
    return -1;
}

// Moves to the container after one that starts at `at` and takes `total` bytes; a step that
// does not move forward, or leaves the file, is corrupt data rather than a reason to loop.
bool stepPast(cram_fd* fd, int64_t at, int64_t total) {
    const int64_t next = at + total;
    const int64_t fileLength = fd->fp->length();
    // Example: a container at 1000 with total 0 would seek back to itself, and with a file length
    // of 1500, total 600 also fails. When the length is unknown (negative), only total is checked.
    if (total <= 0 || (fileLength >= 0 && next > fileLength)) {
        failAt(fd, at, "container runs past the end of the file");
        return false;
    }
    if (cram_seek(fd, next, SEEK_SET) < 0) return false;
    return true;
}

}  // namespace

void cram_container_cache_add(cram_fd* fd, int64_t position, const cram_container_extent& e) {
    if (!fd->ctr_cache) fd->ctr_cache = std::make_shared<cram_container_cache>();
    auto& entries = fd->ctr_cache->entries;
    // When the cache is full and the offset is new, every entry below the midpoint of the lowest
    // and highest cached offsets is dropped. Example: offsets 0 to 1000 lose those below 500.
    // Replacing an existing entry never evicts.
    if (entries.size() >= kCramContainerCacheMax && !entries.count(position)) {
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (const auto& kv : entries) {
            lo = std::min(lo, kv.first);
            hi = std::max(hi, kv.first);
        }
        const int64_t mid = lo + (hi - lo) / 2;
        for (auto it = entries.begin(); it != entries.end();)
            it = it->first < mid ? entries.erase(it) : std::next(it);
    }
    entries[position] = e;
}

int cram_seek(cram_fd* fd, int64_t offset, int whence) {
    fd->ooc = 0;
    // When the handle cannot seek, absolute and backward seeks fail, and a forward relative seek
    // is done by reading and discarding. Example: 150000 bytes are read as 65536, 65536 and 18928.
    if (ioh_seek(fd->fp, offset, whence) == 0) return 0;
    if (whence != SEEK_CUR || offset < 0) {
        cram_fail(fd, CRAM_ERR_IO, "CRAM file %s: cannot seek to offset %lld", fd->path.c_str(),
                  static_cast<long long>(offset));
        return -1;
    }
    char buf[65536];
    while (offset > 0) {
        const int64_t step = std::min<int64_t>(offset, sizeof buf);
        if (ioh_read(buf, 1, size_t(step), fd->fp) != step) {
            cram_fail(fd, CRAM_ERR_IO, "CRAM file %s: truncated file while skipping forward",
                      fd->path.c_str());
            return -1;
        }
        offset -= step;
    }
    return 0;
}

cram_container* cram_next_container_in_range(cram_fd* fd, int* failed) {
    *failed = 0;
    for (;;) {
        const int64_t at = ioh_tell(fd->fp);
        // With range refid -2 every container overlaps, so the cache is not consulted. A cached
        // extent after the range ends the search without moving. One before it, or a container
        // with an empty body, is stepped over unread.
        if (fd->ctr_cache && fd->range.refid != -2) {
            auto it = fd->ctr_cache->entries.find(at);
            if (it != fd->ctr_cache->entries.end()) {
                const cram_container_extent& e = it->second;
                Overlap o = compareWithRange(fd->range, e.ref_id, e.start, e.end);
                if (o == AFTER) return nullptr;
                if (e.length == 0 || o == BEFORE) {
                    if (!stepPast(fd, at, e.total)) {
                        *failed = 1;
                        return nullptr;
                    }
                    continue;
                }
            }
        }
        cram_container* c = cram_read_container(fd);
        if (!c) {
            // A null container without fd->err is the end of the data. For versions 0x201 and up,
            // fd->eof == 2 is reported as a truncated file instead.
            if (fd->err) {
                *failed = 1;
            } else if (fd->eof == 2 && fd->version >= 0x201) {
                failAt(fd, at, "truncated file (no end-of-file container)");
                *failed = 1;
            }
            return nullptr;
        }
        // The body starts at position + offset, as cram_enter_slice uses, so offset plus length
        // spans the whole container.
        const int64_t total = int64_t(c->offset) + c->length;
        // Containers of reference id -2 are not cached. The end is stored inclusive, start + span
        // - 1, to match compareWithRange.
        if (c->ref_seq_id != -2)
            cram_container_cache_add(fd, at,
                                     {c->ref_seq_id, c->ref_seq_start,
                                      int64_t(c->ref_seq_start) + c->ref_seq_span - 1, total,
                                      c->length});
        Overlap o = compareWithRange(fd->range, c->ref_seq_id, c->ref_seq_start,
                                     int64_t(c->ref_seq_start) + c->ref_seq_span - 1);
        if (o == AFTER) {
            cram_free_container(c);
            // Seeking back to the container's start leaves the file where the next read finds this
            // container again.
            if (cram_seek(fd, at, SEEK_SET) < 0) *failed = 1;
            return nullptr;
        }
        // Containers with an empty body or no records are stepped over like those before the
        // range.
        if (o == BEFORE || c->length == 0 || c->num_records == 0) {
            cram_free_container(c);
            if (!stepPast(fd, at, total)) {
                *failed = 1;
                return nullptr;
            }
            continue;
        }
        // Only a container that is returned gets its compression header read.
        if (cram_read_compression_header(fd, c) < 0) {
            cram_free_container(c);
            *failed = 1;
            return nullptr;
        }
        return c;
    }
}

int cram_enter_slice(cram_fd* fd, cram_container* c, int n) {
    // A slice runs from its landmark to the next landmark, or to the container's end, both
    // relative to the body. Example: with landmarks {0, 5000, 9000} and length 12000, slice 1
    // spans body+5000 to body+9000. A requested slice 7 is clamped with a warning to slice 2,
    // which ends at body+12000.
    if (c->landmarks.empty()) return failAt(fd, c->position, "container with records but no slices");
    if (n >= int(c->landmarks.size())) {
        kLog.log(Logger::kWarn,
                 "CRAM file %s: Cram seek to container (@%lld) slice %d, beyond the number of "
                 "slices %zu. Seek to slice %zu instead.",
                 fd->path.c_str(), static_cast<long long>(c->position), n, c->landmarks.size(),
                 c->landmarks.size() - 1);
        n = int(c->landmarks.size()) - 1;
    }
    const int64_t body = c->position + c->offset;
    const int64_t from = body + c->landmarks[size_t(n)];
    const int64_t to = size_t(n) + 1 < c->landmarks.size() ? body + c->landmarks[size_t(n) + 1]
                                                          : body + c->length;
    if (cram_seek(fd, from, SEEK_SET) < 0) return -1;
    cram_slice* s = cram_read_slice(fd, to - from);
    // The record buffers of the slices being replaced move into the new slice before the old
    // slices are freed.
    for (cram_slice* old : c->slices) {
        if (s) s->recs.adoptBuffers(old->recs);
        cram_free_slice(old);
    }
    // A new container takes the buffers of the one set aside, which is then read afresh if
    // it is ever entered again.
    if (s && c->slices.empty() && fd->ctr_kept && fd->ctr_kept != c && !fd->ctr_kept->slices.empty())
        s->recs.adoptBuffers(fd->ctr_kept->slices[0]->recs);
    c->slices.clear();
    if (!s) return -1;
    c->slices.push_back(s);
    // curr_slice is the entered index plus one, which cram_seek_to_slice compares against. fd->ctr
    // is set before decoding, so after a decode failure it still points at c.
    c->curr_slice = n + 1;
    c->curr_rec = 0;
    fd->ctr = c;
    if (cram_decode_slice(fd, c, s, fd->header) < 0) return -1;
    return 0;
}

int cram_seek_to_slice(cram_fd* fd, int64_t position, int slice, int flags) {
    // With flag bit 1, the slice is a byte offset within the container that must equal one of its
    // landmarks, and it is replaced by that landmark's index. Otherwise it is an index and must
    // not be negative.
    auto toSliceNumber = [&](cram_container* c, int* n) -> bool {
        if (!(flags & 1)) return *n >= 0;
        auto it = std::find(c->landmarks.begin(), c->landmarks.end(), *n);
        if (it == c->landmarks.end()) {
            cram_fail(fd, CRAM_ERR_IO,
                      "CRAM file %s: slice offset within container does not match to numbers in "
                      "landmarks: container offset %lld, slice offset %d",
                      fd->path.c_str(), static_cast<long long>(position), *n);
            return false;
        }
        *n = int(it - c->landmarks.begin());
        return true;
    };
    auto rewind = [&](cram_container* c) {
        cram_update_stat(fd, CRAM_STAT_REWIND_SLICES, 1);
        c->curr_rec = 0;
        fd->ctr = c;
        fd->ooc = 0;
        fd->eof = 0;
    };
    auto recordsLeft = [](cram_container* c) -> int64_t {
        if (c->slices.empty() || !c->slices[0]->recs.decoded) return 0;
        return int64_t(c->slices[0]->recs.crecs.size()) - c->curr_rec;
    };
    // The current container, or the one set aside, already holds the slice.
    for (cram_container* c : {fd->ctr, fd->ctr_kept}) {
        if (!c || c->position != position) continue;
        int n = slice;
        if (!toSliceNumber(c, &n)) return -1;
        // A container already entered at this slice and decoded is rewound without I/O. If it was
        // the one set aside, the current container takes its place there, or none does.
        if (c->curr_slice == n + 1 && !c->slices.empty() && c->slices[0]->recs.decoded) {
            if (c == fd->ctr_kept) fd->ctr_kept = fd->ctr != c ? fd->ctr : nullptr;
            rewind(c);
            return 0;
        }
    }
    if (fd->ctr) {
        // Records not yet delivered are counted as dropped. The current container is set aside,
        // freeing the one kept before, so its buffers can go to the next slice.
        cram_update_stat(fd, CRAM_STAT_DROPPED, recordsLeft(fd->ctr));
        if (fd->ctr_kept && fd->ctr_kept != fd->ctr) cram_free_container(fd->ctr_kept);
        fd->ctr_kept = fd->ctr;
        fd->ctr = nullptr;
    }
    fd->ooc = 0;
    if (cram_seek(fd, position, SEEK_SET) < 0) return -1;
    int failed = 0;
    cram_container* c = cram_next_container_in_range(fd, &failed);
    // With nothing in range and no failure, the end of data is reported as success with ooc and
    // eof set.
    if (!c) {
        if (failed) return -1;
        fd->ooc = 1;
        fd->eof = 1;
        return 0;
    }
    // When the container at position was skipped as out of range or empty, reading starts at slice
    // 0 of the next one found.
    int n = c->position == position ? slice : 0;
    if (c->position == position && !toSliceNumber(c, &n)) {
        cram_free_container(c);
        return -1;
    }
    if (cram_enter_slice(fd, c, n) < 0) {
        // cram_enter_slice may already have made c the current container, so that link is cleared
        // before c is freed.
        if (fd->ctr == c) fd->ctr = nullptr;
        cram_free_container(c);
        fd->ooc = 1;
        return -1;
    }
    fd->eof = 0;
    return 0;
}

int cram_rewind_slice_at(cram_fd* fd, int refId, int64_t position) {
    cram_container* c = fd->ctr;
    if (!c || c->slices.empty()) return 0;
    // The range is set to the rest of refId from position whenever a container with slices exists,
    // even when 0 is returned. A rewind needs the first slice to cover position, with start + span
    // exclusive. Example: for start 1000 and span 500, position 1499 rewinds but 1500 does not.
    fd->range = {refId, position, INT32_MAX};
    const cram_slice_header* h = c->slices[0]->hdr;
    if (h->ref_seq_id != refId || position < h->ref_seq_start ||
        position >= int64_t(h->ref_seq_start) + h->ref_seq_span)
        return 0;
    cram_update_stat(fd, CRAM_STAT_REWIND_SLICES, 1);
    c->curr_rec = 0;
    fd->ooc = 0;
    return 1;
}
