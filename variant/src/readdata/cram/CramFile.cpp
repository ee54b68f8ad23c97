// Opening and closing CRAM files: the file definition, the container holding the SAM header
// text, and the end-of-file container written at close.
#include "readdata/cram/CramFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Logger.h"
#include "base/TextParse.h"
#include "readdata/cram/CramCompress.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramEncode.h"
#include "readdata/cram/CramIntCoding.h"
#include "readdata/cram/CramSamHeader.h"
#include "readdata/cram/CramSqChecksums.h"

namespace {

// Prefixes the message with the path and the offset. It always returns -1, so callers can return
// its result directly.
int failAt(cram_fd* fd, int bits, int64_t offset, const char* what) {
    cram_fail(fd, bits, "CRAM file %s: offset %lld: %s", fd->path.c_str(),
              static_cast<long long>(offset), what);
    return -1;
}

// Reads `n` bytes of header text in bounded steps, so that a length the file lies about
// fails at the end of the file instead of allocating it.
bool readText(cram_fd* fd, int64_t n, std::string* text) {
    // Example: a claimed length of 2 GiB on a 100-byte file allocates at most 1 MiB, and the first
    // short read fails.
    constexpr int64_t kStep = 1 << 20;
    text->clear();
    while (int64_t(text->size()) < n) {
        int64_t step = std::min(kStep, n - int64_t(text->size()));
        size_t at = text->size();
        text->resize(at + size_t(step));
        // A short read returns false with a partial text; the caller reports the failure.
        if (ioh_read(&(*text)[at], 1, size_t(step), fd->fp) != step) return false;
    }
    return true;
}

// Skips `n` bytes of the file.
bool skipBytes(cram_fd* fd, int64_t n) {
    if (n <= 0) return true;
    // Falls back to reading and discarding in 4 KiB steps when the handle cannot seek.
    if (ioh_seek(fd->fp, n, SEEK_CUR) == 0) return true;
    char buf[4096];
    while (n > 0) {
        int64_t step = std::min<int64_t>(n, sizeof buf);
        if (ioh_read(buf, 1, size_t(step), fd->fp) != step) return false;
        n -= step;
    }
    return true;
}

// The first block holds a 4-byte length followed by the header text. Any further blocks are read
// and discarded, and the bytes up to the container's end are skipped, so the file is left at the
// first data container.
int readHeaderContainer(cram_fd* fd, std::string* text) {
    int64_t at = ioh_tell(fd->fp);
    cram_container* c = cram_read_container(fd);
    if (!c) {
        // Keeps an error that cram_read_container already recorded instead of replacing it.
        if (!fd->err) failAt(fd, CRAM_ERR_IO, at, "missing SAM header container");
        return -1;
    }
    // The file offset where this container's data ends; it bounds each block read and the final
    // skip.
    int64_t end = c->position + c->offset + c->length;
    int rc = -1;
    cram_block* b = nullptr;
    if (c->num_blocks < 1) {
        failAt(fd, CRAM_ERR_IO, at, "SAM header container without blocks");
    } else if ((b = cram_read_block(fd, end - ioh_tell(fd->fp))) &&
               cram_uncompress_block(b, fd) == 0) {
        int32_t len;
        b->byte = 0;
        // The text must fit after the 4-byte length: with uncomp_size 104, len may be at most 100.
        if (int32_get_block(b, &len) < 0 || len < 0 || len > b->uncomp_size - 4) {
            failAt(fd, CRAM_ERR_IO, b->offset, "SAM header text runs past its block");
        } else {
            text->assign(reinterpret_cast<const char*>(b->data) + 4, size_t(len));
            rc = 0;
            // The remaining blocks, such as the zero block version 3 writers add, are read and
            // dropped; the loop stops at the first failed read.
            for (int i = 1; i < c->num_blocks && rc == 0; ++i) {
                cram_block* rest = cram_read_block(fd, end - ioh_tell(fd->fp));
                if (!rest) rc = -1;
                cram_free_block(rest);
            }
            // 2.x pads the container after its blocks.
            if (rc == 0 && !skipBytes(fd, end - ioh_tell(fd->fp)))
                rc = failAt(fd, CRAM_ERR_IO, at, "truncated SAM header container");
        }
    }
    // Reached on every path, with b still null when no block was read.
    cram_free_block(b);
    cram_free_container(c);
    return rc;
}

// The header is replaced only when the text parses; on failure the old header stays.
bool parseHeader(cram_fd* fd, const std::string& text) {
    sam_hdr* h = sam_hdr_parse(text.c_str(), text.size());
    if (!h) {
        cram_fail(fd, CRAM_ERR_HEADER, "CRAM file %s: malformed SAM header text",
                  fd->path.c_str());
        return false;
    }
    sam_hdr_free(fd->header);
    fd->header = h;
    return true;
}

// One entry per @SQ line, in header order, so reference id i names entry i. When the table is
// shared, every sharer sees the new entries.
void fillRefs(cram_fd* fd) {
    if (!fd->refs) fd->refs = std::make_shared<cram_refs>();
    fd->refs->entries.clear();
    if (fd->header)
        for (const sam_hdr_sq& sq : fd->header->sq)
            fd->refs->entries.push_back({sq.name, sq.len});
}

// Writes the 26-byte file definition at most once. The flag is set only after a full write, so a
// failed write can be retried.
int writeFileDefinition(cram_fd* fd) {
    if (fd->file_def_written) return 0;
    // The version bytes are filled in when written, so a CRAM_OPT_VERSION set after opening still
    // reaches the file.
    fd->file_def[4] = uint8_t(cram_major_version(fd));
    fd->file_def[5] = uint8_t(fd->version & 0xFF);
    if (ioh_write(fd->file_def, 1, 26, fd->fp) != 26) {
        fd->err_no = errno;
        return failAt(fd, CRAM_ERR_IO, 0, "cannot write the file definition");
    }
    fd->file_def_written = true;
    return 0;
}


// The cram_dumpstat setting: a non-zero number asks for the counters at close.
bool dumpStatsRequested() {
    const char* text = getenv("cram_dumpstat");
    int value = 0;
    // An unset or non-numeric value and "0" all mean no report.
    return text && parseInteger(text, value) == 0 && value != 0;
}

}  // namespace

