// CRAM codecs: values coded by encoders written here from the CRAM 3.0 definitions decode
// to themselves, our encoders round-trip through our decoders, and malformed parameters or
// data fail with their messages instead of reading past a block or looping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "readdata/cram/CramCodec.h"
#include "readdata/cram/CramIntCoding.h"
#include "readdata/cram/CramSlice.h"
#include "readdata/cram/CramStats.h"

namespace {

// MSB-first bit writer of the definitions.
struct Bits {
    // Bytes written so far; each new byte is pushed as zero, so the bits not yet written in the
    // last byte read as 0.
    std::vector<uint8_t> bytes;
    int used = 0;  // bits in the last byte
    // Writes the low n bits of v, highest first, each at mask 0x80 >> used in the last byte. For
    // example, put(5, 3) on an empty writer gives the byte 0xA0 with used 3, and a following
    // put(1, 6) fills that byte and starts a second one.
    void put(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (used == 0) bytes.push_back(0);
            if ((v >> i) & 1) bytes.back() |= uint8_t(0x80 >> used);
            // At 8 the count wraps to 0, so the next bit pushes a fresh byte.
            used = (used + 1) % 8;
        }
    }
};

// Index of the highest set bit, found by shifting until v is zero: 1 gives 0, 1000 gives 9, and 0
// gives -1.
int floorLog2(uint64_t v) {
    int n = -1;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

// SUBEXP: below 2^k a zero and k bits; else (b - k + 1) ones, a zero, the low b bits.
void putSubexp(Bits& w, int64_t v, int k) {
    // Small values take the short form, so k = 3 and v = 2 give 0 then 010.
    if (v < (int64_t(1) << k)) {
        w.put(0, 1);
        w.put(uint64_t(v), k);
        return;
    }
    // For k = 3 and v = 9, b is 3: one 1, a 0, then 001. For k = 0 and v = 0x7FFFFFFF, b is 30: 31
    // ones, a 0 and 30 bits.
    int b = floorLog2(uint64_t(v));
    for (int i = 0; i < b - k + 1; ++i) w.put(1, 1);
    w.put(0, 1);
    // Only the low b bits go out; the top bit at position b is implied by the count of ones.
    w.put(uint64_t(v), b);
}

// Elias gamma of x >= 1: floor(log2 x) zeros, then x in floor(log2 x) + 1 bits.
void putGamma(Bits& w, uint64_t x) {
    // For x = 3, n is 1, which gives 0 then 11. For x = 1 it is the single bit 1, because put with
    // n = 0 writes nothing.
    int n = floorLog2(x);
    w.put(0, n);
    w.put(x, n + 1);
}

// Canonical codes from lengths: sorted by (length, symbol), each the previous plus one,
// shifted by the growth of the length.
std::vector<std::pair<int32_t, std::pair<uint32_t, int>>> canonical(std::vector<int32_t> symbols,
                                                                   std::vector<int> lengths) {
    // Pairs of (length, symbol), so std::sort orders by length and breaks ties by symbol.
    std::vector<std::pair<int, int32_t>> order;
    for (size_t i = 0; i < symbols.size(); ++i) order.push_back({lengths[i], symbols[i]});
    std::sort(order.begin(), order.end());
    std::vector<std::pair<int32_t, std::pair<uint32_t, int>>> codes;
    uint32_t code = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        // Lengths 1, 2, 2 for symbols 2, 0, 1 give 2 -> 0, 0 -> (0+1)<<1 = 10, 1 -> 11. Equal
        // lengths add one without shifting.
        if (i) code = (code + 1) << (order[i].first - order[i - 1].first);
        // Each entry is symbol -> (code, length), in canonical order.
        codes.push_back({order[i].second, {code, order[i].first}});
    }
    return codes;
}

