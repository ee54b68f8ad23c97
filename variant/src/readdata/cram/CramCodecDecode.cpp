// Decoders of the CRAM codecs and their construction from parameter bytes. Every count and
// length read from the parameters is checked against the bytes that carry it before
// anything is sized by it; bit readers stop at the end of the core block.
#include <algorithm>
#include <cstring>
#include <new>

#include "readdata/cram/CramCodec.h"
#include "readdata/cram/CramIntCoding.h"
#include "readdata/cram/CramSlice.h"

namespace {

// Bits left at the block's bit cursor.
inline int64_t bitsLeft(const cram_block* b) {
    // b->bit is the next bit to read (7 down to 0) in data[byte]. The bits left are the bytes from
    // byte onward times 8, less the 7 - bit already used; for example, uncomp_size 10, byte 9 and
    // bit 3 give 8 - 4 = 4.
    if (b->uncomp_size < 0 || int64_t(b->byte) >= b->uncomp_size) return 0;
    return (int64_t(b->uncomp_size) - int64_t(b->byte)) * 8 - (7 - b->bit);
}

inline int getBit(cram_block* b) {
    // Reads without a bound check; every caller tests bitsLeft first.
    int v = (b->data[b->byte] >> b->bit) & 1;
    if (--b->bit < 0) {
        b->bit = 7;
        ++b->byte;
    }
    return v;
}

// Reads n (0-32) bits; false when the block has fewer left.
inline bool getBits(cram_block* b, int n, uint32_t* v) {
    // One check up front covers all n bits, so neither path below can run past the end.
    if (bitsLeft(b) < n) return false;
    uint32_t x = 0;
    // Fast path: the bits lie in the current byte.
    if (n <= b->bit + 1) {
        // For example, bit 5 and n 3 give shift 3 and mask 7, taking bits 5..3 and leaving bit at
        // 2.
        int shift = b->bit + 1 - n;
        x = n == 0 ? 0 : (uint32_t(b->data[b->byte]) >> shift) & ((1u << n) - 1);
        b->bit -= n;
        // When n equals bit + 1 the byte is used up, and the cursor moves to bit 7 of the next
        // byte.
        if (b->bit < 0) {
            b->bit = 7;
            ++b->byte;
        }
        *v = x;
        return true;
    }
    // Reads that cross a byte boundary go bit by bit, most significant first.
    for (int i = 0; i < n; ++i) x = x << 1 | uint32_t(getBit(b));
    *v = x;
    return true;
}

void storeValue(int kind, char* out, int i, int32_t v) {
    // Byte kinds keep the low 8 bits; VALUE_INT and VALUE_LONG both store int32_t.
    if (kind == VALUE_BYTE || kind == VALUE_BYTES)
        reinterpret_cast<uint8_t*>(out)[i] = uint8_t(v);
    else
        reinterpret_cast<int32_t*>(out)[i] = v;
}

// EXTERNAL ---------------------------------------------------------------------------------

int externalDecodeInt(cram_slice* s, cram_series_codec* c, cram_block*, char* out, int* count) {
    int n = *count;
    // The block's idx cursor persists across calls, so successive decodes continue where the last
    // stopped. A missing block is accepted only for zero values.
    cram_block* b = cram_slice_external_block(s, c->content_id);
    if (!b) return n == 0 ? 0 : -1;
    const uint8_t* end = b->data + b->uncomp_size;
    int32_t* values = reinterpret_cast<int32_t*>(out);
    for (int i = 0; i < n; ++i) {
        int32_t v;
        // end is the block's uncompressed size, so a value that would cross it returns negative.
        int used = itf8_get(b->data + b->idx, end, &v);
        if (used < 0) return -1;
        b->idx += used;
        // A null out consumes the values without storing them.
        if (values) values[i] = v;
    }
    return 0;
}

// The external block and the start of `n` bytes at its cursor, which moves past them.
const uint8_t* takeExternal(cram_slice* s, cram_series_codec* c, int n, bool* missing) {
    cram_block* b = cram_slice_external_block(s, c->content_id);
    *missing = !b;
    // The 64-bit sum keeps idx + n from overflowing; a present block that is too short fails.
    if (!b || n < 0 || int64_t(b->idx) + n > b->uncomp_size) return nullptr;
    const uint8_t* p = b->data + b->idx;
    b->idx += n;
    return p;
}

int externalDecodeBytes(cram_slice* s, cram_series_codec* c, cram_block*, char* out, int* count) {
    bool missing;
    const uint8_t* p = takeExternal(s, c, *count, &missing);
    // A missing block is accepted only when zero bytes are asked for.
    if (!p) return missing && *count == 0 ? 0 : -1;
    if (out && *count) memcpy(out, p, size_t(*count));
    return 0;
}

int externalDecodeBlock(cram_slice* s, cram_series_codec* c, cram_block*, char* out, int* count) {
    bool missing;
    const uint8_t* p = takeExternal(s, c, *count, &missing);
    if (!p) return missing && *count == 0 ? 0 : -1;
    cram_block* dst = reinterpret_cast<cram_block*>(out);
    // In VALUE_BLOCK mode out is a cram_block*; a null one just skips the bytes.
    return dst ? cram_block_append(dst, p, size_t(*count)) : 0;
}

// BETA, SUBEXP, GAMMA ----------------------------------------------------------------------

int betaDecode(cram_slice*, cram_series_codec* c, cram_block* in, char* out, int* count) {
    int n = *count;
    // With zero bits every value is 0 - offset, and no core block is needed.
    if (c->nbits == 0) {
        if (out)
            for (int i = 0; i < n; ++i) storeValue(c->kind, out, i, -c->offset);
        return 0;
    }
    if (!in) return n == 0 ? 0 : -1;
    for (int i = 0; i < n; ++i) {
        uint32_t v;
        if (!getBits(in, c->nbits, &v)) return -1;
        // The offset is subtracted in unsigned arithmetic so wraparound is defined; for example,
        // bits 1010 (10) with offset 3 give 7.
        if (out) storeValue(c->kind, out, i, int32_t(v - uint32_t(c->offset)));
    }
    return 0;
}

int subexpDecode(cram_slice*, cram_series_codec* c, cram_block* in, char* out, int* count) {
    if (!in) return *count == 0 ? 0 : -1;
    for (int i = 0; i < *count; ++i) {
        // Leading ones end at a 0. With no ones, k bits give the value; with j ones, j + k - 1
        // bits plus an implied top bit. For k = 2: 0..3, then 4..7, then 8..15; the bits 1,0,0,1
        // decode to 4 + 1 = 5.
        int ones = 0;
        for (;;) {
            if (bitsLeft(in) < 1) return -1;
            if (!getBit(in)) break;
            // A value beyond 32 bits is malformed.
            if (++ones + c->k - 1 > 31) return -1;
        }
        uint32_t v;
        if (ones == 0) {
            if (!getBits(in, c->k, &v)) return -1;
        } else {
            int bits = ones + c->k - 1;
            if (!getBits(in, bits, &v)) return -1;
            v += uint32_t(1) << bits;
        }
        if (out) reinterpret_cast<int32_t*>(out)[i] = int32_t(v - uint32_t(c->offset));
    }
    return 0;
}

int gammaDecode(cram_slice*, cram_series_codec* c, cram_block* in, char* out, int* count) {
    if (!in) return *count == 0 ? 0 : -1;
    for (int i = 0; i < *count; ++i) {
        // Zeros are counted up to a 1, and that many more bits follow under the 1 as top bit; for
        // example, 0,0,1,0,1 gives 1 | 4 = 5.
        int zeros = 0;
        for (;;) {
            if (bitsLeft(in) < 1) return -1;
            if (getBit(in)) break;
            // At most 31 zeros keeps 1 << zeros inside 32 bits.
            if (++zeros > 31) return -1;
        }
        uint32_t v;
        if (!getBits(in, zeros, &v)) return -1;
        v |= uint32_t(1) << zeros;
        if (out) reinterpret_cast<int32_t*>(out)[i] = int32_t(v - uint32_t(c->offset));
    }
    return 0;
}

// HUFFMAN ----------------------------------------------------------------------------------

int huffmanDecode(cram_slice*, cram_series_codec* c, cram_block* in, char* out, int* count) {
    int n = *count;
    // An empty table decodes only zero values.
    if (c->codes.empty()) return n == 0 ? 0 : -1;
    // A length-0 code fills the whole code space, so construction accepts it only as the sole
    // entry; each value is then that symbol and no bits are read.
    if (c->codes[0].len == 0) {
        if (out)
            for (int i = 0; i < n; ++i) storeValue(c->kind, out, i, c->codes[0].symbol);
        return 0;
    }
    if (!in) return n == 0 ? 0 : -1;
    for (int i = 0; i < n; ++i) {
        uint32_t code = 0;
        int len = 0;
        const cram_huffman_code* hit = nullptr;
        // Groups run in increasing length, and each reads only the bits that extend the code to
        // the group's length. The unsigned subtraction turns codes below first into huge values,
        // so one comparison tests both ends. For lengths 1, 2, 2 (codes 0, 10, 11), reading 11
        // misses group one, then gives 3 - 2 = 1 < 2, which is entry 2.
        for (const cram_huffman_group& g : c->groups) {
            uint32_t more;
            if (!getBits(in, g.len - len, &more)) return -1;
            code = code << (g.len - len) | more;
            len = g.len;
            if (code - g.first < uint32_t(g.count)) {
                hit = &c->codes[size_t(g.index) + (code - g.first)];
                break;
            }
        }
        // Bits that match no group come from lengths that leave part of the code space empty.
        if (!hit) return -1;
        if (out) storeValue(c->kind, out, i, hit->symbol);
    }
    return 0;
}

// BYTE_ARRAY_LEN, BYTE_ARRAY_STOP ----------------------------------------------------------

int byteArrayLenDecode(cram_slice* s, cram_series_codec* c, cram_block* in, char* out,
                       int* count) {
    int32_t len;
    int one = 1;
    // The length codec gives one int32_t, and the value codec then decodes that many values.
    if (c->len_codec->decode(s, c->len_codec, in, reinterpret_cast<char*>(&len), &one) < 0)
        return -1;
    // The length is the file's word: it must fit the caller's buffer.
    if (len < 0) return -1;
    // On input *count is the caller's capacity; block output grows, so it is not checked.
    if (out && c->kind != VALUE_BLOCK && len > *count) return -1;
    int n = len;
    if (c->val_codec->decode(s, c->val_codec, in, out, &n) < 0) return -1;
    *count = len;
    return 0;
}

int byteArrayStop(cram_slice* s, cram_series_codec* c, char* out, int* count, bool block) {
    cram_block* b = cram_slice_external_block(s, c->content_id);
    // A cursor with no bytes left fails, so each array consumes at least one byte.
    if (!b || b->idx >= b->uncomp_size) return -1;
    const uint8_t* start = b->data + b->idx;
    size_t left = size_t(b->uncomp_size - b->idx);
    const uint8_t* stop = static_cast<const uint8_t*>(memchr(start, c->stop, left));
    size_t len = stop ? size_t(stop - start) : left;
    // Plain decoding needs the stop byte; block decoding takes the rest of the block as the array.
    if (!stop && !block) return -1;
    if (block) {
        cram_block* dst = reinterpret_cast<cram_block*>(out);
        if (dst && cram_block_append(dst, start, len) < 0) return -1;
    } else if (out) {
        if (int64_t(len) > *count) return -1;
        memcpy(out, start, len);
    }
    // Skips the array and its stop byte; an array that ran to the block's end leaves idx past
    // uncomp_size, so a further read from this block fails the check above.
    b->idx += int32_t(len) + 1;
    *count = int(len);
    return 0;
}

int byteArrayStopDecode(cram_slice* s, cram_series_codec* c, cram_block*, char* out,
                        int* count) {
    return byteArrayStop(s, c, out, count, false);
}

int byteArrayStopDecodeBlock(cram_slice* s, cram_series_codec* c, cram_block*, char* out,
                             int* count) {
    return byteArrayStop(s, c, out, count, true);
}

// Construction -----------------------------------------------------------------------------

// Reads ITF8 parameters in order, remembering whether any ran past the end.
struct ParamReader {
    const uint8_t* p;
    const uint8_t* end;
    bool bad = false;
    // Once bad, next returns 0 without reading, so a maker can read all its parameters and test
    // once.
    int32_t next() {
        int32_t v = 0;
        int used = bad ? -1 : itf8_get(p, end, &v);
        if (used < 0) {
            bad = true;
            return 0;
        }
        p += used;
        return v;
    }
    // Trailing bytes after the last parameter count as malformed too.
    bool exact() const { return !bad && p == end; }
};

// Deleting the codec also frees any inner codecs already built, through the destructor.
cram_series_codec* fail(cram_series_codec* c, std::string* why, const std::string& message) {
    delete c;
    if (why) *why = message;
    return nullptr;
}

cram_series_codec* makeExternal(ParamReader& r, cram_series_codec* c, std::string* why) {
    c->content_id = r.next();
    if (!r.exact()) return fail(c, why, "Malformed external header stream");
    // Integer kinds decode ITF8 values, VALUE_BLOCK appends bytes to a block, and the byte kinds
    // copy raw bytes.
    if (c->kind == VALUE_INT || c->kind == VALUE_LONG)
        c->decode = externalDecodeInt;
    else if (c->kind == VALUE_BLOCK)
        c->decode = externalDecodeBlock;
    else
        c->decode = externalDecodeBytes;
    return c;
}

cram_series_codec* makeBeta(ParamReader& r, cram_series_codec* c, std::string* why) {
    c->offset = r.next();
    c->nbits = r.next();
    // 0..32 is the range getBits accepts.
    if (!r.exact() || c->nbits < 0 || c->nbits > 32)
        return fail(c, why, "Malformed beta header stream");
    if (c->kind == VALUE_BLOCK) return fail(c, why, "BETA cannot code byte blocks");
    c->decode = betaDecode;
    return c;
}

cram_series_codec* makeSubexp(ParamReader& r, cram_series_codec* c, std::string* why) {
    c->offset = r.next();
    c->k = r.next();
    // Bounded so that k - 1 + ones stays in the range the decoder's 31-bit check expects.
    if (!r.exact() || c->k < 0 || c->k > 32) return fail(c, why, "Malformed subexp header stream");
    if (c->kind != VALUE_INT && c->kind != VALUE_LONG)
        return fail(c, why, "SUBEXP codes integers only");
    c->decode = subexpDecode;
    return c;
}

cram_series_codec* makeGamma(ParamReader& r, cram_series_codec* c, std::string* why) {
    c->offset = r.next();
    if (!r.exact()) return fail(c, why, "Malformed gamma header stream");
    if (c->kind != VALUE_INT && c->kind != VALUE_LONG)
        return fail(c, why, "GAMMA codes integers only");
    c->decode = gammaDecode;
    return c;
}

cram_series_codec* makeHuffman(ParamReader& r, cram_series_codec* c, std::string* why) {
    const char* malformed = "Malformed huffman header stream";
    int32_t n = r.next();
    // Every symbol takes at least one parameter byte: a larger alphabet is a lie.
    if (r.bad || n < 0 || n > r.end - r.p) return fail(c, why, malformed);
    // Sized only after the check above, so the allocation is bounded by the parameter bytes.
    c->codes.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) c->codes[size_t(i)].symbol = r.next();
    // The count is repeated before the lengths and must match.
    if (r.next() != n) return fail(c, why, malformed);
    int32_t longest = 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t len = r.next();
        // 31 is the largest length the code-space arithmetic below can shift by.
        if (len < 0 || len > 31) return fail(c, why, malformed);
        c->codes[size_t(i)].len = len;
        longest = std::max(longest, len);
    }
    // No code in an alphabet of n symbols needs more than n - 1 bits; for example, three symbols
    // allow lengths up to 2.
    if (!r.exact() || (n > 0 && longest >= n)) return fail(c, why, malformed);
    if (c->kind == VALUE_BLOCK) return fail(c, why, "HUFFMAN cannot code byte blocks");
    // Canonical assignment needs codes ordered by length, then symbol.
    std::sort(c->codes.begin(), c->codes.end(), [](const cram_huffman_code& a,
                                                   const cram_huffman_code& b) {
        return a.len != b.len ? a.len < b.len : a.symbol < b.symbol;
    });
    // Canonical codes; a set of lengths that over-fills the code space has no prefix code.
    uint64_t used = 0;  // code space taken, in units of 2^-31
    // Each code is the one before plus one, shifted left by the growth in length; for example,
    // lengths 2, 2, 3, 3 give 00, 01, 100, 101. Each code of length L takes 2^(31 - L) units, so a
    // total above 2^31 breaks the prefix property.
    uint32_t code = 0;
    for (int32_t i = 0; i < n; ++i) {
        cram_huffman_code& e = c->codes[size_t(i)];
        used += uint64_t(1) << (31 - e.len);
        if (used > (uint64_t(1) << 31)) return fail(c, why, malformed);
        if (i > 0) code = (code + 1) << (e.len - c->codes[size_t(i) - 1].len);
        e.code = code;
        // A new group starts wherever the length changes and records its first code and first
        // entry index.
        if (c->groups.empty() || c->groups.back().len != e.len)
            c->groups.push_back({e.len, code, 0, i});
        ++c->groups.back().count;
    }
    c->decode = huffmanDecode;
    return c;
}

