// Encoders of the CRAM codecs, their parameter bytes, and the canonical Huffman code built
// from a series' statistics.
#include <algorithm>
#include <cstring>
#include <new>

#include "readdata/cram/CramCodec.h"
#include "readdata/cram/CramIntCoding.h"
#include "readdata/cram/CramStats.h"

// Writes the low `nbits` of `v` most significant bit first, starting at bit `b->bit` of
// `b->data[b->byte]` and moving down towards bit 0. Bits are ORed in, so the byte under the cursor
// must already be zero. For example, with `bit` 7, `v` 5 and `nbits` 3, bits 7 and 5 are set
// (0xA0) and `bit` ends at 4. `nbits` must not exceed 32.
int cram_put_bits(cram_block* b, uint32_t v, int nbits) {
    if (nbits <= 0) return 0;
    // Growth happens only while fewer than 5 bytes remain past the cursor. A write of at most 32
    // bits moves the cursor by at most 4 bytes, so every byte it touches stays inside the buffer.
    // An empty block starts at 1028 bytes; otherwise the size doubles.
    if (b->byte + 4 >= b->alloc) {
        size_t size = b->alloc ? b->alloc * 2 : 1024 + 4;
        uint8_t* grown = static_cast<uint8_t*>(realloc(b->data, size));
        if (!grown) return -1;
        // A fresh buffer has its first byte cleared so that the first ORed bits land on zero.
        // Later bytes are cleared as the cursor reaches them.
        if (!b->data) grown[0] = 0;
        b->data = grown;
        b->alloc = size;
    }
    for (int i = nbits - 1; i >= 0; --i) {
        if ((v >> i) & 1) b->data[b->byte] |= uint8_t(1 << b->bit);
        // Once bit 0 has been passed, the cursor moves to the next byte and clears it for the next
        // OR.
        if (--b->bit < 0) {
            b->bit = 7;
            b->data[++b->byte] = 0;
        }
    }
    return 0;
}

