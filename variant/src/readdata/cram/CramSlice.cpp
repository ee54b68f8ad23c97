// Slice headers and reading a slice's blocks.
#include "readdata/cram/CramSlice.h"

#include <cstring>
#include <new>

#include "readdata/cram/CramIntCoding.h"

namespace {

// Records a CRAM_ERR_IO failure that names the block's file offset, frees the partly filled header
// and returns null, so every parse error can end with a single `return failHeader(...)`.
cram_slice_header* failHeader(cram_fd* fd, const cram_block* b, cram_slice_header* h,
                              const char* what) {
    cram_fail(fd, CRAM_ERR_IO, "CRAM file %s: slice header at offset %lld: %s", fd->path.c_str(),
              static_cast<long long>(b->offset), what);
    delete h;
    return nullptr;
}

}  // namespace

cram_slice::~cram_slice() {
    delete hdr;
    cram_free_block(hdr_block);
    for (cram_block* b : blocks) cram_free_block(b);
}

cram_slice* cram_new_slice() { return new (std::nothrow) cram_slice; }
void cram_free_slice(cram_slice* s) { delete s; }
void cram_free_slice_header(cram_slice_header* h) { delete h; }

// Fields are read in this order: for mapped slices the reference id, start and span; then the
// record count; then the record counter (ITF8 in major version 2, LTF8 from version 3, absent
// otherwise so it stays 0); then the block count, the content id count and the ids; then the
// embedded reference id for mapped slices; then the MD5 from version 2 on.
cram_slice_header* cram_parse_slice_header(cram_fd* fd, cram_block* b) {
    if (b->content_type != CRAM_MAPPED_SLICE && b->content_type != CRAM_UNMAPPED_SLICE) {
        cram_fail(fd, CRAM_ERR_IO, "CRAM file %s: block at offset %lld: Unexpected block of type %s",
                  fd->path.c_str(), static_cast<long long>(b->offset),
                  cram_content_type_name(b->content_type));
        return nullptr;
    }
    if (b->method != CRAM_RAW && cram_uncompress_block(b, fd) < 0) return nullptr;
    cram_slice_header* h = new (std::nothrow) cram_slice_header;
    if (!h) {
        cram_fail(fd, CRAM_ERR_NOMEM, "CRAM file %s: out of memory", fd->path.c_str());
        return nullptr;
    }
    const uint8_t* p = b->data;
    const uint8_t* end = b->data + b->uncomp_size;
    bool ok = true;
    // After one read fails, `ok` stays false and later calls do nothing, so several fields can be
    // read and checked with one test afterwards.
    auto itf8 = [&](int32_t* v) {
        int used = ok ? itf8_get(p, end, v) : -1;
        ok = used > 0;
        if (ok) p += used;
    };
    int major = cram_major_version(fd);
    h->content_type = b->content_type;
    if (h->content_type == CRAM_MAPPED_SLICE) {
        itf8(&h->ref_seq_id);
        itf8(&h->ref_seq_start);
        itf8(&h->ref_seq_span);
    }
    itf8(&h->num_records);
    if (major == 2) {
        int32_t counter = 0;
        itf8(&counter);
        h->record_counter = counter;
    } else if (major >= 3 && ok) {
        int used = ltf8_get(p, end, &h->record_counter);
        ok = used > 0;
        if (ok) p += used;
    }
    itf8(&h->num_blocks);
    int32_t ids = 0;
    itf8(&ids);
    if (!ok) return failHeader(fd, b, h, "fields run past the end of the block");
    // Each content id takes at least one byte.
    if (h->num_blocks < 0 || ids < 0 || ids > end - p)
        return failHeader(fd, b, h, "more content ids than bytes");
    // This resize is safe from huge counts because `ids` was bounded by the bytes left. For
    // example, a count of 1000000 in a 20-byte block fails above instead of allocating.
    h->block_content_ids.resize(size_t(ids));
    for (int32_t& id : h->block_content_ids) itf8(&id);
    if (h->content_type == CRAM_MAPPED_SLICE) itf8(&h->ref_base_id);
    if (!ok) return failHeader(fd, b, h, "fields run past the end of the block");
    if (major >= 2) {
        if (end - p < 16) return failHeader(fd, b, h, "MD5 runs past the end of the block");
        memcpy(h->md5, p, 16);
    }
    return h;
}

cram_slice* cram_read_slice(cram_fd* fd, int64_t limit) {
    int64_t start = ioh_tell(fd->fp);
    cram_block* hb = cram_read_block(fd, limit);
    if (!hb) return nullptr;
    cram_slice* s = cram_new_slice();
    if (!s) {
        cram_free_block(hb);
        cram_fail(fd, CRAM_ERR_NOMEM, "CRAM file %s: out of memory", fd->path.c_str());
        return nullptr;
    }
    s->hdr_block = hb;
    // The size is measured by file position, so it includes the header block's framing as well as
    // its data.
    s->hdr_size = ioh_tell(fd->fp) - start;
    s->hdr = cram_parse_slice_header(fd, hb);
    if (!s->hdr) {
        delete s;
        return nullptr;
    }
    // Each block takes bytes of the container: more blocks than bytes left is a lie.
    int64_t left = limit < 0 ? -1 : limit - s->hdr_size;
    if (left >= 0 && s->hdr->num_blocks > left) {
        cram_fail(fd, CRAM_ERR_IO,
                  "CRAM file %s: slice at offset %lld: more blocks than the container holds",
                  fd->path.c_str(), static_cast<long long>(start));
        delete s;
        return nullptr;
    }
    s->blocks.reserve(size_t(s->hdr->num_blocks));
    bool small = true;
    for (int32_t i = 0; i < s->hdr->num_blocks; ++i) {
        int64_t before = ioh_tell(fd->fp);
        // Each block is limited to what the container still holds after the blocks read so far.
        cram_block* b = cram_read_block(fd, left < 0 ? -1 : left - s->body_size);
        if (!b) {
            delete s;
            return nullptr;
        }
        s->blocks.push_back(b);
        s->body_size += ioh_tell(fd->fp) - before;
        if (b->content_type == CRAM_EXTERNAL && (b->content_id < 0 || b->content_id >= 1024))
            small = false;
    }
    // The table has one entry per id 0..1023. When two external blocks share an id, the first in
    // file order is kept.
    if (small) {
        s->block_by_id.assign(1024, nullptr);
        for (cram_block* b : s->blocks)
            if (b->content_type == CRAM_EXTERNAL && !s->block_by_id[size_t(b->content_id)])
                s->block_by_id[size_t(b->content_id)] = b;
    }
    return s;
}

// Stops at the first block that does not decompress and leaves the later blocks as they are.
int cram_prepare_slice_blocks(cram_fd* fd, cram_slice* s) {
    for (cram_block* b : s->blocks)
        if (cram_uncompress_block(b, fd) < 0) return -1;
    return 0;
}
