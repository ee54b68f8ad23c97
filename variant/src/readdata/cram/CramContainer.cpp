// Container headers: read with every count bounded by the container's length, written in
// one buffer sized for the widest coding of every field.
#include "readdata/cram/CramContainer.h"

#include <cerrno>
#include <new>

#include "readdata/cram/CramCompress.h"
#include "readdata/cram/CramCompressionHeader.h"
#include "readdata/cram/CramIntCoding.h"
#include "readdata/cram/CramSlice.h"
#include "readdata/cram/CramStats.h"

const uint8_t kCramEof3[38] = {0x0F, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xE0,
                               0x45, 0x4F, 0x46, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05,
                               0xBD, 0xD9, 0x4F, 0x00, 0x01, 0x00, 0x06, 0x06, 0x01, 0x00,
                               0x01, 0x00, 0x01, 0x00, 0xEE, 0x63, 0x01, 0x4B};
const uint8_t kCramEof2[30] = {0x0B, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xE0,
                               0x45, 0x4F, 0x46, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                               0x01, 0x00, 0x06, 0x06, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00};

namespace {

// Smallest on-disk block: method, content type, three one-byte ITF8 fields.
constexpr int kMinBlockBytes = 5;

// Records a CRAM_ERR_IO failure at the container's file offset, deletes the partly read container
// and returns null, so each check can end with return failAt(...).
cram_container* failAt(cram_fd* fd, cram_container* c, int64_t offset, const char* what) {
    cram_fail(fd, CRAM_ERR_IO, "CRAM file %s: container at offset %lld: %s", fd->path.c_str(),
              static_cast<long long>(offset), what);
    delete c;
    return nullptr;
}

}  // namespace

cram_container::~cram_container() {
    cram_free_compression_header(comp_hdr);
    cram_free_block(comp_hdr_block);
    for (cram_slice* s : slices) cram_free_slice(s);
    for (cram_stats*& s : stats) cram_stats_release(s);
}

void cram_free_container(cram_container* c) { delete c; }

// ref_seq_id starts at -2. max_rec is the product of the two limits, so 10000 records per slice
// and 2 slices allow 20000. If any allocation fails, the container is deleted and its destructor
// runs over whatever was already set.
cram_container* cram_new_container(int recordsPerSlice, int slices) {
    cram_container* c = new (std::nothrow) cram_container;
    if (!c) return nullptr;
    c->ref_seq_id = -2;
    c->max_slice_records = recordsPerSlice;
    c->max_rec = recordsPerSlice * slices;
    c->max_slice = slices;
    c->comp_hdr = new (std::nothrow) cram_compression_header;
    bool ok = c->comp_hdr != nullptr;
    for (cram_stats*& s : c->stats) ok = ok && (s = cram_stats_new()) != nullptr;
    if (!ok) {
        delete c;
        return nullptr;
    }
    c->slices.reserve(size_t(slices > 0 ? slices : 0));
    return c;
}

