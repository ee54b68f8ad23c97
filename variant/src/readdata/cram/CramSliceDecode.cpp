// Slice decoding. Records are decoded in one pass: integer series coded EXTERNAL are read
// 256 records at a time; each mapped record rebuilds its bases from the reference and its
// read features, building CIGAR, MD and NM as it goes.
#include "readdata/cram/CramSliceDecode.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <string>

#include "base/Logger.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamRecordOps.h"
#include "readdata/cram/CramCodec.h"
#include "readdata/cram/CramCompressionHeader.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramSamHeader.h"
#include "readdata/cram/CramSeek.h"
#include "readdata/cram/CramSlice.h"

// Only the name and aux blocks need freeing here; the other buffers are standard containers.
cram_slice_records::~cram_slice_records() {
    cram_free_block(names);
    cram_free_block(aux);
}

// Swaps buffers with `from` so each side keeps the other's allocations for reuse. The names and
// aux block pointers change owner along with them. Both sides become undecoded, and `from` loses
// the records it received.
void cram_slice_records::adoptBuffers(cram_slice_records& from) {
    std::swap(crecs, from.crecs);
    std::swap(cigar, from.cigar);
    std::swap(names, from.names);
    std::swap(aux, from.aux);
    std::swap(seqs, from.seqs);
    std::swap(quals, from.quals);
    decoded = false;
    from.decoded = false;
    from.crecs.clear();
}

// Writes the digits most significant first, with no terminator, and returns the end. For example,
// 305 is collected as "503" and written as "305". Twenty digits are enough for any uint64_t.
char* append_decimal(char* out, uint64_t value) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    while (n) *out++ = digits[--n];
    return out;
}

namespace {

const Logger kLog("CRAM");

// Process-wide: the boundary warning is printed once, whatever thread decodes.
std::atomic<bool> warnedPastContig{false};

// Number of records whose EXTERNAL integer series are read ahead at once.
constexpr int kBatch = 256;
// Bases one feature of a record without stored bases may carry.
constexpr int kSinkSize = 1 << 20;
// A BAM CIGAR word keeps 4 bits for the operation, which leaves 28 bits for the length.
constexpr uint32_t kMaxCigarLen = (1u << 28) - 1;

// 1.x files number the BAM flag bits in another order: their bits 0..8 are BAM's 0x400, 0x200,
// 0x100, 0x80, 0x40, 0x10, 0x4, 0x2, 0x1; the mate bits come from MF, higher values mean nothing.
int32_t cram1BamFlags(int32_t v) {
    // For example, v = 5 (bits 0 and 2) gives 0x400 | 0x100 = 0x500. Any value with a bit above
    // bit 8 gives 0.
    static const int32_t kBam[9] = {0x400, 0x200, 0x100, 0x80, 0x40, 0x10, 0x4, 0x2, 0x1};
    if (v >= 512) return 0;
    int32_t flags = 0;
    for (int bit = 0; bit < 9; ++bit)
        if (v & (1 << bit)) flags |= kBam[bit];
    return flags;
}

// These values are BAM's operation codes, stored in the low 4 bits of each CIGAR word.
enum CigarOp : uint32_t { OP_M = 0, OP_I = 1, OP_D = 2, OP_N = 3, OP_S = 4, OP_H = 5, OP_P = 6 };

// NO_WINDOW: no reference. SLICE_WINDOW: the slice's span, fetched once. EMBEDDED_WINDOW: a block
// inside the slice. READ_WINDOW: a prefix of a whole contig, set up for one read.
enum WindowKind { NO_WINDOW, SLICE_WINDOW, EMBEDDED_WINDOW, READ_WINDOW };

// Turns the 16 digest bytes into 32 lowercase hex characters for the mismatch message.
std::string hex(const uint8_t* d) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// One decoder per call to cram_decode_slice. run drives it: it sets up the reference window,
// checks the MD5, decodes each record into the slice's records, then links mates.
struct SliceDecoder {
    cram_fd* fd;
    cram_container* c;
    cram_slice* s;
    sam_hdr* h;
    cram_compression_header* ch;
    // Set by run to the slice's first block and handed to every codec call.
    cram_block* core = nullptr;
    // Decoded records, CIGARs, bases, qualities, names and tags all go into the slice's own record
    // buffers.
    cram_slice_records& R;
    int major;
    int nrefs;
    int r = -1;  // record being decoded
    bool failed = false;

    // Reference window: ref points at the base of 1-based position refStart.
    WindowKind window = NO_WINDOW;
    const char* ref = nullptr;
    int64_t refStart = 0, refEnd = 0;
    // Freed by cram_decode_slice after run, whether or not decoding succeeded.
    const char* sliceSpan = nullptr;  // span request to give back at the end
    int readContig = -1;              // contig of the per-read whole-contig pointer
    const char* readBase = nullptr;   // base 1 of that contig
    int64_t readAvail = 0;

    // The 1 MiB sink is allocated only when the first feature of a base-less record needs
    // somewhere to write.
    std::string sinkBuffer;
    char* sink() {
        if (sinkBuffer.empty()) sinkBuffer.resize(size_t(kSinkSize));
        return &sinkBuffer[0];
    }

    // Six series with kBatch values each; batched[i] says whether series i was read ahead for the
    // current group of records.
    int32_t batch[6][kBatch];
    bool batched[6] = {};

    // With no header, nrefs is 0, so any reference id from a record is out of range.
    SliceDecoder(cram_fd* f, cram_container* ct, cram_slice* sl, sam_hdr* hd)
        : fd(f), c(ct), s(sl), h(hd), ch(ct->comp_hdr), R(sl->recs),
          major(cram_major_version(f)), nrefs(int(hd ? hd->sq.size() : 0)) {}

