// ITF8 and LTF8 against the format's example bytes and a coder written here from the
// definition: leading one bits of the first byte count the bytes that follow.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "readdata/cram/CramIntCoding.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ITF8 from the definition: 1 to 4 bytes hold 7, 14, 21, 28 bits; 5 bytes hold 32, the last
// byte giving its low 4 bits.
Bytes refItf8(uint32_t u) {
    if (u < (1u << 7)) return {uint8_t(u)};
    if (u < (1u << 14)) return {uint8_t(0x80 | u >> 8), uint8_t(u)};
    if (u < (1u << 21)) return {uint8_t(0xC0 | u >> 16), uint8_t(u >> 8), uint8_t(u)};
    if (u < (1u << 28))
        return {uint8_t(0xE0 | u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
    return {uint8_t(0xF0 | u >> 28), uint8_t(u >> 20), uint8_t(u >> 12), uint8_t(u >> 4),
            uint8_t(u & 0xF)};
}

// LTF8 from the definition: n bytes hold 7n bits for n up to 8; 9 bytes hold all 64.
Bytes refLtf8(uint64_t u) {
    int n = 1;
    while (n < 9 && (n == 8 ? u >= (uint64_t(1) << 56) : u >= (uint64_t(1) << (7 * n)))) ++n;
    Bytes out(size_t(n), 0);
    uint64_t v = u;
    for (int i = n - 1; i >= 1; --i, v >>= 8) out[size_t(i)] = uint8_t(v);
    uint8_t ones = uint8_t(0xFF << (8 - (n - 1)));
    out[0] = n == 9 ? 0xFF : uint8_t(ones | (n == 8 ? 0 : v));
    return out;
}

Bytes ourItf8(int32_t v) {
    uint8_t buf[5];
    int n = itf8_put(buf, v);
    return Bytes(buf, buf + n);
}

Bytes ourLtf8(int64_t v) {
    uint8_t buf[9];
    int n = ltf8_put(buf, v);
    return Bytes(buf, buf + n);
}

TEST(CramIntCoding, ExampleBytes) {
    EXPECT_EQ(ourItf8(0x7F), Bytes({0x7F}));
    EXPECT_EQ(ourItf8(0x80), Bytes({0x80, 0x80}));
    EXPECT_EQ(ourItf8(-1), Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
    EXPECT_EQ(ourItf8(-2), Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0E}));
    EXPECT_EQ(itf8_size(-1), 5);
    EXPECT_EQ(ourLtf8(int64_t(1) << 56).size(), 9u);
    EXPECT_EQ(ourLtf8((int64_t(1) << 56) - 1).size(), 8u);
    EXPECT_EQ(ourLtf8(-1), Bytes(9, 0xFF));
}

TEST(CramIntCoding, MatchesTheDefinitionBothWays) {
    std::mt19937_64 rng(5);
    std::vector<uint64_t> values = {0, 1, 127, 128, 16383, 16384, (1u << 21) - 1, 1u << 21,
                                    (1u << 28) - 1, 1u << 28, 0xFFFFFFFFu};
    for (int bits = 1; bits <= 64; ++bits)
        for (int k = 0; k < 20; ++k) values.push_back(rng() >> (64 - bits));
    for (uint64_t v : values) {
        uint32_t u = uint32_t(v);
        Bytes want = refItf8(u);
        EXPECT_EQ(ourItf8(int32_t(u)), want) << u;
        EXPECT_EQ(itf8_size(int32_t(u)), int(want.size()));
        int32_t back = 0;
        EXPECT_EQ(itf8_get(want.data(), want.data() + want.size(), &back), int(want.size()));
        EXPECT_EQ(uint32_t(back), u);
        // A value cut short is refused.
        EXPECT_EQ(itf8_get(want.data(), want.data() + want.size() - 1, &back), -1);

        Bytes wantL = refLtf8(v);
        EXPECT_EQ(ourLtf8(int64_t(v)), wantL) << v;
        int64_t backL = 0;
        EXPECT_EQ(ltf8_get(wantL.data(), wantL.data() + wantL.size(), &backL), int(wantL.size()));
        EXPECT_EQ(uint64_t(backL), v);
        EXPECT_EQ(ltf8_get(wantL.data(), wantL.data() + wantL.size() - 1, &backL), -1);
    }
}

TEST(CramIntCoding, BlockAppendsAndReads) {
    cram_block* b = cram_new_block(CRAM_EXTERNAL, 1);
    ASSERT_EQ(itf8_put_block(b, 300), 2);
    ASSERT_EQ(int32_put_block(b, -7), 4);
    // Buffers start at 128 KiB.
    EXPECT_EQ(b->alloc, size_t(128 * 1024));
    b->uncomp_size = int32_t(b->byte);
    b->byte = 2;
    int32_t v = 0;
    EXPECT_EQ(int32_get_block(b, &v), 4);
    EXPECT_EQ(v, -7);
    EXPECT_EQ(int32_get_block(b, &v), -1);  // nothing left
    cram_free_block(b);
}

}  // namespace