cram_fd* cram_dopen(IOHandle* fp, const char* path, const char* mode) {
    cram_fd* fd = new (std::nothrow) cram_fd;
    if (!fd) return nullptr;
    fd->fp = fp;
    fd->mode = mode[0];
    fd->path = path;
    // The first digit anywhere in the mode sets the level: "wb9" gives 9 and "wb0" gives 0;
    // without a digit the default 5 stays.
    for (const char* m = mode; *m; ++m)
        if (isdigit(uint8_t(*m))) {
            fd->level = *m - '0';
            break;
        }
    const char* slash = strrchr(path, '/');
    // Example: "/data/a.cram" gives the prefix "a.cram".
    fd->prefix = slash ? slash + 1 : path;
    if (fd->mode == 'r') {
        if (ioh_read(fd->file_def, 1, 26, fp) != 26) {
            failAt(fd, CRAM_ERR_IO, 0, "truncated file definition");
        } else if (memcmp(fd->file_def, "CRAM", 4) != 0) {
            failAt(fd, CRAM_ERR_HEADER, 0, "not a CRAM file");
        } else if (fd->file_def[4] == 0 || fd->file_def[4] >= 4) {
            cram_fail(fd, CRAM_ERR_HEADER,
                      "CRAM file %s: offset 4: CRAM version number mismatch: expected 1.x, 2.x "
                      "or 3.x, got %d.%d",
                      path, fd->file_def[4], fd->file_def[5]);
        } else {
            fd->version = fd->file_def[4] << 8 | fd->file_def[5];
            fd->use_rans = fd->file_def[4] >= 3;
            // Points just past the file definition until the header has been read, then moves to
            // the position after the header.
            fd->first_container = 26;
            fd->file_def_written = true;
            if (cram_read_SAM_hdr(fd)) {
                fillRefs(fd);
                fd->first_container = ioh_tell(fp);
            }
        }
        if (fd->err) {
            // The handle is left open because cram_open closes it when null comes back; a
            // cram_dopen caller keeps it.
            fd->fp = nullptr;  // the caller's to close
            delete fd;
            return nullptr;
        }
    } else {
        memcpy(fd->file_def, "CRAM", 4);
        // Bytes 6 to 25 take at most the first 20 characters of the path; a shorter path is
        // zero-filled to the end.
        strncpy(reinterpret_cast<char*>(fd->file_def) + 6, path, 20);
        // Only writers get the encoder and checksum hooks; reading descriptors keep them null.
        fd->flush_container = cram_flush_pending_container;
        fd->header_checksums = fillSqChecksums;
    }
    fd->eof = 1;
    return fd;
}

