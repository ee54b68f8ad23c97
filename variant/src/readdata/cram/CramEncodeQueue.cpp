// Queueing records for writing: where a slice ends, where a container ends, and when the
// descriptor switches to slices that mix references.
#include <algorithm>
#include <cstring>
#include <new>

#include "base/Logger.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramEncode.h"
#include "readdata/cram/CramEncodeState.h"

namespace {

// The logger is built once, on first use, and shared by every later call.
const Logger& queueLogger() {
    static const Logger logger("cram");
    return logger;
}

// 2 << 20 is 2,097,152 bytes, the smallest chunk allocated; a record larger than this gets a chunk
// of exactly its own size.
constexpr size_t kChunkBytes = size_t(2) << 20;

// The slice and container sizes are clamped to at least 1, so a zero setting still gives a usable
// container. The copied record_counter gives the container the number of its first record. On any
// allocation failure it returns null and frees what was built.
cram_container* newWriteContainer(cram_fd* fd) {
    cram_container* c = cram_new_container(std::max(fd->seqs_per_slice, 1),
                                           std::max(fd->slices_per_container, 1));
    if (!c) return nullptr;
    c->enc = std::shared_ptr<cram_encode_state>(new (std::nothrow) cram_encode_state);
    if (!c->enc) {
        cram_free_container(c);
        return nullptr;
    }
    c->record_counter = fd->record_counter;
    c->multi_seq = 0;
    return c;
}

// This stores the out-of-memory error on fd and returns -1, so callers can write "return
// noMemory(fd)".
int noMemory(cram_fd* fd) {
    cram_fail(fd, CRAM_ERR_NOMEM, "CRAM file %s: out of memory queueing records",
              fd->path.c_str());
    return -1;
}

}  // namespace

// This is a bump allocator. need rounds the header plus data up to a multiple of 8; for example,
// 100 bytes becomes 104. The copy's data sits right after its header in the same chunk, and m_data
// equals data_len. Chunks are only appended and never moved, so earlier copies stay where they are
// until dropRecords. Returns null when a new chunk cannot be allocated.
BamRecord* cram_encode_state::copy(const BamRecord* b) {
    const size_t need = (sizeof(BamRecord) + size_t(b->data_len) + 7) & ~size_t(7);
    // A fresh chunk is taken when there is none yet or the record does not fit. Whatever space is
    // left in the previous chunk is abandoned.
    if (chunks.empty() || chunk_used + need > chunk_size) {
        size_t size = std::max(kChunkBytes, need);
        chunks.emplace_back(new (std::nothrow) uint8_t[size]);
        if (!chunks.back()) {
            chunks.pop_back();
            return nullptr;
        }
        chunk_size = size;
        chunk_used = 0;
    }
    uint8_t* at = chunks.back().get() + chunk_used;
    chunk_used += need;
    BamRecord* r = reinterpret_cast<BamRecord*>(at);
    *r = *b;
    r->data = at + sizeof(BamRecord);
    r->m_data = b->data_len;
    if (b->data_len > 0) memcpy(r->data, b->data, size_t(b->data_len));
    return r;
}

// This frees every copy at once. The pointers in bams point into chunks, so both are emptied
// together, and shrink_to_fit also releases the vector's capacity.
void cram_encode_state::dropRecords() {
    bams.clear();
    bams.shrink_to_fit();
    chunks.clear();
    chunk_used = chunk_size = 0;
}

// The record count curr_rec becomes the slice's end in slice_records. A second call finds
// slice_open false and does nothing.
void cram_close_container_slice(cram_container* c) {
    cram_encode_state* st = c->enc.get();
    if (!st || !st->slice_open) return;
    st->slice_records.push_back(st->curr_rec);
    st->slice_open = false;
    ++c->curr_slice;
}

// fd->ctr is detached first, so fd holds no pending container whatever the outcome, and the
// container is freed on every path. Returns 0 when there is nothing pending or it is empty, -1
// when encoding fails, and otherwise the flush result.
int cram_flush_pending_container(cram_fd* fd) {
    cram_container* c = fd->ctr;
    fd->ctr = nullptr;
    if (!c) return 0;
    cram_close_container_slice(c);
    int rc = 0;
    if (c->enc && !c->enc->bams.empty()) {
        // Encoded here, in order: each container starts from the trials of the last one
        // adopted, so blocks past a trial cycle are compressed once, not by every method.
        const bool full = int64_t(c->enc->bams.size()) >= c->max_rec;
        cram_metrics_to_container(fd, c);
        if (cram_encode_container(fd, c) < 0) {
            cram_fail(fd, CRAM_ERR_IO, "CRAM file %s: %s", fd->path.c_str(),
                      cram_container_error(c).c_str());
            rc = -1;
        } else {
            cram_metrics_adopt(fd, c, full);
            rc = cram_flush_container(fd, c);
        }
    }
    cram_free_container(c);
    return rc;
}