namespace {

// Reads `in` as `count` int32 values and writes each one as ITF8. It stops at the first failure,
// and the values already written stay in the block.
int writeInts(cram_slice*, cram_series_codec* c, const char* in, int count) {
    const int32_t* v = reinterpret_cast<const int32_t*>(in);
    for (int i = 0; i < count; ++i)
        if (itf8_put_block(c->out, v[i]) < 0) return -1;
    return 0;
}

int writeBytes(cram_slice*, cram_series_codec* c, const char* in, int count) {
    return cram_block_append(c->out, in, size_t(count));
}

// INT and LONG kinds read 32-bit elements. Every other kind reads unsigned bytes, so its values
// lie in 0..255.
int32_t valueAt(const cram_series_codec* c, const char* in, int i) {
    return c->kind == VALUE_INT || c->kind == VALUE_LONG
               ? reinterpret_cast<const int32_t*>(in)[i]
               : int32_t(reinterpret_cast<const uint8_t*>(in)[i]);
}

// Adds `offset` in unsigned arithmetic and writes exactly `nbits` bits. With lo = -3 the offset is
// 3, so the value -1 is written as 2.
int betaEncode(cram_slice*, cram_series_codec* c, const char* in, int count) {
    for (int i = 0; i < count; ++i)
        if (cram_put_bits(c->out, uint32_t(valueAt(c, in, i)) + uint32_t(c->offset), c->nbits) < 0)
            return -1;
    return 0;
}

// Values from -1 to 127 are found through `direct[v + 1]`. Other values are found by scanning
// `codes`. A value with no code fails with -1, and the bits of earlier values stay written.
int huffmanEncode(cram_slice*, cram_series_codec* c, const char* in, int count) {
    for (int i = 0; i < count; ++i) {
        int32_t v = valueAt(c, in, i);
        int32_t index = -1;
        if (v >= -1 && v < 128) {
            index = c->direct[v + 1];
        } else {
            for (size_t j = 0; j < c->codes.size(); ++j)
                if (c->codes[j].symbol == v) index = int32_t(j);
        }
        if (index < 0) return -1;
        const cram_huffman_code& e = c->codes[size_t(index)];
        if (cram_put_bits(c->out, e.code, e.len) < 0) return -1;
    }
    return 0;
}

// Writes `count` as one int through `len_codec`, which is built with the INT kind and so reads
// `&count` as an int32. It then passes the `count` bytes to `val_codec`.
int byteArrayLenEncode(cram_slice* s, cram_series_codec* c, const char* in, int count) {
    if (c->len_codec->encode(s, c->len_codec, reinterpret_cast<const char*>(&count), 1) < 0)
        return -1;
    return c->val_codec->encode(s, c->val_codec, in, count);
}

int byteArrayStopEncode(cram_slice*, cram_series_codec* c, const char* in, int count) {
    if (cram_block_append(c->out, in, size_t(count)) < 0) return -1;
    return cram_block_append(c->out, &c->stop, 1);
}

// Deletes `c`, stores the message when `why` is given and returns null, so callers can return its
// result directly.
cram_series_codec* fail(cram_series_codec* c, std::string* why, const std::string& message) {
    delete c;
    if (why) *why = message;
    return nullptr;
}

// Counts the bits needed to hold `v`: 0 gives 0, 7 gives 3 and 8 gives 4.
int bitLength(uint32_t v) {
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

// The canonical code of the counted values: the two lightest live nodes are merged until
// one is left (ties go to the lower index), the depth of a leaf is its length.
bool buildHuffman(const cram_stats* st, cram_series_codec* c) {
    // The first `leaves` nodes are the leaves, in the order the stats yield them. Merged nodes are
    // appended after them. `parent` is -1 for the root and for nodes not yet merged.
    struct Node {
        int64_t weight;
        int32_t parent;
    };
    std::vector<Node> nodes;
    std::vector<int32_t> values;
    cram_stats_each(st, [&](int32_t v, int32_t n) {
        nodes.push_back({n, -1});
        values.push_back(v);
    });
    size_t leaves = nodes.size();
    if (leaves == 0) return false;
    std::vector<bool> merged;
    merged.assign(leaves, false);
    for (;;) {
        // One pass finds the lightest live node (`first`) and the next lightest (`second`). The
        // strict `<` keeps the lower index when weights tie.
        int32_t first = -1, second = -1;
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (merged[i]) continue;
            int32_t n = int32_t(i);
            if (first < 0 || nodes[i].weight < nodes[size_t(first)].weight) {
                second = first;
                first = n;
            } else if (second < 0 || nodes[i].weight < nodes[size_t(second)].weight) {
                second = n;
            }
        }
        // The loop ends when one live node is left. With a single value there is no merge, so its
        // depth and code length are 0 and it is written with no bits.
        if (second < 0) break;
        int32_t parent = int32_t(nodes.size());
        nodes.push_back({nodes[size_t(first)].weight + nodes[size_t(second)].weight, -1});
        merged.push_back(false);
        nodes[size_t(first)].parent = nodes[size_t(second)].parent = parent;
        merged[size_t(first)] = merged[size_t(second)] = true;
    }
    c->codes.resize(leaves);
    for (size_t i = 0; i < leaves; ++i) {
        int32_t len = 0;
        for (int32_t p = nodes[i].parent; p >= 0; p = nodes[size_t(p)].parent) ++len;
        // The depth is the number of parent links up to the root. Lengths above 31 are rejected so
        // that the shifts below and the bit count given to `cram_put_bits` stay within 32 bits.
        if (len > 31) return false;
        c->codes[i] = {values[i], len, 0};
    }
    std::sort(c->codes.begin(), c->codes.end(), [](const cram_huffman_code& a,
                                                   const cram_huffman_code& b) {
        return a.len != b.len ? a.len < b.len : a.symbol < b.symbol;
    });
    uint32_t code = 0;
    for (size_t i = 0; i < leaves; ++i) {
        // Canonical assignment: each code is the previous one plus 1, shifted left by the growth
        // in length. Lengths 1, 2, 2 give the codes 0, 0b10 and 0b11.
        if (i > 0) code = (code + 1) << (c->codes[i].len - c->codes[i - 1].len);
        c->codes[i].code = code;
    }
    // The fast table covers symbols -1..127 at index `v + 1` and points into the sorted `codes`.
    // It holds -1 where a symbol has no code.
    std::fill(std::begin(c->direct), std::end(c->direct), -1);
    for (size_t i = 0; i < leaves; ++i) {
        int32_t v = c->codes[i].symbol;
        if (v >= -1 && v < 128) c->direct[v + 1] = int32_t(i);
    }
    return true;
}

// Finds the smallest and largest counted values. It returns false when there are none, and then
// leaves `*lo` and `*hi` untouched.
bool statsBounds(const cram_stats* st, int32_t* lo, int32_t* hi) {
    bool any = false;
    cram_stats_each(st, [&](int32_t v, int32_t) {
        if (!any || v < *lo) *lo = v;
        if (!any || v > *hi) *hi = v;
        any = true;
    });
    return any;
}

}  // namespace