cram_series_codec* makeByteArrayStop(const uint8_t* params, int32_t size, cram_series_codec* c,
                                     int major, std::string* why) {
    const char* malformed = "Malformed byte_array_stop header stream";
    // Needs the stop byte plus at least one byte of content id.
    if (size < 2) return fail(c, why, malformed);
    c->stop = params[0];
    // Version 1 stores the id as a four-byte little-endian integer; later versions use ITF8, which
    // must end exactly at size.
    if (major == 1) {
        if (size != 5) return fail(c, why, malformed);
        c->content_id = int32_t(uint32_t(params[1]) | uint32_t(params[2]) << 8 |
                                uint32_t(params[3]) << 16 | uint32_t(params[4]) << 24);
    } else {
        int used = itf8_get(params + 1, params + size, &c->content_id);
        if (used < 0 || 1 + used != size) return fail(c, why, malformed);
    }
    c->decode = c->kind == VALUE_BLOCK ? byteArrayStopDecodeBlock : byteArrayStopDecode;
    return c;
}

cram_series_codec* makeByteArrayLen(const uint8_t* params, int32_t size, cram_series_codec* c,
                                    int major, std::string* why) {
    const char* malformed = "Malformed byte_array_len header stream";
    ParamReader r{params, params + size};
    // Each inner codec comes as its id, an ITF8 parameter size and that many parameter bytes, with
    // the size checked against the bytes left.
    cram_series_codec** inner[2] = {&c->len_codec, &c->val_codec};
    for (int i = 0; i < 2; ++i) {
        int32_t id = r.next();
        int32_t len = r.next();
        if (r.bad || len < 0 || len > r.end - r.p) return fail(c, why, malformed);
        // A byte array inside a byte array has no defined meaning.
        if (id == E_BYTE_ARRAY_LEN || id == E_BYTE_ARRAY_STOP) return fail(c, why, malformed);
        *inner[i] = cram_codec_make_decoder(id, r.p, len, i == 0 ? VALUE_INT : c->kind, major,
                                            why);
        // The inner call has already set *why, so the outer failure passes null to keep that
        // message.
        if (!*inner[i]) return fail(c, nullptr, "");
        r.p += len;
    }
    if (!r.exact()) return fail(c, why, malformed);
    c->decode = byteArrayLenDecode;
    return c;
}

}  // namespace