cram_container* cram_read_container(cram_fd* fd) {
    // Both status fields are reset, so that after a null return they describe only this read.
    fd->err = 0;
    fd->eof = 0;
    int major = cram_major_version(fd);
    cram_container* c = new (std::nothrow) cram_container;
    if (!c) {
        cram_fail(fd, CRAM_ERR_NOMEM, "CRAM file %s: out of memory", fd->path.c_str());
        return nullptr;
    }
    // The start position is kept: the header's byte count and the read limit of the compression
    // header are both measured from it.
    c->position = ioh_tell(fd->fp);
    int64_t at = c->position;
    Crc32Stream crc;
    crc.init();

    // The length field; no byte at all is the end of the file.
    int first = ioh_getc(fd->fp);
    if (first < 0) {
        // An end of file right after an end-of-file container, or in a 2.0 file, sets eof to 1;
        // anywhere else it sets eof to 2.
        fd->eof = fd->version == 0x200 || fd->empty_container ? 1 : 2;
        delete c;
        return nullptr;
    }
    uint8_t lengthBytes[5] = {uint8_t(first)};
    // Major version 1 codes the length as ITF8, whose byte count follows from the leading one bits
    // of the first byte: 0xC5 gives 1 + 1 + 1 = 3 bytes. Later versions always use four bytes.
    int lengthSize = major == 1 ? 1 + (first >= 0x80) + (first >= 0xC0) + (first >= 0xE0) +
                                      (first >= 0xF0)
                                : 4;
    if (lengthSize > 1 && ioh_read(lengthBytes + 1, 1, size_t(lengthSize - 1), fd->fp) !=
                              lengthSize - 1)
        return failAt(fd, c, at, "truncated container header");
    // The CRC runs over every header byte in read order, starting with the length field, and is
    // compared with the stored value at the end.
    crc.update(lengthBytes, size_t(lengthSize));
    if (major == 1) {
        itf8_get(lengthBytes, lengthBytes + lengthSize, &c->length);
    } else {
        // Little-endian: the bytes 0x10 0x27 0x00 0x00 give 0x2710, which is 10000.
        c->length = int32_t(uint32_t(lengthBytes[0]) | uint32_t(lengthBytes[1]) << 8 |
                            uint32_t(lengthBytes[2]) << 16 | uint32_t(lengthBytes[3]) << 24);
    }
    // A four-byte length with its top bit set reads as negative and is rejected here.
    if (c->length < 0) return failAt(fd, c, at, "negative container length");

    bool ok = itf8_read_crc(fd, &c->ref_seq_id, &crc) > 0 &&
              itf8_read_crc(fd, &c->ref_seq_start, &crc) > 0 &&
              itf8_read_crc(fd, &c->ref_seq_span, &crc) > 0 &&
              itf8_read_crc(fd, &c->num_records, &crc) > 0;
    // The record counter is absent in 1.x, ITF8 in 2.x and LTF8 in 3.x. num_bases is present from
    // 2.x on.
    if (ok && major == 2) {
        int32_t counter;
        ok = itf8_read_crc(fd, &counter, &crc) > 0;
        c->record_counter = counter;
    } else if (ok && major >= 3) {
        ok = ltf8_read_crc(fd, &c->record_counter, &crc) > 0;
    }
    if (ok && major >= 2) ok = ltf8_read_crc(fd, &c->num_bases, &crc) > 0;
    int32_t numLandmarks = 0;
    ok = ok && itf8_read_crc(fd, &c->num_blocks, &crc) > 0 &&
         itf8_read_crc(fd, &numLandmarks, &crc) > 0;
    if (!ok) return failAt(fd, c, at, "truncated container header");
    // Each block needs at least kMinBlockBytes, so a length of 100 admits at most 20 blocks. The
    // product is taken in 64 bits, so a huge count cannot overflow it.
    if (c->num_blocks < 0 || int64_t(c->num_blocks) * kMinBlockBytes > c->length)
        return failAt(fd, c, at, "more blocks than the container length holds");
    // Landmarks increase inside the length, so there are no more of them than bytes.
    if (numLandmarks < 0 || numLandmarks > c->length)
        return failAt(fd, c, at, "more landmarks than the container length holds");
    c->landmarks.reserve(size_t(numLandmarks));
    for (int32_t i = 0; i < numLandmarks; ++i) {
        int32_t v;
        if (itf8_read_crc(fd, &v, &crc) <= 0) return failAt(fd, c, at, "truncated landmarks");
        // Landmarks must be strictly increasing offsets within [0, length). For example, 0, 400,
        // 900 passes and 0, 400, 400 fails.
        if (v < 0 || v >= c->length || (i > 0 && v <= c->landmarks.back()))
            return failAt(fd, c, at, "landmarks not increasing inside the container");
        c->landmarks.push_back(v);
    }
    if (major >= 3) {
        int32_t stored;
        // The stored CRC is read outside the running CRC. A mismatch fails unless ignore_crc32 is
        // set.
        if (int32_read(fd, &stored) < 0) return failAt(fd, c, at, "truncated container header");
        c->crc32 = uint32_t(stored);
        if (!fd->ignore_crc32 && crc.final() != c->crc32)
            return failAt(fd, c, at, "Container header CRC32 failure");
    }
    // offset is the header's byte count, measured as the distance from the start position.
    c->offset = int32_t(ioh_tell(fd->fp) - c->position);
    // There is one landmark per slice, so the landmark count is also the slice count.
    c->max_slice = numLandmarks;
    // An id of -2 marks a multi-reference container. The flag is also set on the descriptor, and
    // nothing here clears it.
    if (c->ref_seq_id == -2) {
        c->multi_seq = 1;
        fd->multi_seq = 1;
    }
    // This is kept for the next call: if the file ends right after this container, eof becomes 1.
    fd->empty_container =
        c->ref_seq_id == -1 && c->num_records == 0 && c->ref_seq_start == kCramEofStart;
    cram_update_stat(fd, CRAM_STAT_CONTAINERS, 1);
    return c;
}

// Follows cram_write_container field by field. LTF8 fields are coded into a scratch buffer only to
// learn their size, which is at most nine bytes. Any change to the written fields has to be made
// in both functions.
int cram_container_header_size(const cram_fd* fd, const cram_container* c) {
    int major = cram_major_version(fd);
    int n = major == 1 ? itf8_size(c->length) : 4;
    n += itf8_size(c->ref_seq_id) + itf8_size(c->ref_seq_start) + itf8_size(c->ref_seq_span) +
         itf8_size(c->num_records);
    uint8_t scratch[9];
    if (major == 2) n += itf8_size(int32_t(c->record_counter));
    if (major >= 3) n += ltf8_put(scratch, c->record_counter);
    if (major >= 2) n += ltf8_put(scratch, c->num_bases);
    n += itf8_size(c->num_blocks) + itf8_size(int32_t(c->landmarks.size()));
    for (int32_t v : c->landmarks) n += itf8_size(v);
    return n + (major >= 3 ? 4 : 0);
}

