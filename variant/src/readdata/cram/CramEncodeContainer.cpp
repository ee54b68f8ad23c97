// Encoding a container of queued records: reference windows, records to slices, codecs
// from the statistics, blocks compressed per data series, slice headers, the compression
// header and the landmarks. Everything it changes belongs to the container, so containers
// encode on any thread and give the same bytes whichever thread runs them.
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "base/Logger.h"
#include "readdata/bam/BamCigar.h"
#include "readdata/cram/CramCompress.h"
#include "readdata/cram/CramCompressionHeader.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramEncode.h"
#include "readdata/cram/CramEncodeSlice.h"
#include "readdata/cram/CramEncodeState.h"
#include "readdata/cram/CramIntCoding.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramSlice.h"
#include "readdata/cram/CramStats.h"

namespace {

// Created on first use and shared by every call, including calls from several encoding threads;
// C++ runs this local static initialization only once.
const Logger& encodeLogger() {
    static const Logger logger("cram");
    return logger;
}

// Series whose codec the statistics choose, with the kind of their values.
constexpr struct {
    // Each slot number also indexes the container's stats and gives the content id, slot + 11. FC,
    // BA and BS carry byte values. AP, RN, QS, IN, SC and BB get their codecs separately in
    // buildCodecs.
    int ds;
    int kind;
} kStatSeries[] = {{DS_BF, VALUE_INT}, {DS_CF, VALUE_INT}, {DS_RG, VALUE_INT},
                   {DS_MQ, VALUE_INT}, {DS_NS, VALUE_INT}, {DS_MF, VALUE_INT},
                   {DS_TS, VALUE_INT}, {DS_NP, VALUE_INT}, {DS_NF, VALUE_INT},
                   {DS_RL, VALUE_INT}, {DS_FN, VALUE_INT}, {DS_FC, VALUE_BYTE},
                   {DS_FP, VALUE_INT}, {DS_DL, VALUE_INT}, {DS_BA, VALUE_BYTE},
                   {DS_BS, VALUE_BYTE}, {DS_TL, VALUE_INT}, {DS_RI, VALUE_INT},
                   {DS_RS, VALUE_INT}, {DS_PD, VALUE_INT}, {DS_HC, VALUE_INT}};

int64_t recordEnd(const BamRecord* b) {
    // The end comes from the CIGAR when there is one. Otherwise it is the 1-based start, pos + 1,
    // so a record without a CIGAR covers one base.
    return b->n_cigar ? bam_ref_end(b, bam_cigar(b)) : int64_t(b->pos) + 1;
}

void releaseWindow(cram_fd* fd, cram_enc_window& w) {
    // Held bases go back to the source they came from; without refs a null source is passed. The
    // window is then reset to its default state.
    if (w.held) cram_ref_free(fd->refs ? fd->refs->source : nullptr, w.held);
    w = cram_enc_window();
}

// The window for the run of records with the reference id of record i.
int fetchWindow(cram_enc_context& x, const std::vector<BamRecord*>& bams, size_t i) {
    cram_fd* fd = x.fd;
    releaseWindow(fd, x.win);
    const int32_t tid = bams[i]->tid;
    x.win.ref_id = tid;
    // Unmapped runs and no_ref output leave the window without bases, but its ref_id is still set.
    if (tid < 0 || fd->no_ref) return 0;
    if (!fd->refs || size_t(tid) >= fd->refs->entries.size())
        return x.fail(bams[i], "reference id %d is not in the header", tid);
    // The window runs from the smallest start to the largest end of the consecutive records that
    // share tid, clamped to [1, contig length]. Starts 100 and 200 ending at 250 on a 240-base
    // contig give 100 to 240.
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (size_t k = i; k < bams.size() && bams[k]->tid == tid; ++k) {
        lo = std::min<int64_t>(lo, int64_t(bams[k]->pos) + 1);
        hi = std::max(hi, recordEnd(bams[k]));
    }
    const cram_ref_entry& e = fd->refs->entries[size_t(tid)];
    lo = std::max<int64_t>(lo, 1);
    hi = std::min(hi, e.length);
    x.win.start = lo;
    // For an empty range, end stays one below start, so no slice span fits inside the window.
    x.win.end = lo - 1;
    if (hi < lo) return 0;
    std::string why;
    int64_t avail = 0;
    const char* p = cram_ref_get(fd->refs->source, e.name.c_str(), lo, hi, 0, &avail, &why);
    // A fetch whose available end falls short of hi counts as a failure, and any partial buffer is
    // released first.
    if (!p || avail < hi) {
        if (p) cram_ref_free(fd->refs->source, p);
        return x.fail(nullptr, "cannot fetch reference %s:%lld-%lld%s%s", e.name.c_str(),
                      static_cast<long long>(lo), static_cast<long long>(hi),
                      why.empty() ? "" : ": ", why.c_str());
    }
    x.win.bases = p;
    x.win.held = p;
    x.win.end = hi;
    return 0;
}

// Method set and level of a block, by content id.
void blockMethods(const cram_fd* fd, int id, int* methods, int* level) {
    const int L = fd->level;
    // The full set t always allows gzip and gzip with RLE. It adds bzip2 and LZMA when they are
    // enabled, and rANS only for 3.x. At level 5 and below, the default tLow keeps only rANS and
    // gzip RLE.
    int t = CRAM_SET_GZIP | CRAM_SET_GZIP_RLE;
    if (fd->use_bz2) t |= CRAM_SET_BZIP2;
    if (fd->use_rans && cram_major_version(fd) >= 3) t |= CRAM_SET_RANS0 | CRAM_SET_RANS1;
    if (fd->use_lzma) t |= CRAM_SET_LZMA;
    const int tLow = L > 5 ? t : t & (CRAM_SET_RANS0 | CRAM_SET_RANS1 | CRAM_SET_GZIP_RLE);
    *methods = tLow;
    *level = L;
    if (L == 0) return;
    // Overrides by content id (slot + 11): 13 and 20 are IN and NS, 12 is QS, 30 is BA, 37 is BB,
    // 11 is RN, and 1 to 9 are the string tag blocks. At level 5 with bzip2 on, id 11 gets gzip
    // and bzip2 at level 5, while an id with no rule gets only gzip RLE.
    if (id == 13 || id == 20) {
        *methods = t;
    } else if (id == 12 && L == 1) {
        *methods = tLow;
        *level = 1;
    } else if ((id == 12 || id == 30 || id == 37) && L >= 2) {
        *methods = t;
        *level = L == 2 ? 1 : L;
    } else if (id >= 1 && id <= 9) {
        *methods = t;
        *level = L == 1 ? 1 : L;
    } else if (id == 11) {
        *methods = t & (CRAM_SET_GZIP | CRAM_SET_BZIP2 | CRAM_SET_LZMA | CRAM_SET_RANS1);
        *level = std::min(L, 9);
    }
}

// The slice header block of the CRAM format for the descriptor's version.
cram_block* encodeSliceHeader(const cram_fd* fd, const cram_slice_header* h) {
    const int major = cram_major_version(fd);
    cram_block* b = cram_new_block(CRAM_MAPPED_SLICE, 0);
    // Fields are written through a raw pointer, so the reserved size must cover the widest coding
    // of every field, five bytes per ITF8 content id included.
    if (!b || !cram_block_grow(b, 56 + 5 * h->block_content_ids.size() + 16)) {
        cram_free_block(b);
        return nullptr;
    }
    uint8_t* p = b->data;
    p += itf8_put(p, h->ref_seq_id);
    p += itf8_put(p, h->ref_seq_start);
    p += itf8_put(p, h->ref_seq_span);
    p += itf8_put(p, h->num_records);
    if (major == 2) p += itf8_put(p, int32_t(h->record_counter));
    if (major >= 3) p += ltf8_put(p, h->record_counter);
    p += itf8_put(p, h->num_blocks);
    p += itf8_put(p, int32_t(h->block_content_ids.size()));
    for (int32_t id : h->block_content_ids) p += itf8_put(p, id);
    p += itf8_put(p, h->ref_base_id);
    // The reference MD5 is part of the header from 2.x on; 1.x headers end after ref_base_id.
    if (major >= 2) {
        memcpy(p, h->md5, 16);
        p += 16;
    }
    b->byte = size_t(p - b->data);
    // The header is stored uncompressed, so both sizes equal the byte count; 3.x then adds the
    // block CRC.
    b->comp_size = b->uncomp_size = int32_t(b->byte);
    if (major >= 3) cram_block_crc32(b);
    return b;
}

// Holds the state of one container's encoding. x carries the reference window and the failure
// text. metrics holds trial state for content ids that the shared encode state lacks, and is freed
// along with the window when the Encoder is destroyed.
struct Encoder {
    cram_fd* fd;
    cram_container* c;
    cram_encode_state* st;
    cram_enc_context x;
    cram_metrics* metrics[kCramEncodeBlockIds] = {};  // trial state per content id