cram_series_codec::~cram_series_codec() {
    // Deleting null is a no-op, so a codec with no inner codecs is fine.
    delete len_codec;
    delete val_codec;
}

void cram_codec_free(cram_series_codec* c) { delete c; }

const char* cram_codec_name(int32_t id) {
    static const char* const kNames[] = {"NULL",   "EXTERNAL",        "GOLOMB", "HUFFMAN",
                                         "BYTE_ARRAY_LEN", "BYTE_ARRAY_STOP", "BETA",
                                         "SUBEXP", "GOLOMB_RICE",     "GAMMA"};
    // Ids outside 0..9 map to "(unknown)".
    return id >= 0 && id <= 9 ? kNames[id] : "(unknown)";
}

cram_block* cram_slice_external_block(cram_slice* s, int32_t id) {
    if (!s) return nullptr;
    // When the table is filled and id is in 0..1023, its entry is returned (null included) without
    // scanning; otherwise the blocks are scanned for an external block of that id.
    if (!s->block_by_id.empty() && id >= 0 && id < 1024) return s->block_by_id[size_t(id)];
    for (cram_block* b : s->blocks)
        if (b && b->content_type == CRAM_EXTERNAL && b->content_id == id) return b;
    return nullptr;
}

cram_series_codec* cram_codec_make_decoder(int32_t id, const uint8_t* params, int32_t size,
                                           int kind, int major, std::string* why) {
    // A negative size fails before anything is allocated.
    if (size < 0) return fail(nullptr, why, "negative codec parameter size");
    // nothrow new turns out of memory into a null with a reason, not an exception.
    cram_series_codec* c = new (std::nothrow) cram_series_codec;
    if (!c) return fail(nullptr, why, "out of memory");
    c->codec = id;
    c->kind = kind;
    // Byte-array codecs parse their own bytes, since BYTE_ARRAY_STOP's stop byte is raw and its
    // version 1 id is fixed width.
    ParamReader r{params, params + size};
    switch (id) {
        case E_EXTERNAL: return makeExternal(r, c, why);
        case E_HUFFMAN: return makeHuffman(r, c, why);
        case E_BYTE_ARRAY_LEN: return makeByteArrayLen(params, size, c, major, why);
        case E_BYTE_ARRAY_STOP: return makeByteArrayStop(params, size, c, major, why);
        case E_BETA: return makeBeta(r, c, why);
        case E_SUBEXP: return makeSubexp(r, c, why);
        case E_GAMMA: return makeGamma(r, c, why);
        default:
            // NULL, GOLOMB, GOLOMB_RICE and every id outside 0..9 end here.
            return fail(c, why, std::string("Unimplemented codec of type ") + cram_codec_name(id));
    }
}