int cram_write_container(cram_fd* fd, cram_container* c) {
    int major = cram_major_version(fd);
    // Widest coding of every field: 5 bytes per ITF8, 9 per LTF8, 4 for the length and CRC.
    std::vector<uint8_t> buf(5 * 7 + 9 * 2 + 4 + 4 + 5 * c->landmarks.size());
    uint8_t* p = buf.data();
    if (major == 1) {
        p += itf8_put(p, c->length);
    } else {
        for (int i = 0; i < 4; ++i) *p++ = uint8_t(uint32_t(c->length) >> 8 * i);
    }
    p += itf8_put(p, c->ref_seq_id);
    p += itf8_put(p, c->ref_seq_start);
    p += itf8_put(p, c->ref_seq_span);
    p += itf8_put(p, c->num_records);
    if (major == 2) p += itf8_put(p, int32_t(c->record_counter));
    if (major >= 3) p += ltf8_put(p, c->record_counter);
    if (major >= 2) p += ltf8_put(p, c->num_bases);
    p += itf8_put(p, c->num_blocks);
    p += itf8_put(p, int32_t(c->landmarks.size()));
    for (int32_t v : c->landmarks) p += itf8_put(p, v);
    if (major >= 3) {
        // The CRC covers every byte before it, the length field included, and is also kept in
        // c->crc32.
        c->crc32 = crc32Dispatch(0, buf.data(), size_t(p - buf.data()));
        for (int i = 0; i < 4; ++i) *p++ = uint8_t(c->crc32 >> 8 * i);
    }
    int64_t n = p - buf.data();
    // The whole header goes out in a single write. On a short write, errno is saved on the
    // descriptor before the failure is recorded.
    if (ioh_write(buf.data(), 1, size_t(n), fd->fp) == n) return 0;
    fd->err_no = errno;
    cram_fail(fd, CRAM_ERR_IO, "CRAM file %s: cannot write a container header",
              fd->path.c_str());
    return -1;
}

int cram_write_eof_container(cram_fd* fd) {
    bool v3 = cram_major_version(fd) >= 3;
    const uint8_t* bytes = v3 ? kCramEof3 : kCramEof2;
    int64_t n = v3 ? sizeof kCramEof3 : sizeof kCramEof2;
    if (ioh_write(bytes, 1, size_t(n), fd->fp) == n) return 0;
    fd->err_no = errno;
    cram_fail(fd, CRAM_ERR_IO, "CRAM file %s: cannot write the end-of-file container",
              fd->path.c_str());
    return -1;
}

int cram_flush_container(cram_fd* fd, cram_container* c) {
    if (cram_write_container(fd, c) < 0) return -1;
    // The compression header block follows the container header and comes before any slice.
    // Landmarks count from the end of the container header, so the first slice sits after this
    // block.
    if (c->comp_hdr_block && cram_write_block(fd, c->comp_hdr_block) < 0) return -1;
    for (cram_slice* s : c->slices) {
        if (s->hdr_block && cram_write_block(fd, s->hdr_block) < 0) return -1;
        for (cram_block* b : s->blocks)
            if (cram_write_block(fd, b) < 0) return -1;
    }
    if (ioh_flush(fd->fp) == 0) return 0;
    fd->err_no = errno;
    cram_fail(fd, CRAM_ERR_IO, "CRAM file %s: cannot flush", fd->path.c_str());
    return -1;
}

int cram_read_compression_header(cram_fd* fd, cram_container* c) {
    int64_t start = ioh_tell(fd->fp);
    // The limit is the number of bytes left in the container body. A header at 1000 that is 30
    // bytes long, with a length of 5000, read from 1030, allows 5000.
    int64_t limit = c->position + c->offset + c->length - start;
    cram_block* b = cram_read_block(fd, limit);
    if (!b) return -1;
    if (b->content_type != CRAM_COMPRESSION_HEADER) {
        cram_fail(fd, CRAM_ERR_IO, "CRAM file %s: block at offset %lld: expected a %s block, got %s",
                  fd->path.c_str(), static_cast<long long>(start),
                  cram_content_type_name(CRAM_COMPRESSION_HEADER),
                  cram_content_type_name(b->content_type));
        cram_free_block(b);
        return -1;
    }
    // Measured from the file position, so this is the whole block as it lies on disk.
    c->comp_hdr_size = ioh_tell(fd->fp) - start;
    c->comp_hdr = cram_parse_compression_header(fd, b);
    // The container keeps the raw block even when decoding fails, so the container's destructor
    // frees it.
    c->comp_hdr_block = b;
    return c->comp_hdr ? 0 : -1;
}
