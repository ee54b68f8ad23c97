// CRAM: rANS streams through the decoder, a run of blocks read, checked and decompressed as
// a container's blocks are, and whole files decoded to records.
#include <cstdlib>
#include <memory>

#include "FuzzTargets.h"
#include "readdata/cram/CramBlock.h"
#include "readdata/cram/CramCompressionHeader.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramFile.h"
#include "readdata/cram/CramRans.h"
#include "readdata/cram/CramRecordCursor.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramSlice.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/io/MemoryIOHandle.h"

namespace {

// Decodes up to four values of every data series and tag the header codes, from the
// slice's core block.
void decodeSome(cram_compression_header* h, cram_slice* s) {
    cram_block* core = nullptr;
    for (cram_block* b : s->blocks)
        if (b->content_type == CRAM_CORE) core = b;
    int32_t values[4];
    cram_block* sink = cram_new_block(CRAM_EXTERNAL, 0);
    if (!sink) return;
    auto run = [&](cram_series_codec* c) {
        if (!c) return;
        int n = sizeof values;
        char* out = c->kind == VALUE_BLOCK ? reinterpret_cast<char*>(sink) :
                    reinterpret_cast<char*>(values);
        if (c->kind == VALUE_INT || c->kind == VALUE_LONG) n = 4;
        if (c->kind == VALUE_BLOCK) n = 4;
        (void)c->decode(s, c, core, out, &n);
        sink->byte = 0;
    };
    for (cram_series_codec* c : h->codecs) run(c);
    for (cram_map_entry& e : h->tag_map) run(e.codec);
    cram_free_block(sink);
}

}  // namespace

void fuzzRansUncompress(const uint8_t* data, size_t size) {
    // A stream of one symbol at the full frequency decodes to any size without reading a
    // byte; blocks bound it by their own size, the fuzzer by this.
    if (size >= kRansHeaderSize &&
        (uint32_t(data[5]) | uint32_t(data[6]) << 8 | uint32_t(data[7]) << 16 |
         uint32_t(data[8]) << 24) > (16u << 20))
        return;
    unsigned int n = 0;
    free(rans_uncompress(data, unsigned(size), &n));
}

// The first byte chooses the file version (bit 1: 2.1, else 3.0) and whether CRCs are
// checked (bit 0 clear), so that the fuzzer also reaches the decompressors.
void fuzzCramBlock(const uint8_t* data, size_t size) {
    if (size < 1) return;
    MemoryIOHandle file(data + 1, size - 1);
    cram_fd fd;
    fd.fp = &file;
    fd.path = "fuzz";
    fd.version = data[0] & 2 ? 0x201 : 0x300;
    fd.ignore_crc32 = data[0] & 1;
    for (int i = 0; i < 64; ++i) {
        int64_t left = int64_t(size - 1) - ioh_tell(fd.fp);
        if (left <= 0) break;
        cram_block* b = cram_read_block(&fd, left);
        if (!b) break;
        (void)cram_uncompress_block(b, &fd);
        cram_free_block(b);
    }
    fd.fp = nullptr;
}

// A whole CRAM file from memory: definition, SAM header, then up to 16 containers with
// their compression headers, slice headers and blocks, and a few values of every data
// series decoded from each slice. The first byte chooses whether CRCs are checked (bit 0
// clear), so that the fuzzer also reaches the parsers behind them.
void fuzzCramHeaders(const uint8_t* data, size_t size) {
    if (size < 1) return;
    MemoryIOHandle file(data + 1, size - 1);
    cram_fd* fd = cram_dopen(&file, "fuzz", "rb");
    if (!fd) return;
    fd->ignore_crc32 = data[0] & 1;
    for (int n = 0; n < 16; ++n) {
        cram_container* c = cram_read_container(fd);
        if (!c) break;
        int64_t end = c->position + c->offset + c->length;
        if (c->num_blocks > 0 && cram_read_compression_header(fd, c) == 0) {
            for (int32_t landmark : c->landmarks) {
                if (ioh_seek(fd->fp, c->position + c->offset + landmark, SEEK_SET) < 0) break;
                cram_slice* s = cram_read_slice(fd, c->length - landmark);
                if (!s) break;
                if (cram_prepare_slice_blocks(fd, s) == 0) decodeSome(c->comp_hdr, s);
                cram_free_slice(s);
            }
        }
        cram_free_container(c);
        if (ioh_seek(fd->fp, end, SEEK_SET) < 0) break;
    }
    fd->fp = nullptr;  // the handle is ours
    cram_close(fd);
}

// A whole CRAM file decoded record by record against a small C. elegans reference, as a
// reader would: every container, slice and record, with MD and NM regenerated. The first
// byte chooses whether CRCs are checked (bit 0 clear).
void fuzzCramDecode(const uint8_t* data, size_t size) {
    if (size < 1) return;
    // Lives for the whole process: the runs share its cache and nothing closes it at exit.
    static FAHandle* reference = new FAHandle(HX_FUZZ_DATA_DIR "/cram/ce-head.fa");
    MemoryIOHandle file(data + 1, size - 1);
    cram_fd* fd = cram_dopen(&file, "fuzz", "rb");
    if (!fd) return;
    fd->ignore_crc32 = data[0] & 1;
    fd->refs->source = CramRef::getForReference(reference);
    BamRecordPtr b(bam_alloc());
    for (int n = 0; n < 200000 && cram_read_bam_record(fd, b.get()) >= 0; ++n) {
    }
    fd->fp = nullptr;  // the handle is ours
    cram_close(fd);
}