    int fail(int bits, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // The loaded reference list wins when it has an entry for the id; otherwise the header's @SQ
    // length is used; otherwise 0.
    int64_t contigLength(int id) const {
        if (fd->refs && id >= 0 && size_t(id) < fd->refs->entries.size())
            return fd->refs->entries[size_t(id)].length;
        return id >= 0 && id < nrefs ? h->sq[size_t(id)].len : 0;
    }
    // Looked up in the same order as contigLength; "*" is used when neither source knows the id.
    const char* contigName(int id) const {
        if (fd->refs && id >= 0 && size_t(id) < fd->refs->entries.size())
            return fd->refs->entries[size_t(id)].name.c_str();
        return id >= 0 && id < nrefs ? h->sq[size_t(id)].name.c_str() : "*";
    }

    // Series decoding: false when the codec is missing or fails (recorded).
    bool codecFor(int ds, cram_series_codec** codec) {
        *codec = ch->codecs[ds];
        // A data series without a codec in the compression header cannot be decoded, so it fails
        // instead of yielding a zero.
        if (*codec) return true;
        fail(CRAM_ERR_IO, "no codec for data series %s", cram_data_series_key(ds));
        return false;
    }
    bool decodeInt(int ds, int32_t* v) {
        cram_series_codec* codec;
        if (!codecFor(ds, &codec)) return false;
        int one = 1;
        // One value is asked for; the codec writes an int32_t through `v`.
        if (codec->decode(s, codec, core, reinterpret_cast<char*>(v), &one) < 0) {
            fail(CRAM_ERR_IO, "cannot decode data series %s", cram_data_series_key(ds));
            return false;
        }
        return true;
    }
    bool decodeBytes(int ds, char* out, int n) {
        cram_series_codec* codec;
        if (!codecFor(ds, &codec)) return false;
        int count = n;
        // Exactly n bytes are asked for.
        if (codec->decode(s, codec, core, out, &count) < 0) {
            fail(CRAM_ERR_IO, "cannot decode data series %s", cram_data_series_key(ds));
            return false;
        }
        return true;
    }
    // Byte arrays (IN, SC, BB, QQ) into out, which has room for `room` bytes; *n the count.
    bool decodeArray(int ds, char* out, int room, int* n) {
        cram_series_codec* codec;
        if (!codecFor(ds, &codec)) return false;
        *n = room;
        // The codec reports how many bytes it wrote in *n. A negative count, or one beyond `room`,
        // is treated as a failure just like a decoding error.
        if (codec->decode(s, codec, core, out, n) < 0 || *n < 0 || *n > room) {
            fail(CRAM_ERR_IO, "data series %s does not fit the read's length",
                 cram_data_series_key(ds));
            return false;
        }
        return true;
    }

    // Batched integer series: BF CF RI RL AP RG.
    static int batchIndex(int ds) {
        // The slots follow the order used in refillBatches; -1 means the series is always decoded
        // one value at a time.
        switch (ds) {
            case DS_BF: return 0;
            case DS_CF: return 1;
            case DS_RI: return 2;
            case DS_RL: return 3;
            case DS_AP: return 4;
            case DS_RG: return 5;
            default: return -1;
        }
    }
    // Reads n values ahead for each of the six series that is EXTERNAL-coded with integer values.
    // Series that are not batched are decoded one record at a time, in record order.
    bool refillBatches(int n) {
        const int series[] = {DS_BF, DS_CF, DS_RI, DS_RL, DS_AP, DS_RG};
        for (int ds : series) {
            int i = batchIndex(ds);
            cram_series_codec* codec = ch->codecs[ds];
            // RI is batched only in multi-reference slices (reference id -2) from major version 2,
            // the one case where decodeRecord reads RI at all.
            batched[i] = codec && codec->codec == E_EXTERNAL && codec->kind == VALUE_INT &&
                         (ds != DS_RI || (s->hdr->ref_seq_id == -2 && major >= 2));
            if (!batched[i]) continue;
            int count = n;
            // fail always returns -1, so this comparison yields false.
            if (codec->decode(s, codec, core, reinterpret_cast<char*>(batch[i]), &count) < 0)
                return fail(CRAM_ERR_IO, "cannot decode data series %s",
                            cram_data_series_key(ds)) == 0;
        }
        return true;
    }
    // r % kBatch selects the value within the current group. For example, record 300 uses slot 44
    // of the group filled at record 256.
    bool seriesValue(int ds, int32_t* v) {
        int i = batchIndex(ds);
        if (i >= 0 && batched[i]) {
            *v = batch[i][r % kBatch];
            return true;
        }
        return decodeInt(ds, v);
    }

    int setUpWindow();
    int checkMd5();
    void templateLength(int first);
    int decodeRecord(cram_record& cr);
    bool decodeTags(cram_record& cr, bool* hasMD, bool* hasNM);
    bool decodeTag(cram_record& cr, const uint8_t key[3], bool* hasMD, bool* hasNM);
    int decodeSeq(cram_record& cr, bool hasMD, bool hasNM);
    bool readWindow(int refId, int64_t upTo);
    bool need(int refId, int64_t p);
    void resolveMates();
    int run();
};

// The message is cut off at 511 characters. Inside the record loop, the record number shown is
// 1-based and continues from the slice's record counter: counter 1000 and r = 4 show record 1005.
int SliceDecoder::fail(int bits, const char* format, ...) {
    char what[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(what, sizeof what, format, ap);
    va_end(ap);
    failed = true;
    if (r >= 0)
        cram_fail(fd, bits, "CRAM file %s: container at offset %lld: record %lld: %s",
                  fd->path.c_str(), static_cast<long long>(c->position),
                  static_cast<long long>(s->hdr->record_counter + r + 1), what);
    else
        cram_fail(fd, bits, "CRAM file %s: container at offset %lld: slice: %s", fd->path.c_str(),
                  static_cast<long long>(c->position), what);
    return -1;
}

// The whole contig, as far as the loader has read it, serves the reads of slices without a
// reference span of their own.
bool SliceDecoder::readWindow(int refId, int64_t upTo) {
    // The fetch is reused while the same contig is asked for and enough of it is loaded; otherwise
    // bases 1..upTo are fetched again.
    if (refId != readContig || readAvail < upTo) {
        std::string why;
        int64_t avail = 0;
        const char* p = cram_ref_get(fd->refs ? fd->refs->source : nullptr, contigName(refId), 1,
                                     upTo, 1, &avail, &why);
        if (!p || avail < upTo) {
            fail(CRAM_ERR_IO | CRAM_ERR_NOREF, "Unable to fetch reference #%d %d..%lld%s%s", refId, 1,
                 static_cast<long long>(upTo), why.empty() ? "" : ": ", why.c_str());
            // Forgetting the contig makes the next call fetch again instead of reusing a failed
            // state.
            readContig = -1;
            return false;
        }
        readContig = refId;
        readBase = p;
        readAvail = avail;
    }
    // The window now starts at base 1 of the contig, so ref[p - 1] is position p.
    window = READ_WINDOW;
    ref = readBase;
    refStart = 1;
    refEnd = readAvail;
    return true;
}

// Makes the window cover 1-based position p of the record's contig.
bool SliceDecoder::need(int refId, int64_t p) {
    // Reaching past a read window extends it to p + 16384 bases (kBatch * 64), capped at the
    // contig's length, so walking along a long read fetches in chunks. The fixed windows cannot
    // grow, so reaching past them fails.
    if (p <= refEnd) return true;
    if (window == READ_WINDOW)
        return readWindow(refId, std::min(p + kBatch * 64, contigLength(refId)));
    fail(CRAM_ERR_IO, "reference position %lld lies past the slice's reference window %lld..%lld",
         static_cast<long long>(p), static_cast<long long>(refStart),
         static_cast<long long>(refEnd));
    return false;
}

int SliceDecoder::setUpWindow() {
    const cram_slice_header* sh = s->hdr;
    if (sh->ref_seq_id < 0) return 0;
    if (sh->ref_seq_id >= nrefs)
        return fail(CRAM_ERR_IO, "reference id %d outside the header's %d references",
                    sh->ref_seq_id, nrefs);
    const int64_t start = sh->ref_seq_start, span = sh->ref_seq_span;
    if (span < 0) return fail(CRAM_ERR_IO, "negative reference span %lld", static_cast<long long>(span));
    if (sh->ref_base_id >= 0) {
        cram_block* b = cram_slice_external_block(s, sh->ref_base_id);
        if (!b) return fail(CRAM_ERR_IO, "embedded reference block %d missing", sh->ref_base_id);
        window = EMBEDDED_WINDOW;
        ref = reinterpret_cast<const char*>(b->data);
        refStart = start;
        // The window ends where the span or the block ends, whichever comes first. For example,
        // start 1000, span 500 and a 300-byte block give a window of 1000..1299.
        refEnd = start + std::min<int64_t>(span, b->uncomp_size) - 1;
        return 0;
    }
    if (fd->no_ref || ch->no_ref) return 0;
    refStart = std::max<int64_t>(start, 1);
    refEnd = std::min(start + span - 1, contigLength(sh->ref_seq_id));
    // A zero span, or a start past the contig's end, gives an empty window whose refEnd is
    // refStart - 1.
    if (refEnd < refStart) refEnd = refStart - 1;
    std::string why;
    int64_t avail = 0;
    const char* p = cram_ref_get(fd->refs ? fd->refs->source : nullptr, contigName(sh->ref_seq_id),
                                 refStart, refEnd, 0, &avail, &why);
    // A fetch that returns fewer bases than asked for is released and treated as a failed fetch.
    if (p && avail < refEnd) {
        cram_ref_free(fd->refs->source, p);
        p = nullptr;
    }
    if (!p)
        return fail(CRAM_ERR_IO | CRAM_ERR_NOREF, "Unable to fetch reference #%d %lld..%lld%s%s",
                    sh->ref_seq_id, static_cast<long long>(start),
                    static_cast<long long>(start + span - 1), why.empty() ? "" : ": ", why.c_str());
    // Kept so that cram_decode_slice releases it after decoding.
    sliceSpan = p;
    window = SLICE_WINDOW;
    ref = p;
    return 0;
}

// The check is skipped below major version 2, for slices without a single reference, when MD5
// checks are turned off, or when the header's digest field holds zeros.
int SliceDecoder::checkMd5() {
    const cram_slice_header* sh = s->hdr;
    static const uint8_t zero[16] = {};
    if (major < 2 || sh->ref_seq_id < 0 || fd->ignore_md5 || !memcmp(sh->md5, zero, 16)) return 0;
    if (window == NO_WINDOW) {
        if (fd->no_ref || ch->no_ref) return 0;  // nothing to compare with, by request
        return fail(CRAM_ERR_IO, "no reference to check the slice's MD5 against");
    }
    // The digest covers the slice's span as seen through the window. The offset is where the slice
    // starts inside the window (0 when the window start was clamped to 1), and the length is
    // clipped to what the window holds and never goes below 0.
    const int64_t offset = std::max<int64_t>(sh->ref_seq_start - refStart, 0);
    int64_t length = std::min<int64_t>(sh->ref_seq_span, refEnd - refStart + 1 - offset);
    length = std::max<int64_t>(length, 0);
    uint8_t digest[16];
    unsigned int size = 0;
    EVP_Digest(ref + offset, size_t(length), digest, &size, EVP_md5(), nullptr);
    if (memcmp(digest, sh->md5, 16) != 0)
        return fail(CRAM_ERR_IO,
                    "md5sum reference mismatch for ref %d pos %lld..%lld (CRAM: %s, Ref: %s): "
                    "wrong reference, or other bases in it",
                    sh->ref_seq_id, static_cast<long long>(refStart),
                    static_cast<long long>(refEnd), hex(sh->md5).c_str(), hex(digest).c_str());
    return 0;
}

// Appends one stored tag, its 3-byte key and the value its codec decodes, to the aux block.
bool SliceDecoder::decodeTag(cram_record& cr, const uint8_t key[3], bool* hasMD, bool* hasNM) {
    // Packs the three key bytes into one integer, first byte highest, to look up the tag's codec.
    const uint32_t id = uint32_t(key[0]) << 16 | uint32_t(key[1]) << 8 | key[2];
    cram_series_codec* codec = cram_tag_codec(ch, id);
    if (!codec) {
        fail(CRAM_ERR_IO, "tag %c%c:%c missing from the tag map", key[0], key[1], key[2]);
        return false;
    }
    // Where this tag's field begins, so the size of what the codec appends can be checked.
    const size_t at = R.aux->byte;
    int n = 1;
    // The codec receives the aux block itself as its output and appends the value after the key.
    if (cram_block_append(R.aux, key, 3) < 0 ||
        codec->decode(s, codec, core, reinterpret_cast<char*>(R.aux), &n) < 0) {
        fail(CRAM_ERR_IO, "cannot decode tag %c%c:%c", key[0], key[1], key[2]);
        return false;
    }
    const size_t field = R.aux->byte - at;
    // The appended bytes must form exactly one BAM aux field of the type in the key; anything else
    // is a failure rather than a corrupt record.
    if (bam_aux_field_size(R.aux->data + at, R.aux->data + R.aux->byte) != field) {
        fail(CRAM_ERR_IO, "tag %c%c:%c holds %zu bytes, not a value of its type", key[0], key[1],
             key[2], field - 3);
        return false;
    }
    if (key[0] == 'M' && key[1] == 'D') *hasMD = true;
    if (key[0] == 'N' && key[1] == 'M') *hasNM = true;
    cr.aux_size += int32_t(field);
    ++cr.ntags;
    return true;
}

bool SliceDecoder::decodeTags(cram_record& cr, bool* hasMD, bool* hasNM) {
    *hasMD = *hasNM = false;
    // The record's tags start at the aux block's current end; aux_size and ntags grow with each
    // tag.
    cr.aux = int32_t(R.aux->byte);
    cr.aux_size = 0;
    cr.ntags = 0;
    if (major < 2) {
        // 1.x files have no tag lists: a tag count, then each tag's key and type as one integer.
        uint8_t count;
        if (!decodeBytes(DS_TC, reinterpret_cast<char*>(&count), 1)) return false;
        for (int i = 0; i < count; ++i) {
            int32_t v;
            if (!decodeInt(DS_TN, &v)) return false;
            const uint8_t key[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
            if (!decodeTag(cr, key, hasMD, hasNM)) return false;
        }
        return true;
    }
    int32_t tl;
    if (!decodeInt(DS_TL, &tl)) return false;
    // TL holds offsets into TD, each starting a NUL-terminated list of 3-byte keys.
    if (tl < 0 || size_t(tl) >= ch->TL.size()) {
        fail(CRAM_ERR_IO, "tag list %d outside the compression header's %zu", tl, ch->TL.size());
        return false;
    }
    cr.TL = tl;
    const uint8_t* list = ch->TD.data() + ch->TL[size_t(tl)];
    // strnlen is bounded by the rest of TD, so a list without a terminator stops at TD's end.
    const size_t listLen = strnlen(reinterpret_cast<const char*>(list),
                                   ch->TD.size() - size_t(ch->TL[size_t(tl)]));
    // For example, 6 bytes make two keys, while 7 bytes fail.
    if (listLen % 3) {
        fail(CRAM_ERR_IO, "tag list %d is not a list of three-byte keys", tl);
        return false;
    }
    for (size_t i = 0; i < listLen; i += 3)
        if (!decodeTag(cr, list + i, hasMD, hasNM)) return false;
    return true;
}

// Walks the read features in order. The gaps between them are filled with reference bases as
// matches, each feature writes its bases or qualities and adds CIGAR operations, and MD and NM are
// built when asked for and not stored. It finishes by checking that the CIGAR covers the read and
// by reading MQ and the quality array.
int SliceDecoder::decodeSeq(cram_record& cr, bool hasMD, bool hasNM) {
    const int32_t len = cr.len;
    // Records stored without bases still carry features that shape the CIGAR; their bases
    // go nowhere.
    const bool noSeq = cr.cram_flags & 0x8;
    // An embedded reference counts even when external references are turned off.
    const bool haveRef = !(fd->no_ref || ch->no_ref) || window == EMBEDDED_WINDOW;
    // Reads of slices without a window of their own fetch their contig up to apos + 2 × len,
    // capped at the contig's length; need can extend this later.
    if (window == NO_WINDOW && haveRef) {
        if (cr.ref_id < 0 || cr.ref_id >= nrefs)
            return fail(CRAM_ERR_IO, "mapped read with reference id %d", cr.ref_id);
        if (!readWindow(cr.ref_id, std::min<int64_t>(int64_t(cr.apos) + 2 * int64_t(len),
                                                     contigLength(cr.ref_id))))
            return -1;
    }
    const bool withRef = window != NO_WINDOW && cr.ref_id >= 0;
    if (withRef && cr.apos < std::max<int64_t>(refStart, 1))
        return fail(CRAM_ERR_IO, "Failed to decode read at %s:%d: it starts before the reference window",
                    contigName(cr.ref_id), cr.apos);
    // MD/NM are produced only when enabled, with a reference, and for reads stored with bases.
    const bool decodeMd = fd->decode_md && withRef && !(cr.cram_flags & 0x8);
    const bool makeMD = decodeMd && !hasMD, makeNM = decodeMd && !hasNM;
    const int64_t contigLen = cr.ref_id >= 0 ? contigLength(cr.ref_id) : 0;

    // These point into space appended for this read in decodeRecord.
    char* seq = &R.seqs[size_t(cr.seq)];
    uint8_t* qual = reinterpret_cast<uint8_t*>(&R.quals[size_t(cr.qual)]);
    const bool qualArray = cr.cram_flags & 0x1;
    bool qualDefaulted = false;  // 30 set beside qualities the features store
    // The first quality written by a feature, when the read has no quality array, fills the whole
    // read with 30 so that unset bases get a value.
    auto storeQuality = [&](int64_t at, uint8_t q) {
        if (noSeq) return;
        if (!qualArray && !qualDefaulted) {
            memset(qual, 30, size_t(len));
            qualDefaulted = true;
        }
        qual[at] = q;
    };

    std::string md;
    bool mdLost = false;
    int64_t mdDist = 0, nm = 0;
    int32_t nFeatures;
    if (!decodeInt(DS_FN, &nFeatures)) return -1;
    if (nFeatures < 0) return fail(CRAM_ERR_IO, "negative feature count %d", nFeatures);

    cr.cigar = int32_t(R.cigar.size());
    // refPos is the 0-based last reference position consumed, so the next base is refPos + 1 in
    // 1-based terms. seqPos is the 1-based next read base.
    int64_t refPos = int64_t(cr.apos) - 1;  // 0-based
    int64_t seqPos = 1, prevPos = 0;
    uint32_t op = OP_M;
    int64_t opLen = 0;
    // Flushes the pending operation as a BAM word (length << 4 | op). A zero-length operation is
    // dropped.
    auto emit = [&]() -> bool {
        if (opLen == 0) return true;
        if (opLen > kMaxCigarLen) {
            fail(CRAM_ERR_IO, "CIGAR operation of %lld bases", static_cast<long long>(opLen));
            return false;
        }
        R.cigar.push_back(uint32_t(opLen) << 4 | op);
        opLen = 0;
        return true;
    };
    // Runs of the same operation merge. For example, a pending M3 followed by a substitution's M1
    // becomes M4.
    auto addOp = [&](uint32_t o, int64_t n) -> bool {
        if (o != op && !emit()) return false;
        op = o;
        opLen += n;
        return true;
    };
    // Copies k reference bases into the read at seqPos; N past the contig's end.
    auto copyRef = [&](int64_t k) -> bool {
        if (!withRef || noSeq) return true;
        // `have` is the part of k inside the contig. For example, contigLen 1000, refPos 998 and k
        // = 5 give have = 2, followed by 3 N's and a single process-wide warning.
        int64_t have = std::min<int64_t>(k, std::max<int64_t>(contigLen - refPos, 0));
        if (have < k && !warnedPastContig.exchange(true))
            kLog.log(Logger::kWarn, "Ref pos outside of ref sequence boundary");
        if (have > 0) {
            if (!need(cr.ref_id, refPos + have)) return false;
            // The window's base at index 0 is position refStart, hence the offset refPos + 1 -
            // refStart.
            memcpy(seq + seqPos - 1, ref + (refPos + 1 - refStart), size_t(have));
        }
        if (have < k) memset(seq + seqPos - 1 + have, 'N', size_t(k - have));
        return true;
    };
    // Where the bases of a feature at 1-based read position pos go.
    auto basesAt = [&](int64_t pos) -> char* { return noSeq ? sink() : seq + pos - 1; };
    // Bases left in the read from pos on. For example, len 100 and pos 96 give 5; base-less reads
    // get the whole sink.
    auto roomAt = [&](int64_t pos) -> int {
        return noSeq ? kSinkSize : int(std::max<int64_t>(len - (pos - 1), 0));
    };
    auto refBase = [&](int64_t pos1) -> char { return ref[pos1 - refStart]; };
    // Room for n bases written at 1-based read position pos.
    auto inside = [&](int64_t pos, int64_t n, char code) -> bool {
        // Bases must start at position 1 or later and end within the read, or within the sink for
        // base-less reads.
        if (pos >= 1 && (noSeq ? n <= kSinkSize : pos - 1 + n <= len)) return true;
        fail(CRAM_ERR_IO, "feature %c at read position %lld of %lld bases runs past the read's %d",
             code, static_cast<long long>(pos), static_cast<long long>(n), len);
        return false;
    };

    for (int32_t f = 0; f < nFeatures; ++f) {
        uint8_t code;
        int32_t fp;
        if (!decodeBytes(DS_FC, reinterpret_cast<char*>(&code), 1) || !decodeInt(DS_FP, &fp))
            return -1;
        // FP is the distance from the previous feature's position, which is why a negative value
        // is rejected.
        const int64_t pos = int64_t(fp) + prevPos;
        if (fp < 0 || pos < 1)
            return fail(CRAM_ERR_IO, "feature %c at read position %lld", code,
                        static_cast<long long>(pos));
        // The bases between the last feature and this one match the reference. For example, pos 10
        // with seqPos 4 copies 6 bases and adds M6.
        if (pos > seqPos) {
            // Position len + 1, one past the last base, is allowed, for features that consume no
            // read bases there.
            if (!noSeq && pos > int64_t(len) + 1)
                return fail(CRAM_ERR_IO, "feature at read position %lld past the read's %d bases",
                            static_cast<long long>(pos), len);
            const int64_t k = pos - seqPos;
            if (!copyRef(k) || !addOp(OP_M, k)) return -1;
            refPos += k;
            mdDist += k;
            seqPos = pos;
        }
        prevPos = pos;
        switch (code) {
            case 'S': {
                // Emitting before and after keeps the soft clip as its own operation, never merged
                // with neighbours.
                if (!emit()) return -1;
                int n;
                // 1.x files store soft-clipped bases with the inserted ones.
                if (!decodeArray(major < 2 ? DS_IN : DS_SC, basesAt(pos), roomAt(pos), &n))
                    return -1;
                if (n > 0 && !inside(pos, n, 'S')) return -1;
                op = OP_S;
                opLen = n;
                if (!emit()) return -1;
                seqPos += n;
                break;
            }
            case 'X': {
                uint8_t sub;
                if (!decodeBytes(DS_BS, reinterpret_cast<char*>(&sub), 1)) return -1;
                // The code (0..3) picks the column of the substitution matrix; the row comes from
                // the reference base, with row 4 for any other base or when there is no reference.
                if (sub > 3) return fail(CRAM_ERR_IO, "substitution code %d", sub);
                if (!inside(pos, 1, 'X')) return -1;
                char base;
                if (withRef && refPos < contigLen) {
                    if (!need(cr.ref_id, refPos + 1)) return -1;
                    char rb = refBase(refPos + 1);
                    int row;
                    switch (rb) {
                        case 'A': case 'a': row = 0; break;
                        case 'C': case 'c': row = 1; break;
                        case 'G': case 'g': row = 2; break;
                        case 'T': case 't': row = 3; break;
                        default: row = 4;
                    }
                    base = ch->substitution_matrix[row][sub];
                    if (makeMD) {
                        char buf[24];
                        // MD gets the match count, then the reference base. For example, 12
                        // matches before a mismatch at an A add "12A".
                        md.append(buf, append_decimal(buf, uint64_t(mdDist)));
                        md += rb;
                        mdDist = 0;
                    }
                } else {
                    base = ch->substitution_matrix[4][sub];
                }
                *basesAt(pos) = base;
                ++nm;
                if (!addOp(OP_M, 1)) return -1;
                ++seqPos;
                ++refPos;
                break;
            }
            case 'D': {
                int32_t n;
                if (!decodeInt(DS_DL, &n)) return -1;
                if (n < 0) return fail(CRAM_ERR_IO, "deletion of %d bases", n);
                // A deletion past the contig's end has no bases to name: no MD then.
                if (makeMD && refPos + n > contigLen) mdLost = true;
                if (makeMD && !mdLost) {
                    if (!need(cr.ref_id, refPos + n)) return -1;
                    char buf[24];
                    md.append(buf, append_decimal(buf, uint64_t(mdDist)));
                    md += '^';
                    // The deleted reference bases follow '^', as in "5^AC".
                    md.append(ref + (refPos + 1 - refStart), size_t(n));
                    mdDist = 0;
                }
                if (!addOp(OP_D, n)) return -1;
                refPos += n;
                nm += n;
                break;
            }
            case 'I': {
                int n;
                // Inserted bases consume the read but not the reference, and each one counts
                // towards NM.
                if (!decodeArray(DS_IN, basesAt(pos), roomAt(pos), &n))
                    return -1;
                if (n > 0 && !inside(pos, n, 'I')) return -1;
                if (!addOp(OP_I, n)) return -1;
                seqPos += n;
                nm += n;
                break;
            }
            case 'i': {
                // A single inserted base taken from BA.
                if (!inside(pos, 1, 'i') || !decodeBytes(DS_BA, basesAt(pos), 1) || !addOp(OP_I, 1))
                    return -1;
                ++seqPos;
                ++nm;
                break;
            }
            case 'B': {
                uint8_t q;
                // A base with its quality, counted as a match: it adds to neither NM nor MD.
                if (!inside(pos, 1, 'B') || !decodeBytes(DS_BA, basesAt(pos), 1) ||
                    !decodeBytes(DS_QS, reinterpret_cast<char*>(&q), 1))
                    return -1;
                storeQuality(pos - 1, q);
                if (!addOp(OP_M, 1)) return -1;
                ++seqPos;
                ++refPos;
                break;
            }
            case 'b': {
                int n;
                // A run of stored bases, counted as matches that consume both the read and the
                // reference.
                if (!decodeArray(DS_BB, basesAt(pos), roomAt(pos), &n))
                    return -1;
                if (!inside(pos, n, 'b') || !addOp(OP_M, n)) return -1;
                seqPos += n;
                refPos += n;
                break;
            }
            case 'q': {
                int n;
                // Qualities are decoded into a scratch buffer the size of the room left, then
                // stored one by one, so base-less reads have them dropped.
                std::string tmp(size_t(roomAt(pos)), '\0');
                if (!decodeArray(DS_QQ, &tmp[0], int(tmp.size()), &n)) return -1;
                if (!inside(pos, n, 'q')) return -1;
                for (int j = 0; j < n; ++j) storeQuality(pos - 1 + j, uint8_t(tmp[size_t(j)]));
                if (!addOp(OP_M, n)) return -1;
                seqPos += n;
                refPos += n;
                break;
            }
            // A quality alone, without moving along the read or the reference.
            case 'Q': {
                uint8_t q;
                if (!inside(pos, 1, 'Q') || !decodeBytes(DS_QS, reinterpret_cast<char*>(&q), 1))
                    return -1;
                storeQuality(pos - 1, q);
                break;
            }
            case 'H':
            case 'P':
            // Hard clips (HC), padding (PD) and reference skips (RS) carry only a length; only the
            // skip advances the reference.
            case 'N': {
                int32_t n;
                if (!decodeInt(code == 'H' ? DS_HC : code == 'P' ? DS_PD : DS_RS, &n)) return -1;
                if (n < 0) return fail(CRAM_ERR_IO, "feature %c of %d bases", code, n);
                if (!addOp(code == 'H' ? OP_H : code == 'P' ? OP_P : OP_N, n)) return -1;
                if (code == 'N') refPos += n;
                break;
            }
            default:
                return fail(CRAM_ERR_IO, "unknown read feature code %d", code);
        }
        // Checked after each feature so that later position arithmetic cannot overflow int32.
        if (refPos > INT32_MAX) return fail(CRAM_ERR_IO, "alignment ends past position 2^31");
    }
    // The bases after the last feature match the reference.
    if (len >= seqPos) {
        const int64_t k = len - seqPos + 1;
        if (!copyRef(k) || !addOp(OP_M, k)) return -1;
        mdDist += k;
        refPos += k;
    }
    if (makeMD) {
        char buf[24];
        md.append(buf, append_decimal(buf, uint64_t(mdDist)));
    }
    if (!emit()) return -1;
    cr.ncigar = int32_t(R.cigar.size()) - cr.cigar;
    if (refPos > INT32_MAX) return fail(CRAM_ERR_IO, "alignment ends past position 2^31");
    // The 1-based position of the last reference base the alignment covers.
    cr.aend = int32_t(refPos);

    // Reads stored with bases must have a CIGAR that spans them exactly.
    if (!(cr.cram_flags & 0x8) && cr.ncigar > 0) {
        int64_t query = 0;
        for (int32_t i = 0; i < cr.ncigar; ++i) {
            uint32_t w = R.cigar[size_t(cr.cigar + i)];
            uint32_t o = w & 15;
            if (o == OP_M || o == OP_I || o == OP_S) query += w >> 4;
        }
        if (query != len)
            return fail(CRAM_ERR_IO, "CIGAR covers %lld bases, the read has %d",
                        static_cast<long long>(query), len);
    }

    int32_t mq;
    if (!decodeInt(DS_MQ, &mq)) return -1;
    cr.mqual = mq;
    if (qualArray && len > 0 && !decodeBytes(DS_QS, reinterpret_cast<char*>(qual), len)) return -1;

    // The generated tags go after the stored ones: MD as a Z field with its terminating NUL, and
    // NM as a little-endian 32-bit i field.
    if (makeMD || makeNM) {
        if (makeMD && !mdLost) {
            if (cram_block_append(R.aux, "MDZ", 3) < 0 ||
                cram_block_append(R.aux, md.c_str(), md.size() + 1) < 0)
                return fail(CRAM_ERR_NOMEM, "out of memory");
            // 4 bytes for the 3-byte key and type plus the NUL.
            cr.aux_size += int32_t(md.size() + 4);
        }
        if (makeNM) {
            if (nm > INT32_MAX) return fail(CRAM_ERR_IO, "edit distance past 2^31");
            uint8_t field[7] = {'N', 'M', 'i', uint8_t(nm), uint8_t(nm >> 8), uint8_t(nm >> 16),
                                uint8_t(nm >> 24)};
            if (cram_block_append(R.aux, field, 7) < 0) return fail(CRAM_ERR_NOMEM, "out of memory");
            cr.aux_size += 7;
        }
    }
    return 0;
}

// Series are read in a fixed order: BF, CF, RI, RL, AP, RG, RN, the mate data, the tags, then the
// sequence (or BA/QS for unmapped reads).
int SliceDecoder::decodeRecord(cram_record& cr) {
    int32_t v;
    memset(&cr, 0, sizeof cr);
    if (!seriesValue(DS_BF, &v)) return -1;
    // Anything above the twelve BAM flag bits is rejected.
    if (v < 0 || v > 4095) return fail(CRAM_ERR_IO, "BAM flags %d outside 0..4095", v);
    cr.flags = major < 2 ? cram1BamFlags(v) : v;
    if (!seriesValue(DS_CF, &cr.cram_flags)) return -1;
    if (major < 2) cr.cram_flags &= 0xFF;  // one byte in 1.x
    // Only multi-reference slices from version 2 store a reference per record; every other record
    // takes the slice's reference.
    if (s->hdr->ref_seq_id == -2 && major >= 2) {
        if (!seriesValue(DS_RI, &cr.ref_id)) return -1;
        if (cr.ref_id < -1 || cr.ref_id >= nrefs)
            return fail(CRAM_ERR_IO, "reference id %d outside the header's %d references",
                        cr.ref_id, nrefs);
    } else {
        cr.ref_id = s->hdr->ref_seq_id;
    }
    if (!seriesValue(DS_RL, &cr.len)) return -1;
    if (cr.len < 0) return fail(CRAM_ERR_IO, "negative read length %d", cr.len);
    if (!seriesValue(DS_AP, &v)) return -1;
    // With delta positions, each AP is added to the previous record's position, starting from the
    // slice start. For example, start 1000 and deltas 5 and 3 give 1005 and 1008.
    int64_t apos = ch->AP_delta ? R.last_apos + v : v;
    if (apos < 0 || apos > INT32_MAX)
        return fail(CRAM_ERR_IO, "alignment position %lld out of range", static_cast<long long>(apos));
    cr.apos = int32_t(apos);
    R.last_apos = apos;
    if (!seriesValue(DS_RG, &cr.rg)) return -1;
    if (cr.rg < -1 || cr.rg >= int32_t(h->rg.size()))
        return fail(CRAM_ERR_IO, "read group %d outside the header's %zu", cr.rg, h->rg.size());
    // A last read group named UNKNOWN is treated as no read group.
    if (cr.rg >= 0 && size_t(cr.rg) + 1 == h->rg.size() && h->rg.back().name == "UNKNOWN")
        cr.rg = -1;

    // Names are appended to the names block; name_len is however many bytes the codec appended.
    auto decodeName = [&]() -> bool {
        cram_series_codec* codec;
        if (!codecFor(DS_RN, &codec)) return false;
        cr.name = int32_t(R.names->byte);
        int n = 0;
        if (codec->decode(s, codec, core, reinterpret_cast<char*>(R.names), &n) < 0) {
            fail(CRAM_ERR_IO, "cannot decode data series RN");
            return false;
        }
        cr.name_len = int32_t(R.names->byte) - cr.name;
        if (cr.name_len > 254) {
            fail(CRAM_ERR_IO, "read name of %d characters (at most 254)", cr.name_len);
            return false;
        }
        return true;
    };
    if (ch->read_names_included && !decodeName()) return -1;

    // INT32_MIN marks a TLEN that was not given, so resolveMates works it out from the chain of
    // mates.
    cr.mate_line = -1;
    cr.mate_ref_id = -1;
    cr.tlen = INT32_MIN;
    // CF bit 0x2: the mate is described explicitly (MF, name, NS, NP, TS). CF bit 0x4: the mate is
    // the record NF + 1 places later in this slice.
    if (cr.cram_flags & 0x2) {
        if (!decodeInt(DS_MF, &cr.mate_flags)) return -1;
        if (major < 2) cr.mate_flags &= 0xFF;
        if (!ch->read_names_included && !decodeName()) return -1;
        if (!decodeInt(DS_NS, &cr.mate_ref_id) || !decodeInt(DS_NP, &cr.mate_pos) ||
            !decodeInt(DS_TS, &cr.tlen))
            return -1;
        if (cr.mate_ref_id < -1 || cr.mate_ref_id >= nrefs)
            return fail(CRAM_ERR_IO, "mate reference id %d outside the header's %d references",
                        cr.mate_ref_id, nrefs);
    } else if (cr.cram_flags & 0x4) {
        int32_t nf;
        if (!decodeInt(DS_NF, &nf)) return -1;
        if (nf < 0) return fail(CRAM_ERR_IO, "negative mate distance %d", nf);
        // For example, r = 3 and nf = 0 link to record 4. The sum is capped at INT32_MAX, and
        // resolveMates reports it if it lies outside the slice.
        cr.mate_line = int32_t(std::min<int64_t>(int64_t(nf) + r + 1, INT32_MAX));
    }

    bool hasMD, hasNM;
    if (!decodeTags(cr, &hasMD, &hasNM)) return -1;

    // The bound applies to the bases of the whole slice, counted before this read's space is
    // added.
    const int64_t bases = int64_t(R.seqs.size()) + cr.len;
    if (bases > kCramMaxSliceBases)
        return fail(CRAM_ERR_IO, "slice holds more than %lld bases",
                    static_cast<long long>(kCramMaxSliceBases));
    cr.seq = int32_t(R.seqs.size());
    cr.qual = int32_t(R.quals.size());
    // The placeholder is '=' when there is no fixed window and 'N' when there is one, so unwritten
    // bases stay recognisable. Qualities start at 0xFF.
    R.seqs.append(size_t(cr.len), window == NO_WINDOW || window == READ_WINDOW ? '=' : 'N');
    R.quals.append(size_t(cr.len), char(0xFF));

    // Unmapped reads take their bases straight from BA, with no features or CIGAR.
    if (cr.flags & 0x4) {
        cr.aend = cr.apos;
        if (cr.len > 0 && !decodeBytes(DS_BA, &R.seqs[size_t(cr.seq)], cr.len)) return -1;
        if ((cr.cram_flags & 0x1) && cr.len > 0 &&
            !decodeBytes(DS_QS, &R.quals[size_t(cr.qual)], cr.len))
            return -1;
    } else if (decodeSeq(cr, hasMD, hasNM) < 0) {
        return -1;
    }
    // The read window is only in use for one record. The fetched contig is remembered in
    // readContig, so the next read on it can reuse the fetch.
    if (window == READ_WINDOW) {
        window = NO_WINDOW;
        ref = nullptr;
        refStart = refEnd = 0;
    }
    // Base-less reads report length 0 after decoding; their space in seqs and quals stays
    // reserved.
    if (cr.cram_flags & 0x8) cr.len = 0;
    return 0;
}

// The segments of a template chained by mate lines from record `first` on (the last one is
// linked back to the first): TLEN as SAM defines it, from the leftmost to the rightmost mapped
// base, positive on the leftmost segment (the first of the template among several starting
// there) and negative on the others; 0 when the segments lie on different references.
void SliceDecoder::templateLength(int first) {
    std::vector<cram_record>& recs = R.crecs;
    const int n = int(recs.size());
    int64_t left = recs[size_t(first)].apos, right = recs[size_t(first)].aend;
    int leftCount = 0;
    bool sameRef = true;
    // Follows mate_line through the chain, tracking the leftmost start (and how many segments
    // share it), the rightmost end and whether all segments are on one reference. A segment with
    // no further mate is linked back to the first, closing a ring.
    for (int k = first;;) {
        const cram_record& r = recs[size_t(k)];
        if (r.apos < left) {
            left = r.apos;
            leftCount = 1;
        } else if (r.apos == left) {
            ++leftCount;
        }
        right = std::max<int64_t>(right, r.aend);
        sameRef = sameRef && r.ref_id == recs[size_t(first)].ref_id;
        if (r.mate_line == -1) {
            recs[size_t(k)].mate_line = first;
            break;
        }
        // Mate lines only point forward; anything else would loop.
        if (r.mate_line <= k || r.mate_line >= n) {
            // A backward or out-of-range link ends the walk and sets every TLEN in the chain to 0.
            sameRef = false;
            break;
        }
        k = r.mate_line;
        if (k == first) break;
    }
    const int64_t t = right - left + 1;
    // The second walk is bounded to n + 1 steps, so a ring that never returns to `first` still
    // stops.
    for (int k = first, steps = 0; steps <= n; ++steps) {
        cram_record& r = recs[size_t(k)];
        if (!sameRef || t > INT32_MAX) {
            r.tlen = 0;
        } else if (r.apos == left && (leftCount == 1 || (r.flags & 0x40))) {
            r.tlen = int32_t(t);
        } else {
            r.tlen = int32_t(-t);
        }
        if (r.mate_line < 0 || r.mate_line >= n || r.mate_line == first) break;
        k = r.mate_line;
    }
}

// For records whose mate is given explicitly, MF sets the mate-reverse and mate-unmapped flags.
// For records whose mate lies in the slice, the mate's position, reference and strand are copied,
// and TLEN is 0 whenever either read is unmapped.
void SliceDecoder::resolveMates() {
    std::vector<cram_record>& recs = R.crecs;
    const int n = int(recs.size());
    for (int i = 0; i < n; ++i) {
        cram_record& cr = recs[size_t(i)];
        if (cr.mate_line < 0) {
            if (cr.mate_flags & 0x1) cr.flags |= 0x1 | 0x20;
            if (cr.mate_flags & 0x2) cr.flags |= 0x8;
            // Without paired evidence from either MF or the BAM flags, the mate reference is
            // cleared.
            if (!(cr.mate_flags & 0x1) && !(cr.flags & 0x1)) cr.mate_ref_id = -1;
        } else if (cr.mate_line < n) {
            // The first record of a chain computes TLEN for every segment of it, so later segments
            // find theirs already set.
            if (cr.tlen == INT32_MIN) templateLength(i);
            cram_record& m = recs[size_t(cr.mate_line)];
            cr.mate_pos = m.apos;
            cr.mate_ref_id = m.ref_id;
            cr.flags |= 0x1;
            if (m.flags & 0x4) {
                cr.flags |= 0x1 | 0x8;
                cr.tlen = 0;
            } else if (cr.flags & 0x4) {
                cr.tlen = 0;
            }
            if (m.flags & 0x10) cr.flags |= 0x20;
        } else {
            kLog.log(Logger::kWarn, "CRAM file %s: Mate line out of bounds: %d vs [0, %d]",
                     fd->path.c_str(), cr.mate_line, n - 1);
        }
    }
    // Any TLEN still unset, such as one behind an out-of-range mate line, becomes 0.
    for (cram_record& cr : recs)
        if (cr.tlen == INT32_MIN) cr.tlen = 0;
}

int SliceDecoder::run() {
    R.crecs.clear();
    R.cigar.clear();
    R.seqs.clear();
    R.quals.clear();
    R.decoded = false;
    if (!R.names) R.names = cram_new_block(CRAM_EXTERNAL, 0);
    if (!R.aux) R.aux = cram_new_block(CRAM_EXTERNAL, 0);
    if (!R.names || !R.aux) return fail(CRAM_ERR_NOMEM, "out of memory");
    R.names->byte = 0;
    R.aux->byte = 0;
    if (!ch) return fail(CRAM_ERR_IO, "container without compression header");
    if (cram_prepare_slice_blocks(fd, s) < 0) {
        failed = true;
        fd->err |= CRAM_ERR_IO;
        return -1;
    }
    // Every block cursor is reset to its first byte and top bit, so decoding the same slice again
    // starts from the beginning.
    for (cram_block* b : s->blocks) {
        b->idx = 0;
        b->byte = 0;
        b->bit = 7;
    }
    if (s->blocks.empty() || s->blocks[0]->content_type != CRAM_CORE)
        return fail(CRAM_ERR_IO, "first block of the slice is not the core block");
    core = s->blocks[0];
    const int32_t nrec = s->hdr->num_records;
    if (nrec < 0 || nrec > kCramMaxSliceRecords)
        return fail(CRAM_ERR_IO, "slice of %d records (at most %d)", nrec, kCramMaxSliceRecords);

    // The window is set up before the MD5 check because the digest is taken over the window's
    // bases.
    if (setUpWindow() < 0 || checkMd5() < 0) return -1;
    R.crecs.resize(size_t(nrec));
    // Delta-coded positions start from the slice's reference start.
    R.last_apos = s->hdr->ref_seq_start;
    for (r = 0; r < nrec; ++r) {
        // At each multiple of 256 records, the next group is read ahead. For example, 600 records
        // refill at 0, 256 and 512, the last time for 88 records.
        if (r % kBatch == 0 && !refillBatches(std::min(kBatch, nrec - r))) return -1;
        if (decodeRecord(R.crecs[size_t(r)]) < 0) return -1;
    }
    // From here on, failures are reported as slice errors rather than record errors.
    r = -1;
    resolveMates();
    R.decoded = true;
    return 0;
}

// A multi-reference slice, alone in its container, whose records all lie on one reference
// is made a slice of that reference while a range is read: later range reads then compare
// and pass it (through the container cache) without decoding it again.
void narrowToOneReference(cram_fd* fd, cram_container* c, cram_slice* s) {
    // Applies only to multi-reference slices (id -2) that are alone in their container, with
    // records, while the range is not itself a multi-reference one. The span runs from the first
    // record's start to the largest end.
    const std::vector<cram_record>& recs = s->recs.crecs;
    if (s->hdr->ref_seq_id != -2 || fd->range.refid == -2 || c->landmarks.size() != 1 ||
        recs.empty())
        return;
    const int32_t id = recs.front().ref_id;
    int64_t end = recs.front().aend;
    for (const cram_record& r : recs) {
        if (r.ref_id != id) return;
        end = std::max<int64_t>(end, r.aend);
    }
    const int32_t start = recs.front().apos;
    const int64_t span = std::max<int64_t>(0, end - start + 1);
    // A span that does not fit int32 leaves the slice as it is.
    if (span > INT32_MAX) return;
    c->ref_seq_id = s->hdr->ref_seq_id = id;
    c->ref_seq_start = s->hdr->ref_seq_start = start;
    c->ref_seq_span = s->hdr->ref_seq_span = int32_t(span);
    // The cache keeps the new extent: its end is start + span - 1, and its total is the
    // container's offset plus its length.
    if (c->position >= 0)
        cram_container_cache_add(fd, c->position,
                                 {id, start, int64_t(start) + span - 1,
                                  int64_t(c->offset) + c->length, c->length});
}

}  // namespace

// The slice span is released whatever run returns. Narrowing and the slice and read statistics
// happen only after a successful decode.
int cram_decode_slice(cram_fd* fd, cram_container* c, cram_slice* s, sam_hdr* h) {
    SliceDecoder d(fd, c, s, h);
    int result = d.run();
    if (d.sliceSpan) cram_ref_free(fd->refs ? fd->refs->source : nullptr, d.sliceSpan);
    if (result < 0) {
        s->recs.decoded = false;
        return -1;
    }
    narrowToOneReference(fd, c, s);
    cram_update_stat(fd, CRAM_STAT_SLICES, 1);
    cram_update_stat(fd, CRAM_STAT_READS, s->hdr->num_records);
    return 0;
}
