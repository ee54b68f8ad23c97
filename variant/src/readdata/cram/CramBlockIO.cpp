// Reading and writing one block: method and content-type bytes, ITF8 content id and sizes,
// the payload, and for 3.x a CRC32 over all of it.
#include <cerrno>
#include <cstdlib>

#include "readdata/cram/CramBlock.h"
#include "readdata/cram/CramIntCoding.h"

namespace {

// Bytes of the block's header fields as written.
int64_t headerSize(const cram_block* b) {
    // Two single bytes (method and content type) plus the ITF8 lengths of the three integers; for
    // example, content id 1, compressed size 50 and uncompressed size 100 each take one ITF8 byte,
    // giving 5.
    return 2 + itf8_size(b->content_id) + itf8_size(b->comp_size) + itf8_size(b->uncomp_size);
}

// The header fields as written (the encoder's order-1 rANS code stored as the file's); the
// byte count.
int headerBytes(const cram_block* b, uint8_t head[17]) {
    // Seventeen bytes are enough: two single bytes plus three ITF8 values of at most five bytes
    // each.
    head[0] = uint8_t(b->method == CRAM_RANS1 ? CRAM_RANS0 : b->method);
    head[1] = uint8_t(b->content_type);
    int n = 2 + itf8_put(head + 2, b->content_id);
    n += itf8_put(head + n, b->comp_size);
    n += itf8_put(head + n, b->uncomp_size);
    return n;
}

int64_t payloadSize(const cram_block* b) {
    // A raw block carries uncomp_size bytes on disk, and any other method carries comp_size bytes.
    return b->method == CRAM_RAW ? b->uncomp_size : b->comp_size;
}

void failRead(cram_fd* fd, int64_t offset, const char* what) {
    cram_fail(fd, CRAM_ERR_IO, "CRAM file %s: block at offset %lld: %s", fd->path.c_str(),
              static_cast<long long>(offset), what);
}

}  // namespace

int64_t cram_block_size_on_disk(const cram_fd* fd, const cram_block* b) {
    // Only major version 3 and later add the four-byte CRC32 trailer; for example, a version 3
    // gzip block with a 5-byte header and 50 compressed bytes takes 5 + 50 + 4 = 59 bytes.
    return headerSize(b) + payloadSize(b) + (cram_major_version(fd) >= 3 ? 4 : 0);
}

cram_block* cram_read_block(cram_fd* fd, int64_t limit) {
    // Taken before any byte is read, so error messages and b->offset name the block's first byte.
    int64_t offset = ioh_tell(fd->fp);
    Crc32Stream crc;
    crc.init();
    int method = ioh_getc(fd->fp);
    // A failed method read leaves contentType at -1, which skips the ITF8 reads and reaches the
    // truncation check.
    int contentType = method < 0 ? -1 : ioh_getc(fd->fp);
    int32_t contentId, compSize, uncompSize;
    int n1 = -1, n2 = -1, n3 = -1;
    if (contentType >= 0) {
        // The CRC must cover the header as read: the two single bytes are fed here, and
        // itf8_read_crc feeds the ITF8 bytes.
        uint8_t typeBytes[2] = {uint8_t(method), uint8_t(contentType)};
        crc.update(typeBytes, 2);
        n1 = itf8_read_crc(fd, &contentId, &crc);
        // Each read runs only if the one before succeeded, so n3 stays -1 on any failure and one
        // test catches all three.
        if (n1 > 0) n2 = itf8_read_crc(fd, &compSize, &crc);
        if (n2 > 0) n3 = itf8_read_crc(fd, &uncompSize, &crc);
    }
    if (n3 < 0) {
        failRead(fd, offset, "truncated block header");
        return nullptr;
    }
    int n = n1 + n2 + n3;

    if (compSize < 0 || uncompSize < 0) {
        failRead(fd, offset, "negative block size");
        return nullptr;
    }
    if (uncompSize > kCramMaxBlockSize || compSize > kCramMaxBlockSize) {
        failRead(fd, offset, "block size above the 1 GiB limit");
        return nullptr;
    }
    int64_t payload = method == CRAM_RAW ? uncompSize : compSize;
    bool hasCrc = cram_major_version(fd) >= 3;
    // A negative limit means no bound; otherwise the whole on-disk size (two bytes, the ITF8
    // bytes, the payload and the CRC) must fit in the bytes left in the container.
    if (limit >= 0 && 2 + n + payload + (hasCrc ? 4 : 0) > limit) {
        failRead(fd, offset, "block runs past the end of its container");
        return nullptr;
    }

    cram_block* b = cram_new_block(contentType, contentId);
    // At least one byte is allocated, so an empty payload still gets a non-null buffer, while
    // alloc records 0.
    uint8_t* data = b ? static_cast<uint8_t*>(malloc(size_t(payload ? payload : 1))) : nullptr;
    if (!data) {
        cram_free_block(b);
        cram_fail(fd, CRAM_ERR_NOMEM, "CRAM file %s: out of memory reading the block at offset %lld",
                  fd->path.c_str(), static_cast<long long>(offset));
        return nullptr;
    }
    b->data = data;
    b->alloc = size_t(payload);
    // orig_method keeps the method as read after decompression turns method into raw.
    b->method = b->orig_method = method;
    b->comp_size = compSize;
    b->uncomp_size = uncompSize;
    b->offset = offset;
    if (payload && ioh_read(data, 1, size_t(payload), fd->fp) != payload) {
        cram_free_block(b);
        failRead(fd, offset, "truncated block payload");
        return nullptr;
    }
    if (hasCrc) {
        int32_t stored;
        if (int32_read(fd, &stored) < 0) {
            cram_free_block(b);
            failRead(fd, offset, "truncated block CRC32");
            return nullptr;
        }
        // The stored value is kept even when CRC checking is switched off.
        b->crc32 = uint32_t(stored);
        // The payload is nearly all of the block: one folding pass over it, not zlib's
        // table walk through the stream's 64-byte units.
        if (!fd->ignore_crc32 && crc32Pclmul(crc.final(), data, size_t(payload)) != b->crc32) {
            // The checked value is the header's CRC continued over the payload, which equals one
            // CRC over the whole block.
            cram_free_block(b);
            failRead(fd, offset, "Block CRC32 failure");
            return nullptr;
        }
    }
    return b;
}

void cram_block_crc32(cram_block* b) {
    uint8_t head[17];
    int n = headerBytes(b, head);
    // Computed over the same header bytes cram_write_block emits, so a reader's check matches; it
    // must run after the method and sizes are final.
    uint32_t crc = crc32Pclmul(0, head, size_t(n));
    int64_t payload = payloadSize(b);
    // Null data or an empty payload leaves the CRC of the header alone.
    if (b->data && payload > 0) crc = crc32Pclmul(crc, b->data, size_t(payload));
    b->crc32 = crc;
}

int cram_write_block(cram_fd* fd, cram_block* b) {
    uint8_t head[17];
    int n = headerBytes(b, head);
    int64_t payload = payloadSize(b);
    // The writes short-circuit at the first short one, and the CRC trailer is written only for
    // version 3 and later.
    bool ok = ioh_write(head, 1, size_t(n), fd->fp) == n &&
              (payload == 0 || ioh_write(b->data, 1, size_t(payload), fd->fp) == payload) &&
              (cram_major_version(fd) < 3 || int32_write(fd, int32_t(b->crc32)) == 4);
    if (ok) return 0;
    // errno is taken right after the failed write, before cram_fail can change it.
    fd->err_no = errno;
    cram_fail(fd, CRAM_ERR_IO, "CRAM file %s: cannot write a block", fd->path.c_str());
    return -1;
}