cram_series_codec* cram_codec_make_encoder(int32_t id, const cram_stats* stats, int kind,
                                           const cram_encoder_params* params, int major,
                                           std::string* why) {
    // Stats that are given but hold no samples fail at once, with an empty message.
    if (stats) {
        bool any = stats->nsamp > 0;
        if (!any) return fail(nullptr, why, "");
    }
    cram_encoder_params none;
    if (!params) params = &none;
    cram_series_codec* c = new (std::nothrow) cram_series_codec;
    if (!c) return fail(nullptr, why, "out of memory");
    c->codec = id;
    c->kind = kind;
    switch (id) {
        case E_EXTERNAL:
            c->content_id = params->content_id;
            // EXTERNAL writes int kinds as ITF8 and every other kind as raw bytes, into the block
            // chosen by `content_id`.
            c->encode = kind == VALUE_INT || kind == VALUE_LONG ? writeInts : writeBytes;
            return c;
        case E_BETA: {
            // When the params are bounded, their min and max are used and the stats are ignored.
            // Otherwise the bounds come from the stats. For lo = 10 and hi = 17, the offset is -10
            // and nbits is bitLength(7) = 3, so values 10..17 are written as 0..7.
            int32_t lo = params->min, hi = params->max;
            if (!params->bounded && !(stats && statsBounds(stats, &lo, &hi)))
                return fail(c, why, "BETA needs bounds");
            if (hi < lo) return fail(c, why, "BETA bounds out of order");
            // The offset is negated in unsigned arithmetic, so a `lo` of INT32_MIN does not
            // overflow.
            c->offset = int32_t(0u - uint32_t(lo));
            c->nbits = bitLength(uint32_t(hi) - uint32_t(lo));
            c->encode = betaEncode;
            return c;
        }
        case E_HUFFMAN:
            if (!stats || !buildHuffman(stats, c)) return fail(c, why, "HUFFMAN needs counts");
            c->encode = huffmanEncode;
            return c;
        case E_BYTE_ARRAY_LEN: {
            cram_encoder_params inner;
            inner.content_id = params->len_id;
            // The length codec gets the INT kind and `len_id`. The value codec gets the BYTES kind
            // and `val_id`, and it is built only if the length codec was built.
            c->len_codec = cram_codec_make_encoder(params->len_codec, nullptr, VALUE_INT, &inner,
                                                   major, why);
            inner.content_id = params->val_id;
            c->val_codec = c->len_codec ? cram_codec_make_encoder(params->val_codec, nullptr,
                                                                  VALUE_BYTES, &inner, major, why)
                                        : nullptr;
            // The inner call that failed has already filled `why`, so null is passed here to keep
            // that message.
            if (!c->val_codec) return fail(c, nullptr, "");
            c->encode = byteArrayLenEncode;
            return c;
        }
        case E_BYTE_ARRAY_STOP:
            c->stop = params->stop;
            c->content_id = params->content_id;
            c->encode = byteArrayStopEncode;
            return c;
        default:
            return fail(c, why, std::string("Unimplemented codec of type ") + cram_codec_name(id));
    }
}

// Appends the optional 2-byte prefix, then the codec id and the parameter byte count as ITF8, then
// the parameter bytes. It returns the number of bytes added to `b`, prefix included, or -1.
int cram_codec_store(const cram_series_codec* c, cram_block* b, const char* prefix, int major) {
    uint8_t params[64];
    int n = 0;
    std::vector<uint8_t> nested;
    const uint8_t* body = params;
    switch (c->codec) {
        case E_EXTERNAL: n = itf8_put(params, c->content_id); break;
        case E_BETA:
            n = itf8_put(params, c->offset);
            n += itf8_put(params + n, c->nbits);
            break;
        case E_BYTE_ARRAY_STOP:
            params[0] = c->stop;
            // Version 1 stores the content id as 4 little-endian bytes; later versions store it as
            // ITF8.
            if (major == 1) {
                for (int i = 0; i < 4; ++i) params[1 + i] = uint8_t(uint32_t(c->content_id) >> 8 * i);
                n = 5;
            } else {
                n = 1 + itf8_put(params + 1, c->content_id);
            }
            break;
        case E_HUFFMAN: {
            // Sized for at most 5 ITF8 bytes per number. The layout is the symbol count, the
            // symbols, the count again and then the lengths, all in canonical order, so a reader
            // can rebuild the codes from the lengths.
            nested.resize(10 + 10 * c->codes.size());
            uint8_t* p = nested.data();
            p += itf8_put(p, int32_t(c->codes.size()));
            for (const cram_huffman_code& e : c->codes) p += itf8_put(p, e.symbol);
            p += itf8_put(p, int32_t(c->codes.size()));
            for (const cram_huffman_code& e : c->codes) p += itf8_put(p, e.len);
            n = int(p - nested.data());
            body = nested.data();
            break;
        }
        case E_BYTE_ARRAY_LEN: {
            // The two inner codecs are stored one after the other, without prefixes, into a
            // scratch block. Its bytes become this codec's parameters.
            cram_block* inner = cram_new_block(CRAM_EXTERNAL, 0);
            if (!inner) return -1;
            bool ok = cram_codec_store(c->len_codec, inner, nullptr, major) >= 0 &&
                      cram_codec_store(c->val_codec, inner, nullptr, major) >= 0;
            if (ok) nested.assign(inner->data, inner->data + inner->byte);
            cram_free_block(inner);
            if (!ok) return -1;
            n = int(nested.size());
            body = nested.data();
            break;
        }
        default: return -1;
    }
    size_t before = b->byte;
    if (prefix && cram_block_append(b, prefix, 2) < 0) return -1;
    if (itf8_put_block(b, c->codec) < 0 || itf8_put_block(b, n) < 0 ||
        cram_block_append(b, body, size_t(n)) < 0)
        return -1;
    return int(b->byte - before);
}