// A new slice starts when no slice is open, the slice holds max_slice_records, or the reference
// changes. A curr_ref of -2 never counts as a change. fd->multi_seq is 1 for mixed slices, -1 to
// decide automatically, and anything else for off.
int cram_put_bam_seq(cram_fd* fd, const BamRecord* b) {
    if (!fd->ctr && !(fd->ctr = newWriteContainer(fd))) return noMemory(fd);
    cram_container* c = fd->ctr;
    cram_encode_state* st = c->enc.get();
    if (!st) {
        cram_fail(fd, CRAM_ERR_USAGE, "CRAM file %s: the pending container is not for writing",
                  fd->path.c_str());
        return -1;
    }
    const int32_t tid = b->tid;
    const int maxRec = c->max_slice_records;
    if (!st->slice_open || st->curr_rec == maxRec || (tid != st->curr_ref && st->curr_ref >= -1)) {
        bool multi = fd->multi_seq == 1;
        // Short runs of several references share slices; an embedded reference covers one
        // reference per slice, so it never mixes them.
        if (fd->multi_seq == -1) {
            // With maxRec 10000 the threshold is 2510. Multi-ref turns on only when both the
            // current slice and a non-zero previous slice are shorter than that, and no reference
            // is embedded.
            const int threshold = maxRec / 4 + 10;
            if (st->curr_rec < threshold && fd->last_slice && fd->last_slice < threshold &&
                !fd->embed_ref) {
                multi = true;
                if (fd->verbose && !c->multi_seq)
                    queueLogger().log(Logger::kInfo, "Multi-ref enabled for this container");
            }
        }
        if (fd->embed_ref) multi = false;
        // r0 - s0 is the number of records since the last slice boundary; for example, curr_rec
        // 300 with slice_rec 0 stores last_slice 300.
        const int r0 = st->curr_rec, s0 = st->slice_rec;
        // In multi-ref mode, an open slice that is not full stays open across a change of
        // reference.
        if (!st->slice_open || st->curr_rec == maxRec || fd->multi_seq != 1 || fd->embed_ref) {
            // A curr_ref of -2 takes this record's reference, so the test below sees no change of
            // reference.
            if (st->curr_ref == -2) st->curr_ref = tid;
            cram_close_container_slice(c);
            // The container is flushed when curr_slice reaches max_slice, or when the reference
            // changes and the container is not multi-ref.
            if (c->curr_slice == c->max_slice || (tid != st->curr_ref && !c->multi_seq)) {
                if (fd->verbose)
                    queueLogger().log(Logger::kInfo, "Flush container %d/%d..%d", c->ref_seq_id,
                                      c->ref_seq_start, c->ref_seq_start + c->ref_seq_span);
                int (*flush)(cram_fd*) =
                    fd->flush_container ? fd->flush_container : cram_flush_pending_container;
                // On failure, whatever container the flush left in fd->ctr is freed; the default
                // flush has already set it to null.
                if (flush(fd) < 0) {
                    cram_free_container(fd->ctr);
                    fd->ctr = nullptr;
                    return -1;
                }
                // After the default flush fd->ctr is null, so a new container is made here. Its
                // curr_ref starts at this record's reference.
                if (!fd->ctr && !(fd->ctr = newWriteContainer(fd))) return noMemory(fd);
                c = fd->ctr;
                st = c->enc.get();
                st->curr_ref = tid;
            }
            st->slice_open = true;
            st->curr_rec = 0;
        }
        if (multi) {
            fd->multi_seq = 1;
            c->multi_seq = 1;
        }
        fd->last_slice = r0 - s0;
        st->slice_rec = st->curr_rec;
        st->curr_ref = tid;
    }
    // If push_back throws, the copy's bytes stay in the chunk until dropRecords.
    BamRecord* copy = st->copy(b);
    if (!copy) return noMemory(fd);
    try {
        st->bams.push_back(copy);
    } catch (const std::bad_alloc&) {
        return noMemory(fd);
    }
    ++st->curr_rec;
    // record_counter runs across containers and seeds each new container's record_counter.
    ++fd->record_counter;
    return 0;
}