cram_fd* cram_open(const char* path, const char* mode) {
    // The handle gets the first mode character plus 'b' when the second is 'b' or 'c': "wc5" opens
    // "wb", while the full mode still goes to cram_dopen for the level.
    char m[3] = {mode[0], 0, 0};
    if (mode[0] && (mode[1] == 'b' || mode[1] == 'c')) m[1] = 'b';
    IOHandle* fp = ioh_open(path, m);
    if (!fp) {
        cram_fail(nullptr, CRAM_ERR_IO, "CRAM file %s: cannot open: %s", path, strerror(errno));
        return nullptr;
    }
    cram_fd* fd = cram_dopen(fp, path, mode);
    if (!fd) ioh_close(fp);
    return fd;
}

sam_hdr* cram_read_SAM_hdr(cram_fd* fd) {
    std::string text;
    // Version 1 stores a bare int32 length followed by the text, with no container around it.
    if (cram_major_version(fd) == 1) {
        int32_t len;
        int64_t at = ioh_tell(fd->fp);
        if (int32_read(fd, &len) < 0 || len < 0 || !readText(fd, len, &text)) {
            failAt(fd, CRAM_ERR_IO, at, "truncated SAM header text");
            return nullptr;
        }
    } else if (readHeaderContainer(fd, &text) < 0) {
        return nullptr;
    }
    return parseHeader(fd, text) ? fd->header : nullptr;
}

// The descriptor takes ownership of h and frees the header it held, unless it is the same one,
// then rebuilds the reference table from it.
int cram_set_header_refs(cram_fd* fd, sam_hdr* h) {
    if (fd->header != h) {
        sam_hdr_free(fd->header);
        fd->header = h;
    }
    fillRefs(fd);
    return 0;
}

int cram_write_SAM_hdr(cram_fd* fd, sam_hdr* h) {
    if (writeFileDefinition(fd) < 0) return -1;
    int major = cram_major_version(fd);
    // A version 1 header gets the UNKNOWN read group when it lacks one.
    if (major == 1 && !sam_hdr_find(h, "RG", "ID", "UNKNOWN") &&
        sam_hdr_add(h, "RG", "ID", "UNKNOWN", "SM", "UNKNOWN", nullptr) < 0)
        return failAt(fd, CRAM_ERR_NOMEM, 26, "cannot add the UNKNOWN read group");
    // A header without @SQ lines has nothing to checksum: its records are all unplaced.
    if (fd->refs && !fd->no_ref && !fd->refs->entries.empty() && fd->header_checksums &&
        fd->header_checksums(fd, h) < 0)
        return -1;
    // Rendered after the read group and M5 additions so the text written includes them.
    if (sam_hdr_rebuild(h) < 0) return failAt(fd, CRAM_ERR_NOMEM, 26, "cannot render the header");
    const char* text = sam_hdr_str(h);
    int32_t len = int32_t(sam_hdr_length(h));

    if (major == 1) {
        bool ok = int32_write(fd, len) == 4 &&
                  (len == 0 || ioh_write(text, 1, size_t(len), fd->fp) == len) &&
                  ioh_flush(fd->fp) == 0;
        if (!ok) {
            fd->err_no = errno;
            return failAt(fd, CRAM_ERR_IO, 26, "cannot write the SAM header");
        }
        return 0;
    }

    // The block holds the 4-byte length followed by the text, which is the layout
    // readHeaderContainer expects.
    cram_block* b = cram_new_block(CRAM_FILE_HEADER, 0);
    cram_block* pad = nullptr;
    cram_container c;
    int rc = -1;
    bool ok = b && int32_put_block(b, len) == 4 && cram_block_append(b, text, size_t(len)) == 0;
    // Version 2 appends 10000 zero bytes inside the block; readers take only len bytes of text, so
    // the zeros are never parsed.
    if (ok && major == 2) ok = cram_block_grow(b, 10000) && (memset(b->data + b->byte, 0, 10000),
                                                             b->byte += 10000, true);
    if (ok) {
        // Both sizes start as the raw byte count; compression then updates the compressed size.
        b->uncomp_size = b->comp_size = int32_t(b->byte);
        // Version 3 gzip-compresses the block when the level is above 0; at level 0 it only gets a
        // CRC.
        if (major >= 3 && fd->level > 0)
            ok = cram_compress_block(fd, b, nullptr, CRAM_SET_GZIP, fd->level) == 0;
        else if (major >= 3)
            cram_block_crc32(b);
    }
    if (ok) {
        int64_t s = cram_block_size_on_disk(fd, b);
        c.ref_seq_id = c.ref_seq_start = c.ref_seq_span = c.num_records = 0;
        c.landmarks.push_back(0);
        c.length = int32_t(s);
        c.num_blocks = 1;
        if (major >= 3) {
            pad = cram_new_block(CRAM_FILE_HEADER, 0);
            // The zero block is half the first block's on-disk size, capped at 10000: s = 3000
            // gives 1500 and s = 50000 gives 10000.
            int64_t p = std::min<int64_t>(s / 2, 10000);
            ok = pad && cram_block_grow(pad, size_t(p));
            if (ok) {
                memset(pad->data, 0, size_t(p));
                pad->byte = size_t(p);
                pad->uncomp_size = pad->comp_size = int32_t(p);
                cram_block_crc32(pad);
                // Landmarks are block offsets within the container: the text block at 0 and the
                // zero block at s.
                c.landmarks.push_back(int32_t(s));
                c.length = int32_t(s + cram_block_size_on_disk(fd, pad));
                c.num_blocks = 2;
            }
        }
    }
    if (!ok) {
        // A build failure that recorded no error bits is reported as out of memory.
        if (!fd->err) failAt(fd, CRAM_ERR_NOMEM, 26, "cannot build the SAM header block");
    } else if (cram_write_container(fd, &c) == 0 && cram_write_block(fd, b) == 0 &&
               (!pad || cram_write_block(fd, pad) == 0)) {
        // rc becomes 0 only after the container, every block and the flush have all succeeded.
        rc = ioh_flush(fd->fp) == 0 ? 0 : failAt(fd, CRAM_ERR_IO, 26, "cannot flush the header");
    }
    cram_free_block(b);
    cram_free_block(pad);
    return rc;
}