    Encoder(cram_fd* f, cram_container* ctr)
        : fd(f), c(ctr), st(ctr->enc.get()), x{f, ctr, cram_major_version(f)} {}
    ~Encoder() {
        releaseWindow(fd, x.win);
        for (cram_metrics* m : metrics) cram_free_metrics(m);
    }

    int buildCodecs(bool anyIn, bool anySc, bool anyBb);
    int finishSlice(cram_enc_slice& s, cram_slice* out, int64_t counter);
    int run();
};

int Encoder::buildCodecs(bool anyIn, bool anySc, bool anyBb) {
    cram_compression_header* ch = c->comp_hdr;
    std::string why;
    auto failCodec = [&](int ds) {
        return x.fail(nullptr, "cannot build the encoder of data series %s%s%s",
                      cram_data_series_key(ds), why.empty() ? "" : ": ", why.c_str());
    };
    for (const auto& series : kStatSeries) {
        cram_stats* stats = c->stats[series.ds];
        // Series with no samples get no codec, so they are left out of the data series map.
        if (stats->nsamp == 0) continue;
        cram_encoder_params params;
        params.content_id = series.ds + 11;
        int32_t id = cram_stats_encoding(fd, stats);
        if (!(ch->codecs[series.ds] =
                  cram_codec_make_encoder(id, stats, series.kind, &params, x.major, &why)))
            return failCodec(series.ds);
    }
    {
        cram_encoder_params params;
        params.content_id = DS_AP + 11;
        cram_series_codec* ap;
        // Sorted containers code AP as deltas with a codec chosen from the statistics. Otherwise
        // absolute positions use a bounded BETA code from 0 to max_apos.
        if (x.pos_sorted) {
            ap = cram_codec_make_encoder(cram_stats_encoding(fd, c->stats[DS_AP]), c->stats[DS_AP],
                                         VALUE_INT, &params, x.major, &why);
        } else {
            params.bounded = true;
            params.min = 0;
            params.max = x.max_apos;
            ap = cram_codec_make_encoder(E_BETA, nullptr, VALUE_INT, &params, x.major, &why);
        }
        if (!(ch->codecs[DS_AP] = ap)) return failCodec(DS_AP);
    }
    // These codecs are fixed whatever the statistics say, and wanted false leaves the slot empty.
    // BB splits into lengths in block 42 and bytes in block 37.
    auto fixed = [&](int ds, int32_t id, int kind, bool wanted) {
        if (!wanted) return 0;
        cram_encoder_params params;
        params.content_id = ds + 11;
        params.stop = 0;
        if (ds == DS_BB) {
            params.len_codec = E_EXTERNAL;
            params.len_id = 42;
            params.val_codec = E_EXTERNAL;
            params.val_id = 37;
        }
        return (ch->codecs[ds] = cram_codec_make_encoder(id, nullptr, kind, &params, x.major, &why))
                   ? 0
                   : failCodec(ds);
    };
    // RN and QS always get a codec. IN and SC get one only when some slice wrote their blocks, and
    // BB only in 3.x with sampled values.
    if (fixed(DS_RN, E_BYTE_ARRAY_STOP, VALUE_BYTES, true) < 0 ||
        // Readers look for the QS codec even when no record stores a quality.
        fixed(DS_QS, E_EXTERNAL, VALUE_BYTE, true) < 0 ||
        fixed(DS_IN, E_BYTE_ARRAY_STOP, VALUE_BYTES, anyIn) < 0 ||
        fixed(DS_SC, E_BYTE_ARRAY_STOP, VALUE_BYTES, anySc) < 0 ||
        fixed(DS_BB, E_BYTE_ARRAY_LEN, VALUE_BYTES, anyBb && x.major >= 3) < 0)
        return -1;
    return 0;
}

int Encoder::finishSlice(cram_enc_slice& s, cram_slice* out, int64_t counter) {
    cram_compression_header* ch = c->comp_hdr;
    cram_slice_header* h = out->hdr;
    cram_block* core = s.block(0);
    if (!core) return x.fail(nullptr, "out of memory");
    h->ref_base_id = -1;
    // With embed_ref, the slice's reference bases go into block 10 when the current window covers
    // the whole span. ref_base_id then names that block; otherwise it stays -1.
    if (fd->embed_ref && s.ref_id >= 0 && s.span > 0) {
        const cram_enc_window& w = x.win;
        if (w.ref_id == s.ref_id && w.bases && s.start >= w.start &&
            int64_t(s.start) + s.span - 1 <= w.end) {
            cram_block* blk = s.block(10);
            if (!blk || cram_block_append(blk, w.bases + (s.start - w.start), size_t(s.span)) < 0)
                return x.fail(nullptr, "out of memory");
            h->ref_base_id = 10;
        }
    }
    // Attach the encoders to this slice's blocks.
    for (int ds = 0; ds < DS_END; ++ds) {
        cram_series_codec* codec = ch->codecs[ds];
        if (!codec) continue;
        // Byte-oriented codecs write to the external block of their content id. BYTE_ARRAY_LEN
        // sends each half to its own external block or to the core. All other codecs write bits
        // into the core block 0.
        if (codec->codec == E_EXTERNAL || codec->codec == E_BYTE_ARRAY_STOP) {
            codec->out = s.block(codec->content_id);
        } else if (codec->codec == E_BYTE_ARRAY_LEN) {
            codec->len_codec->out = codec->len_codec->codec == E_EXTERNAL
                                        ? s.block(codec->len_codec->content_id)
                                        : core;
            codec->val_codec->out = codec->val_codec->codec == E_EXTERNAL
                                        ? s.block(codec->val_codec->content_id)
                                        : core;
            if (!codec->len_codec->out || !codec->val_codec->out)
                return x.fail(nullptr, "out of memory");
        } else {
            codec->out = core;
        }
        if (!codec->out && codec->codec != E_BYTE_ARRAY_LEN) return x.fail(nullptr, "out of memory");
    }
    if (cram_enc_write_records(x, s, core) < 0) return -1;
    // A bit value below 7 means the current byte is partly filled, so that byte is counted.
    // Setting bit back to 7 leaves the core byte-aligned before compression.
    core->byte += core->bit < 7 ? 1 : 0;
    core->bit = 7;

    // Compress; then the core first and every non-empty block behind it by content id.
    h->block_content_ids.clear();
    for (int id = 0; id < kCramEncodeBlockIds; ++id) {
        cram_block* blk = s.blocks[id];
        if (!blk) continue;
        // The core block is kept even when empty. Any other empty block is dropped and gets no
        // content id.
        if (id != 0 && blk->byte == 0) {
            cram_free_block(blk);
            s.blocks[id] = nullptr;
            continue;
        }
        blk->uncomp_size = blk->comp_size = int32_t(blk->byte);
        int rc;
        if (id == 0) {
            // The core is gzipped only above level 5 and when it is larger than 500 bytes;
            // otherwise it is given an empty method set.
            const bool gzip = fd->level > 5 && blk->byte > 500;
            rc = cram_compress_block(fd, blk, nullptr, gzip ? CRAM_SET_GZIP : 0, 1);
        } else {
            int methods, level;
            blockMethods(fd, id, &methods, &level);
            // Trial state comes from the container's shared encode state when that holds this id.
            // Otherwise an Encoder-local entry is created on demand.
            cram_metrics* m = size_t(id) < st->metrics.size() ? &st->metrics[size_t(id)] : nullptr;
            if (!m && !metrics[id] && !(metrics[id] = cram_new_metrics()))
                return x.fail(nullptr, "out of memory");
            rc = cram_compress_block(fd, blk, m ? m : metrics[id], methods, level);
        }
        if (rc < 0) return x.fail(nullptr, "cannot compress block %d", id);
        // Ownership moves to the output slice. Nulling the entry keeps the working slice from
        // freeing the block.
        out->blocks.push_back(blk);
        s.blocks[id] = nullptr;
        if (id != 0) h->block_content_ids.push_back(id);
    }
    h->num_blocks = int32_t(out->blocks.size());
    h->record_counter = counter;
    out->hdr_block = encodeSliceHeader(fd, h);
    if (!out->hdr_block) return x.fail(nullptr, "out of memory");
    // These on-disk sizes feed the landmarks and the container length that run computes.
    out->hdr_size = cram_block_size_on_disk(fd, out->hdr_block);
    out->body_size = 0;
    for (cram_block* blk : out->blocks) out->body_size += cram_block_size_on_disk(fd, blk);
    return 0;
}

int Encoder::run() {
    std::vector<BamRecord*>& bams = st->bams;
    std::vector<int> counts = st->slice_records;
    int64_t queued = 0;
    for (int n : counts) queued += n;
    // The per-slice counts must add up to the number of queued records; a mismatch stops before
    // any record is converted.
    if (queued != int64_t(bams.size()))
        return x.fail(nullptr, "slice record counts (%lld) differ from the queued records (%zu)",
                      static_cast<long long>(queued), bams.size());
    // A single-reference container counts as position sorted, which selects delta coding for AP.
    x.pos_sorted = !c->multi_seq;

    // Records to slices.
    std::vector<std::unique_ptr<cram_enc_slice>> slices;
    size_t next = 0;
    for (int n : counts) {
        slices.emplace_back(new cram_enc_slice);
        cram_enc_slice& s = *slices.back();
        // Multi-reference slices take ref id -2. Otherwise the slice takes the first record's tid,
        // and every other record must match it.
        s.ref_id = c->multi_seq ? -2 : bams[next]->tid;
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (int k = 0; k < n; ++k, ++next) {
            const BamRecord* b = bams[next];
            if (!c->multi_seq && b->tid != s.ref_id)
                return x.fail(b, "reference %d in a slice of reference %d", b->tid, s.ref_id);
            // Each run of one reference gets the window of exactly its records.
            const bool runStart = next == 0 || bams[next - 1]->tid != b->tid;
            // A window is fetched at the start of each run of one tid, so only one reference
            // window is held at a time.
            if (runStart && (b->tid >= 0 || x.win.ref_id == -3) && fetchWindow(x, bams, next) < 0)
                return -1;
            if (cram_enc_convert(x, s, b) < 0) return -1;
            const cram_enc_record& r = s.recs.back();
            lo = std::min<int64_t>(lo, r.apos);
            hi = std::max<int64_t>(hi, r.aend);
        }
        cram_enc_count_mates(x, s);
        if (s.ref_id >= 0) {
            const int64_t contig = fd->refs && size_t(s.ref_id) < fd->refs->entries.size()
                                       ? fd->refs->entries[size_t(s.ref_id)].length
                                       : hi;
            // The span is clamped to the contig but never ends before lo: lo 100 and hi 260 on a
            // 240-base contig give a span of 141. Without a known contig length, hi stands.
            hi = std::min(hi, std::max(contig, lo));
            s.start = int32_t(lo);
            s.span = int32_t(hi - lo + 1);
        } else if (s.ref_id == -1) {
            // Unmapped slices keep their start with a span of zero. Multi-reference slices keep
            // the default start and span.
            s.start = int32_t(lo);
            s.span = 0;
        }
    }
    // The queued BAM copies are freed once converted; every later step works on the converted
    // records.
    st->dropRecords();

    // A single-reference container whose slices are multi-reference cannot happen; several
    // references in a container mark it as such.
    cram_stats_encoding(fd, c->stats[DS_RI]);
    // Following the comment above, an RI value count above one marks the container multi-reference
    // even when multi_seq is off.
    const bool multiRef = c->multi_seq || c->stats[DS_RI]->nvals > 1;
    if (multiRef && fd->verbose) encodeLogger().log(Logger::kInfo, "Multi-ref container");

    bool anyIn = false, anySc = false, anyBb = c->stats[DS_BB]->nsamp > 0;
    for (auto& s : slices) {
        // Blocks 13 and 14 are the IN and SC content ids, so their presence in any slice means
        // that series was used.
        anyIn |= s->blocks[13] != nullptr;
        anySc |= s->blocks[14] != nullptr;
    }
    if (buildCodecs(anyIn, anySc, anyBb) < 0) return -1;

    c->num_records = 0;
    c->num_blocks = 0;
    c->length = 0;
    c->num_bases = x.num_bases;
    // Record counters continue from the container's own, and each slice gets the counter of its
    // first record.
    int64_t counter = c->record_counter;
    for (size_t i = 0; i < slices.size(); ++i) {
        cram_enc_slice& s = *slices[i];
        if (fd->verbose) encodeLogger().log(Logger::kInfo, "Encode slice %zu", i);
        cram_slice* out = cram_new_slice();
        if (!out || !(out->hdr = new (std::nothrow) cram_slice_header)) {
            cram_free_slice(out);
            return x.fail(nullptr, "out of memory");
        }
        c->slices.push_back(out);
        cram_slice_header* h = out->hdr;
        h->content_type = CRAM_MAPPED_SLICE;
        h->ref_seq_id = s.ref_id;
        h->ref_seq_start = s.ref_id == -2 ? 0 : s.start;
        h->ref_seq_span = s.ref_id == -2 ? 0 : s.span;
        h->num_records = int32_t(s.recs.size());
        memset(h->md5, 0, 16);
        // The MD5 is computed only for mapped slices in 2.x and later, with a reference and a
        // span; it stays zero when the window does not cover the span. The window held is the last
        // one fetched, so a slice on a different reference fails.
        if (x.major >= 2 && s.ref_id >= 0 && !fd->no_ref && s.span > 0) {
            // Multi-reference slices were refetched per run: fetch this slice's own window.
            if (x.win.ref_id != s.ref_id) {
                return x.fail(nullptr, "no reference window for slice %zu", i);
            }
            const cram_enc_window& w = x.win;
            if (w.bases && s.start >= w.start && int64_t(s.start) + s.span - 1 <= w.end) {
                unsigned int size = 0;
                EVP_Digest(w.bases + (s.start - w.start), size_t(s.span), h->md5, &size, EVP_md5(),
                           nullptr);
            }
        }
        if (finishSlice(s, out, counter) < 0) return -1;
        counter += h->num_records;
        c->num_records += h->num_records;
    }

    // The compression header is built only after every slice, because the used tags and the codecs
    // are final only then.
    c->tags_used.assign(x.tag_set.begin(), x.tag_set.end());
    c->comp_hdr->AP_delta = x.pos_sorted;
    c->comp_hdr_block = cram_build_compression_header(fd, c->comp_hdr, x.pos_sorted, c->tags_used);
    if (!c->comp_hdr_block) return x.fail(nullptr, "cannot build the compression header");
    c->comp_hdr_size = cram_block_size_on_disk(fd, c->comp_hdr_block);

    // Landmarks from on-disk sizes; the container's span covers every slice.
    const cram_slice_header* first = c->slices[0]->hdr;
    // A multi-reference container gets id -2 with start and span 0. Otherwise it starts where its
    // first slice starts, and the loop below grows the span to cover every slice.
    c->ref_seq_id = multiRef ? -2 : first->ref_seq_id;
    c->ref_seq_start = multiRef ? 0 : first->ref_seq_start;
    c->ref_seq_span = multiRef ? 0 : first->ref_seq_span;
    c->landmarks.clear();
    // Landmarks are offsets from the end of the container header, so the first slice begins after
    // the compression header.
    int64_t offset = c->comp_hdr_size;
    for (size_t i = 0; i < c->slices.size(); ++i) {
        const cram_slice* out = c->slices[i];
        if (offset > INT32_MAX) return x.fail(nullptr, "container larger than 2 GiB");
        c->landmarks.push_back(int32_t(offset));
        // Each slice adds its own blocks plus its header block, and the first slice also counts
        // the compression header block. Two slices with 5 and 4 blocks give 7 + 5 = 12.
        c->num_blocks += out->hdr->num_blocks + 1 + (i == 0 ? 1 : 0);
        if (!multiRef && out->hdr->ref_seq_id >= 0) {
            // Slices at 100 with span 50 and at 140 with span 100 end at 240, so the container's
            // span becomes 140.
            int64_t endAt = int64_t(out->hdr->ref_seq_start) + out->hdr->ref_seq_span;
            if (endAt > int64_t(c->ref_seq_start) + c->ref_seq_span)
                c->ref_seq_span = int32_t(endAt - c->ref_seq_start);
        }
        offset += out->hdr_size + out->body_size;
    }
    if (offset > INT32_MAX) return x.fail(nullptr, "container larger than 2 GiB");
    c->length = int32_t(offset);
    return 0;
}

}  // namespace