// Joins the ITF8 encodings of the values, each one up to the 5 bytes of buf.
std::vector<uint8_t> itf8s(std::initializer_list<int32_t> values) {
    std::vector<uint8_t> out;
    for (int32_t v : values) {
        uint8_t buf[5];
        int n = itf8_put(buf, v);
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// Frees the block when the scope ends, on every return path of a test.
struct BlockPtr {
    cram_block* b;
    ~BlockPtr() { cram_free_block(b); }
};

// Fills a block with bytes and sets both sizes to their count. The cursor is set to byte 0 and bit
// 7, the most significant bit, so decoders start at the first bit that Bits wrote.
cram_block* blockOf(int type, int id, const std::vector<uint8_t>& bytes) {
    cram_block* b = cram_new_block(type, id);
    cram_block_append(b, bytes.data(), bytes.size());
    b->uncomp_size = b->comp_size = int32_t(bytes.size());
    b->byte = 0;
    b->bit = 7;
    return b;
}

// Frees the codec when the scope ends; the tests also keep it holding nullptr when a build fails.
struct CodecPtr {
    cram_series_codec* c;
    ~CodecPtr() { cram_codec_free(c); }
};

// A slice holding external blocks (owned by it).
struct Slice {
    cram_slice s;
    // Each call adds an EXTERNAL block with content id as its id; decoders of EXTERNAL-based
    // codecs look it up in s.blocks.
    void add(int id, const std::vector<uint8_t>& bytes) {
        s.blocks.push_back(blockOf(CRAM_EXTERNAL, id, bytes));
    }
};

// Decodes n integers from a core block with a decoder built from the parameters.
std::vector<int32_t> decodeInts(int32_t id, const std::vector<uint8_t>& params,
                                const std::vector<uint8_t>& core, int n, int* rc,
                                Slice* slice = nullptr) {
    std::string why;
    // The codec is built for integer output (VALUE_INT); why receives the failure message shown by
    // the EXPECT below.
    CodecPtr c{cram_codec_make_decoder(id, params.data(), int32_t(params.size()), VALUE_INT, 3,
                                       &why)};
    EXPECT_NE(c.c, nullptr) << why;
    // Prefilled with 0x7777 so that a test can see which outputs the decoder never wrote, as at
    // got[100] in ByteArraysAndExternalSeries.
    std::vector<int32_t> out(size_t(n), 0x7777);
    // rc is left untouched when no decoder was built; callers seed it with a value the test does
    // not expect.
    if (!c.c) return out;
    BlockPtr in{blockOf(CRAM_CORE, 0, core)};
    // Without a caller slice the decoder gets an empty one, so core-only codecs run without any
    // external blocks.
    Slice local;
    *rc = c.c->decode(slice ? &slice->s : &local.s, c.c, in.b, reinterpret_cast<char*>(out.data()),
                      &n);
    return out;
}

TEST(CramCodec, DecodesValuesCodedFromTheDefinitions) {
    struct Case {
        const char* name;
        int32_t id;
        std::vector<uint8_t> params;
        std::vector<int32_t> values;
    };
    std::vector<Case> cases;
    const int32_t kMax = 0x7FFFFFFF;
    {  // BETA: value + offset in nbits bits; 0 bits read nothing.
        // Offset -5 and 0 bits: 5 is stored as 0 in zero bits, and the decoder must give back 5
        // each time without reading.
        cases.push_back({"beta 0 bits", E_BETA, itf8s({-5, 0}), {5, 5, 5}});
        // Offset 3 in 7 bits: -3 is stored as 0 and 124 as 127, the largest 7-bit value.
        cases.push_back({"beta 7 bits", E_BETA, itf8s({3, 7}), {-3, 0, 124}});
        // With 32 bits the sum wraps in uint32, so -1, INT32_MIN and the maximum keep every bit.
        cases.push_back({"beta 32 bits", E_BETA, itf8s({0, 32}), {-1, kMax, INT32_MIN, 0}});
    }
    {  // SUBEXP and GAMMA at small values and at the 31-bit limit.
        cases.push_back({"subexp k0", E_SUBEXP, itf8s({0, 0}), {0, 1, 2, 3, 8, 1000, kMax}});
        // Offset -2 and k 3: 2 is stored as 0 (short form), while 10 is stored as 8, giving 1, 0,
        // 000.
        cases.push_back({"subexp k3 offset", E_SUBEXP, itf8s({-2, 3}), {2, 9, 10, 100}});
        // Offset 1: each value is written as gamma of v + 1, so 0 becomes the single bit 1.
        cases.push_back({"gamma", E_GAMMA, itf8s({1}), {0, 1, 2, 6, 1 << 20, kMax - 1}});
    }
    {  // HUFFMAN: one symbol of length 0; lengths 1/2/2; a mixed alphabet with negatives.
        // One symbol with code length 0: every value costs no bits and the core block stays empty.
        cases.push_back({"huffman single", E_HUFFMAN, itf8s({1, -7, 1, 0}), {-7, -7}});
        cases.push_back({"huffman 1/2/2", E_HUFFMAN, itf8s({3, 0, 1, 2, 3, 2, 2, 1}), {2, 0, 1, 2}});
        // Sorted lengths give -5:00, 0:01, 7:10, 1000:110, 65:1110, 0x7FFFFFFF:1111, which fills
        // the code space exactly.
        cases.push_back({"huffman mixed", E_HUFFMAN,
                         itf8s({6, -5, 0, 7, 1000, 65, kMax, 6, 2, 2, 2, 3, 4, 4}),
                         {1000, -5, kMax, 65, 7, 0}});
    }
    for (const Case& c : cases) {
        Bits w;
        for (int32_t v : c.values) {
            if (c.id == E_BETA) {
                std::vector<int32_t> p(2);
                // Reads the offset and then, after its itf8_size bytes, the bit count back from
                // the parameters.
                itf8_get(c.params.data(), c.params.data() + c.params.size(), &p[0]);
                int n = itf8_size(p[0]);
                itf8_get(c.params.data() + n, c.params.data() + c.params.size(), &p[1]);
                // The unsigned sum keeps negative values and 32-bit widths from overflowing int32.
                w.put(uint32_t(v) + uint32_t(p[0]), p[1]);
            } else if (c.id == E_SUBEXP) {
                // Offset and k come from the case name, not from the parameters, so they must
                // match the two SUBEXP cases above.
                int32_t offset = c.name == std::string("subexp k0") ? 0 : -2;
                int k = offset == 0 ? 0 : 3;
                putSubexp(w, int64_t(v) + offset, k);
            } else if (c.id == E_GAMMA) {
                // The offset 1 is fixed here to match the only GAMMA case's parameters.
                putGamma(w, uint64_t(int64_t(v) + 1));
            } else {
                // Symbols and lengths back from the parameters.
                const uint8_t* p = c.params.data();
                const uint8_t* end = p + c.params.size();
                int32_t n;
                // The parameter layout is: symbol count, symbols, length count, lengths.
                p += itf8_get(p, end, &n);
                std::vector<int32_t> symbols(static_cast<size_t>(n));
                for (int32_t& s : symbols) p += itf8_get(p, end, &s);
                p += itf8_get(p, end, &n);
                std::vector<int> lengths(static_cast<size_t>(n));
                for (int& l : lengths) {
                    int32_t x;
                    p += itf8_get(p, end, &x);
                    l = x;
                }
                // Linear search of the canonical table; a value missing from the alphabet would
                // write nothing.
                for (const auto& e : canonical(symbols, lengths))
                    if (e.first == v) w.put(e.second.first, e.second.second);
            }
        }
        // Seeded with -2 so that a decoder that failed to build, which leaves rc unset, still
        // fails the check.
        int rc = -2;
        std::vector<int32_t> got = decodeInts(c.id, c.params, w.bytes, int(c.values.size()), &rc);
        EXPECT_EQ(rc, 0) << c.name;
        EXPECT_EQ(got, c.values) << c.name;
    }
}

TEST(CramCodec, ByteArraysAndExternalSeries) {
    Slice slice;
    // EXTERNAL integers: 100 values present, 256 asked for: fails after the 100.
    std::vector<uint8_t> ints;
    for (int i = 0; i < 100; ++i) {
        // Values run from -3 to 98997, so most need several ITF8 bytes.
        std::vector<uint8_t> one = itf8s({i * 1000 - 3});
        ints.insert(ints.end(), one.begin(), one.end());
    }
    slice.add(20, ints);
    int rc;
    // Content id 20 names the slice block; the core block is empty because EXTERNAL reads only
    // from the slice.
    std::vector<int32_t> got = decodeInts(E_EXTERNAL, itf8s({20}), {}, 256, &rc, &slice);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(got[99], 99 * 1000 - 3);
    // The first value past the data stays at the fill, so the decoder wrote no output for it.
    EXPECT_EQ(got[100], 0x7777);

    // BYTE_ARRAY_LEN: HUFFMAN single length 4, values EXTERNAL 5.
    std::vector<uint8_t> params = {E_HUFFMAN, 4, 1, 4, 1, 0, E_EXTERNAL, 1, 5};
    // The parameters give lengths from a one-symbol HUFFMAN of symbol 4 with length 0, so every
    // length is 4 without core bits, which is why the core block is null, and values from block 5.
    // The nine bytes serve "abcd", a skipped "efgh", then 'x'.
    slice.add(5, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'x'});
    std::string why;
    CodecPtr len{cram_codec_make_decoder(E_BYTE_ARRAY_LEN, params.data(), int32_t(params.size()),
                                         VALUE_BYTES, 3, &why)};
    ASSERT_NE(len.c, nullptr) << why;
    char buf[8];
    // On input n is the buffer's capacity; on return it holds the value's length.
    int n = sizeof buf;
    ASSERT_EQ(len.c->decode(&slice.s, len.c, nullptr, buf, &n), 0);
    EXPECT_EQ(std::string(buf, size_t(n)), "abcd");
    n = 0;  // skipping: a null output still moves the cursor
    ASSERT_EQ(len.c->decode(&slice.s, len.c, nullptr, nullptr, &n), 0);
    n = 2;  // the length is beyond the caller's buffer
    // The length 4 exceeds the capacity 2, so the call fails.
    EXPECT_EQ(len.c->decode(&slice.s, len.c, nullptr, buf, &n), -1);

    // A length below 0 fails.
    slice.add(6, itf8s({-1}));
    slice.add(7, {'q'});
    // Lengths come from block 6, which holds -1, and values from block 7. The output is a
    // cram_block passed through the char pointer.
    std::vector<uint8_t> negative = {E_EXTERNAL, 1, 6, E_EXTERNAL, 1, 7};
    CodecPtr neg{cram_codec_make_decoder(E_BYTE_ARRAY_LEN, negative.data(),
                                         int32_t(negative.size()), VALUE_BLOCK, 3, &why)};
    ASSERT_NE(neg.c, nullptr) << why;
    BlockPtr sink{cram_new_block(CRAM_EXTERNAL, 0)};
    n = 0;
    EXPECT_EQ(neg.c->decode(&slice.s, neg.c, nullptr, reinterpret_cast<char*>(sink.b), &n), -1);

    // BYTE_ARRAY_STOP: an empty value, a value, and one cut by the block end, which only the
    // block form returns.
    for (bool block : {false, true}) {
        Slice s;
        // The tab is the stop byte, so this block holds "", "xy", then "zz" with no closing tab.
        s.add(9, {'\t', 'x', 'y', '\t', 'z', 'z'});
        // The stop byte, then the content id 9 as a one-byte ITF8.
        std::vector<uint8_t> stop = {'\t', 9};
        CodecPtr c{cram_codec_make_decoder(E_BYTE_ARRAY_STOP, stop.data(), 2,
                                           block ? VALUE_BLOCK : VALUE_BYTES, 3, &why)};
        ASSERT_NE(c.c, nullptr) << why;
        BlockPtr out{cram_new_block(CRAM_EXTERNAL, 0)};
        char bytes[8];
        char* dst = block ? reinterpret_cast<char*>(out.b) : bytes;
        std::vector<std::string> values;
        for (int i = 0; i < 3; ++i) {
            int count = sizeof bytes;
            // The sink block's write position before this value, so the appended bytes can be cut
            // out after the call.
            size_t before = out.b->byte;
            if (c.c->decode(&s.s, c.c, nullptr, dst, &count) < 0) {
                values.push_back("fail");
                break;
            }
            values.push_back(block ? std::string(reinterpret_cast<char*>(out.b->data) + before,
                                                 out.b->byte - before)
                                   : std::string(bytes, size_t(count)));
        }
        // The bytes form fails on the value cut by the block end, while the block form returns
        // what it read.
        std::vector<std::string> want = {"", "xy", block ? "zz" : "fail"};
        EXPECT_EQ(values, want) << block;
    }
}

TEST(CramCodec, BitReadersStopAtTheBlockEnd) {
    struct Case {
        const char* name;
        int32_t id;
        std::vector<uint8_t> params;
        std::vector<uint8_t> core;
        int count;
    };
    const std::vector<Case> cases = {
        {"beta past the end", E_BETA, itf8s({0, 9}), {0xFF}, 1},
        {"subexp unary beyond 32 bits", E_SUBEXP, itf8s({0, 1}), std::vector<uint8_t>(8, 0xFF), 1},
        {"gamma zeros beyond 32 bits", E_GAMMA, itf8s({0}), std::vector<uint8_t>(8, 0x00), 1},
        {"gamma past the end", E_GAMMA, itf8s({0}), {0x00, 0x01}, 2},
        {"huffman past the end", E_HUFFMAN, itf8s({3, 1, 2, 3, 3, 1, 2, 2}), {0xFF}, 5},
        {"empty huffman alphabet", E_HUFFMAN, itf8s({0, 0}), {0x00}, 1},
    };
    for (const Case& c : cases) {
        // Seeded with 0 so that a decode that wrongly succeeds fails the check.
        int rc = 0;
        decodeInts(c.id, c.params, c.core, c.count, &rc);
        EXPECT_EQ(rc, -1) << c.name;
    }
}

TEST(CramCodec, MalformedParametersBuildNothing) {
    // The count claims 1000 symbols but only three follow.
    std::vector<uint8_t> many = itf8s({1000, 1, 2, 3});
    struct Case {
        int32_t id;
        std::vector<uint8_t> params;
        int kind;
        const char* message;
    };
    const std::vector<Case> cases = {
        {E_EXTERNAL, itf8s({1, 2}), VALUE_INT, "Malformed external header stream"},
        {E_BETA, itf8s({0, 33}), VALUE_INT, "Malformed beta header stream"},
        {E_BETA, itf8s({0}), VALUE_INT, "Malformed beta header stream"},
        {E_SUBEXP, itf8s({0, 33}), VALUE_INT, "Malformed subexp header stream"},
        {E_GAMMA, itf8s({0, 0}), VALUE_INT, "Malformed gamma header stream"},
        {E_HUFFMAN, itf8s({2, 1, 2, 3, 1, 1, 1}), VALUE_INT, "Malformed huffman header stream"},
        {E_HUFFMAN, itf8s({1, 1, 1, 32}), VALUE_INT, "Malformed huffman header stream"},
        {E_HUFFMAN, itf8s({2, 1, 2, 2, -1, 1}), VALUE_INT, "Malformed huffman header stream"},
        {E_HUFFMAN, many, VALUE_INT, "Malformed huffman header stream"},
        // Lengths 1, 1, 1 fill more than the code space: no decode could end.
        {E_HUFFMAN, itf8s({4, 1, 2, 3, 4, 4, 1, 1, 1, 3}), VALUE_INT,
         "Malformed huffman header stream"},
        // The longest length equal to the alphabet size.
        {E_HUFFMAN, itf8s({2, 1, 2, 2, 1, 2}), VALUE_INT, "Malformed huffman header stream"},
        {E_BYTE_ARRAY_STOP, {'\t', 1, 2}, VALUE_BYTES, "Malformed byte_array_stop header stream"},
        {E_BYTE_ARRAY_LEN, {E_EXTERNAL, 1, 1, E_EXTERNAL, 1, 2, 0}, VALUE_BYTES,
         "Malformed byte_array_len header stream"},
        {E_BYTE_ARRAY_LEN, {E_EXTERNAL, 1, 1, E_BYTE_ARRAY_STOP, 2, 0, 1}, VALUE_BYTES,
         "Malformed byte_array_len header stream"},
        {E_BYTE_ARRAY_LEN, {E_EXTERNAL, 9, 1, E_EXTERNAL, 1, 2}, VALUE_BYTES,
         "Malformed byte_array_len header stream"},
        {E_GOLOMB, itf8s({1}), VALUE_INT, "Unimplemented codec of type GOLOMB"},
        {12, {}, VALUE_INT, "Unimplemented codec of type (unknown)"},
    };
    for (const Case& c : cases) {
        std::string why;
        CodecPtr codec{cram_codec_make_decoder(c.id, c.params.data(), int32_t(c.params.size()),
                                               c.kind, 3, &why)};
        // Builds with no result; the message streamed here only names the failing case.
        EXPECT_EQ(codec.c, nullptr) << c.message;
        // The message must match exactly, not merely contain the text.
        EXPECT_EQ(why, c.message);
    }
}

// Encodes the values with our encoder, then decodes them with a decoder built from the
// parameters our encoder stored.
std::vector<int32_t> roundTrip(cram_series_codec* enc, const std::vector<int32_t>& values) {
    BlockPtr core{cram_new_block(CRAM_CORE, 0)};
    // The encoder appends its bits to the block set in out.
    enc->out = core.b;
    for (int32_t v : values) EXPECT_EQ(enc->encode(nullptr, enc, reinterpret_cast<const char*>(&v), 1), 0);
    BlockPtr params{cram_new_block(CRAM_COMPRESSION_HEADER, 0)};
    // Stores the key "XX", then the ITF8 codec id, the ITF8 parameter size and the parameters; p
    // skips the two key bytes.
    EXPECT_GT(cram_codec_store(enc, params.b, "XX", 3), 0);
    const uint8_t* p = params.b->data + 2;
    const uint8_t* end = params.b->data + params.b->byte;
    int32_t id, size;
    p += itf8_get(p, end, &id);
    p += itf8_get(p, end, &size);
    // The parameters must end exactly at the block's write position.
    EXPECT_EQ(p + size, end);
    // Counts a partly filled last byte: any bit cursor other than 7 means bits were written into
    // the byte at byte.
    core.b->uncomp_size = int32_t(core.b->byte + (core.b->bit != 7));
    // The cursor goes back to the first bit so the decoder reads from the start.
    core.b->byte = 0;
    core.b->bit = 7;
    std::string why;
    CodecPtr dec{cram_codec_make_decoder(id, p, size, VALUE_INT, 3, &why)};
    EXPECT_NE(dec.c, nullptr) << why;
    std::vector<int32_t> out(values.size());
    int n = int(values.size());
    // No slice is passed, so only core-bit codecs can round-trip here.
    if (dec.c) EXPECT_EQ(dec.c->decode(nullptr, dec.c, core.b, reinterpret_cast<char*>(out.data()), &n), 0);
    return out;
}

TEST(CramCodec, EncodersRoundTripAndHuffmanCodesFollowTheCounts) {
    // Counts 1, 1, 2: value 2 gets code 0 (length 1), values 0 and 1 codes 10 and 11.
    cram_stats st;
    for (int32_t v : {0, 1, 2, 2}) cram_stats_put(&st, v);
    CodecPtr h{cram_codec_make_encoder(E_HUFFMAN, &st, VALUE_INT, nullptr, 3)};
    ASSERT_NE(h.c, nullptr);
    // The codes are kept in canonical order: the shortest length first, then by symbol.
    ASSERT_EQ(h.c->codes.size(), 3u);
    EXPECT_EQ(h.c->codes[0].symbol, 2);
    EXPECT_EQ(h.c->codes[0].len, 1);
    EXPECT_EQ(h.c->codes[0].code, 0u);
    EXPECT_EQ(h.c->codes[1].symbol, 0);
    EXPECT_EQ(h.c->codes[1].code, 2u);
    EXPECT_EQ(h.c->codes[2].symbol, 1);
    EXPECT_EQ(h.c->codes[2].code, 3u);
    EXPECT_EQ(roundTrip(h.c, {0, 1, 2, 2, 1}), (std::vector<int32_t>{0, 1, 2, 2, 1}));

    // A single distinct value writes no bits at all.
    cram_stats one;
    for (int i = 0; i < 300; ++i) cram_stats_put(&one, 4000);
    CodecPtr single{cram_codec_make_encoder(E_HUFFMAN, &one, VALUE_INT, nullptr, 3)};
    BlockPtr core{cram_new_block(CRAM_CORE, 0)};
    single.c->out = core.b;
    int32_t v = 4000;
    EXPECT_EQ(single.c->encode(nullptr, single.c, reinterpret_cast<const char*>(&v), 1), 0);
    // The cursor has not moved: a one-symbol code has length 0.
    EXPECT_EQ(core.b->byte, 0u);
    EXPECT_EQ(core.b->bit, 7);

    // Wide alphabets with values outside -1..127 and in the overflow map.
    cram_stats wide;
    std::vector<int32_t> values;
    // The values fall in -1500..1500, mostly outside -1..127.
    for (int i = 0; i < 150; ++i) values.push_back((i * 7919) % 3001 - 1500);
    for (int32_t x : values) cram_stats_put(&wide, x);
    CodecPtr hw{cram_codec_make_encoder(E_HUFFMAN, &wide, VALUE_INT, nullptr, 3)};
    EXPECT_EQ(roundTrip(hw.c, values), values);
    CodecPtr beta{cram_codec_make_encoder(E_BETA, &wide, VALUE_INT, nullptr, 3)};
    EXPECT_EQ(beta.c->nbits, 12);  // -1500..1499 spans 2999
    EXPECT_EQ(roundTrip(beta.c, values), values);
    cram_encoder_params bounds;
    bounds.bounded = true;
    bounds.min = bounds.max = 5;
    // The encoder is built from bounds alone, with no statistics; min = max leaves a span of 0,
    // hence 0 bits.
    CodecPtr flat{cram_codec_make_encoder(E_BETA, nullptr, VALUE_INT, &bounds, 3)};
    EXPECT_EQ(flat.c->nbits, 0);
    EXPECT_EQ(roundTrip(flat.c, {5, 5}), (std::vector<int32_t>{5, 5}));

    // Statistics without values give no encoder; an id without an encoder fails cleanly.
    cram_stats empty;
    std::string why;
    // Statistics with no values produce no HUFFMAN encoder.
    EXPECT_EQ(cram_codec_make_encoder(E_HUFFMAN, &empty, VALUE_INT, nullptr, 3), nullptr);
    EXPECT_EQ(cram_codec_make_encoder(E_GAMMA, nullptr, VALUE_INT, nullptr, 3, &why), nullptr);
    EXPECT_EQ(why, "Unimplemented codec of type GAMMA");
}

TEST(CramCodec, HuffmanCodesDependOnlyOnCounts) {
    // Equal counts outside 0..1023, added in different orders, give the same code.
    std::vector<int32_t> order1 = {-9, 5000, -3, 7000, 2000}, order2 = {7000, -3, 2000, -9, 5000};
    std::vector<cram_huffman_code> codes[2];
    for (int k = 0; k < 2; ++k) {
        cram_stats st;
        // k picks the insertion order; each symbol is counted once, so all counts tie.
        for (int32_t x : k ? order2 : order1) cram_stats_put(&st, x);
        CodecPtr c{cram_codec_make_encoder(E_HUFFMAN, &st, VALUE_INT, nullptr, 3)};
        // Copies the codes before the CodecPtr frees the encoder at the end of this iteration.
        codes[k] = c.c->codes;
    }
    ASSERT_EQ(codes[0].size(), codes[1].size());
    for (size_t i = 0; i < codes[0].size(); ++i) {
        EXPECT_EQ(codes[0][i].symbol, codes[1][i].symbol);
        EXPECT_EQ(codes[0][i].code, codes[1][i].code);
    }
}

TEST(CramCodec, StatisticsChooseTheCodec) {
    struct Case {
        int total, distinct;
        int32_t codec;
    };
    for (const Case& c : {Case{300, 1, E_HUFFMAN}, Case{257, 2, E_EXTERNAL},
                          Case{256, 199, E_HUFFMAN}, Case{256, 200, E_BETA}}) {
        cram_stats st;
        // i % distinct makes every value 0..distinct-1 appear at least once.
        for (int i = 0; i < c.total; ++i) cram_stats_put(&st, i % c.distinct);
        EXPECT_EQ(cram_stats_encoding(nullptr, &st), c.codec) << c.total << "/" << c.distinct;
        EXPECT_EQ(st.nvals, c.distinct);
    }
    cram_stats st;
    cram_stats_put(&st, -5);
    cram_stats_put(&st, 2000);
    // The first delete removes 2000's only sample, so nsamp drops from 2 to 1.
    cram_stats_del(&st, 2000);
    cram_stats_del(&st, 2000);  // never counted twice: nothing changes
    EXPECT_EQ(st.nsamp, 1);
    // -5 is counted in the overflow map.
    EXPECT_EQ(st.overflow.count(-5), 1u);
}

}  // namespace