int cram_flush(cram_fd* fd) {
    if (fd->mode == 'r') return 0;
    // A pending container is encoded through the installed hook before the handle is flushed.
    if (fd->ctr && fd->flush_container && fd->flush_container(fd) < 0) return -1;
    return ioh_flush(fd->fp) == 0 ? 0 : -1;
}

int cram_close(cram_fd* fd) {
    if (!fd) return 0;
    int rc = 0;
    if (fd->mode != 'r' && fd->fp) {
        // The pending container, then the file definition (for a file whose header was never
        // written), then the end-of-file container. Each step runs only if the ones before it
        // succeeded.
        if (fd->ctr && fd->flush_container && fd->flush_container(fd) < 0) rc = -1;
        if (rc == 0 && writeFileDefinition(fd) < 0) rc = -1;
        if (rc == 0 && cram_write_eof_container(fd) < 0) rc = -1;
    }
    // A failed close still closes the handle and frees everything: the caller cannot retry.
    if (fd->fp && ioh_close(fd->fp) != 0 && rc == 0) {
        fd->err_no = errno;
        cram_fail(fd, CRAM_ERR_IO, "CRAM file %s: cannot close", fd->path.c_str());
        rc = -1;
    }
    fd->fp = nullptr;
    if (fd->mode == 'r') {
        // A clone adds its counters into the first descriptor's sink and never prints; only a
        // descriptor without a shared sink prints totals, and only when cram_dumpstat asks for
        // them.
        if (fd->shared_stats) {
            cram_flush_stats(fd);
        } else if (dumpStatsRequested()) {
            int64_t t[CRAM_STAT_COUNTERS];
            cram_stat_totals(fd, t);
            static const Logger logger("cram");
            logger.log(Logger::kInfo,
                       "cram stat: total %lld/%lld/%lld containers/slices/rewind_slices "
                       "%lld/%lld/%lld reads/skipped/dropped %s",
                       static_cast<long long>(t[CRAM_STAT_CONTAINERS]),
                       static_cast<long long>(t[CRAM_STAT_SLICES]),
                       static_cast<long long>(t[CRAM_STAT_REWIND_SLICES]),
                       static_cast<long long>(t[CRAM_STAT_READS]),
                       static_cast<long long>(t[CRAM_STAT_SKIPPED]),
                       static_cast<long long>(t[CRAM_STAT_DROPPED]), fd->path.c_str());
        }
    }
    sam_hdr_free(fd->header);
    cram_free_container(fd->ctr);
    // ctr_kept may be the same container as ctr, which was just freed.
    if (fd->ctr_kept != fd->ctr) cram_free_container(fd->ctr_kept);
    delete fd;
    return rc;
}