int cram_encode_container(cram_fd* fd, cram_container* c) {
    // Without encode state there are no queued records and nowhere to store a reason, so this
    // fails without one.
    if (!c->enc) return -1;
    Encoder e(fd, c);
    int rc;
    try {
        rc = e.run();
    } catch (const std::bad_alloc&) {
        // An allocation failure thrown anywhere in run becomes an ordinary failure with a reason.
        rc = e.x.fail(nullptr, "out of memory");
    }
    if (rc < 0) {
        // On failure the reason is kept, the records are dropped, and every slice and the header
        // block are freed, so no partly encoded container is left to write.
        c->enc->error = e.x.error.empty() ? "cannot encode the container" : e.x.error;
        c->enc->dropRecords();
        for (cram_slice* s : c->slices) cram_free_slice(s);
        c->slices.clear();
        cram_free_block(c->comp_hdr_block);
        c->comp_hdr_block = nullptr;
        return -1;
    }
    return 0;
}

const std::string& cram_container_error(const cram_container* c) {
    static const std::string none;
    // Containers without encode state all share one empty string that lasts for the whole program.
    return c->enc ? c->enc->error : none;
}

int cram_renumber_container(cram_fd* fd, cram_container* c) {
    c->record_counter = fd->record_counter;
    int64_t shift = 0;
    // Each slice header is re-encoded with its new counter, and a longer counter coding changes
    // its size. Each landmark shifts by the growth of the slice headers before it: if both of two
    // headers grow by one byte, the landmarks shift by 0 and 1 and the length by 2.
    for (size_t i = 0; i < c->slices.size(); ++i) {
        cram_slice* s = c->slices[i];
        if (i < c->landmarks.size()) c->landmarks[i] += int32_t(shift);
        s->hdr->record_counter = fd->record_counter;
        // The descriptor's counter advances past each slice, so the next container continues from
        // where this one ends.
        fd->record_counter += s->hdr->num_records;
        cram_block* b = encodeSliceHeader(fd, s->hdr);
        if (!b) {
            cram_fail(fd, CRAM_ERR_NOMEM, "CRAM file %s: out of memory", fd->path.c_str());
            return -1;
        }
        const int64_t size = cram_block_size_on_disk(fd, b);
        shift += size - s->hdr_size;
        s->hdr_size = size;
        cram_free_block(s->hdr_block);
        s->hdr_block = b;
    }
    c->length += int32_t(shift);
    return 0;
}
