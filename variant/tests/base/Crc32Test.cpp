/*
 * Checks the four CRC-32 functions in kPaths against zlib's crc32 as the reference. The checks
 * cover the well-known check value, every length up to 300 at sixteen alignments, continuation
 * from a prior CRC on a megabyte buffer, choice of implementation from a name, and a streaming
 * wrapper fed in arbitrary pieces.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/Crc32.h"

namespace {

struct Path {
    const char* name;
    Crc32Fn fn;
};

const Path kPaths[] = {
    {"zlib", crc32Zlib},
    {"table", crc32Slice8},
    {"pclmul", crc32Pclmul},
    {"dispatch", crc32Dispatch},
};

uint32_t zlibCrc(uint32_t crc, const uint8_t* p, size_t n) {
    return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

TEST(Crc32, CheckValueOnEveryPath) {
    if (!crc32PclmulSupported()) {
        std::cerr << "note: no PCLMULQDQ/SSSE3/SSE4.1; the pclmul path falls back to zlib\n";
    }
    const char* digits = "123456789";
    for (const Path& path : kPaths) {
        // 0xcbf43926 is the standard CRC-32 check value for "123456789".
        EXPECT_EQ(path.fn(0, digits, 9), 0xcbf43926u) << path.name;
        EXPECT_EQ(path.fn(0x12345678u, digits, 0), 0x12345678u) << path.name;
        // With zero length, the given CRC comes back unchanged even when the pointer is null.
        EXPECT_EQ(path.fn(0x12345678u, nullptr, 0), 0x12345678u) << path.name;
    }
}

TEST(Crc32, EveryPathMatchesZlibOnAllLengthsAndAlignments) {
    // Sixteen spare bytes give every start offset from 0 to 15 a full 300 bytes to read.
    const std::vector<uint8_t> data = randomBytes(300 + 16, 7);
    for (const Path& path : kPaths) {
        for (size_t start = 0; start < 16; ++start) {
            for (size_t len = 0; len <= 300; ++len) {
                const uint8_t* p = data.data() + start;
                ASSERT_EQ(path.fn(0, p, len), zlibCrc(0, p, len))
                    << path.name << " start " << start << " length " << len;
            }
        }
    }
}

TEST(Crc32, EveryPathContinuesFromAnyCrcAndHandlesLargeBuffers) {
    const std::vector<uint8_t> data = randomBytes(1 << 20, 11);
    const uint32_t whole = zlibCrc(0, data.data(), data.size());
    std::mt19937 rng(3);
    for (const Path& path : kPaths) {
        EXPECT_EQ(path.fn(0, data.data(), data.size()), whole) << path.name;
        for (int trial = 0; trial < 20; ++trial) {
            size_t cut = rng() % data.size();
            // cut is below the size and len below size − cut, so the slice stays inside the
            // buffer.
            size_t len = rng() % (data.size() - cut);
            // The prefix's CRC is passed as the starting value, and the result must equal zlib
            // continuing from the same value.
            uint32_t head = zlibCrc(0, data.data(), cut);
            EXPECT_EQ(path.fn(head, data.data() + cut, len), zlibCrc(head, data.data() + cut, len))
                << path.name << " cut " << cut << " length " << len;
        }
    }
}

TEST(Crc32, ImplementationChoiceByName) {
    struct Case {
        const char* value;
        Crc32Fn expected;
    } cases[] = {
        {"intel", crc32Pclmul}, {"table", crc32Slice8}, {nullptr, crc32Zlib}, {"", crc32Zlib},
        {"Intel", crc32Zlib},   {"intel ", crc32Zlib},  {"zlib", crc32Zlib},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crc32ChooseImpl(c.value), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST(Crc32, StreamMatchesOneShotForAnyFeeding) {
    const std::vector<uint8_t> data = randomBytes(5000, 5);

    Crc32Stream byByte, once;
    byByte.init();
    once.init();
    // Sixty-four one-byte updates must give the same checksum as one 64-byte update.
    for (int i = 0; i < 64; ++i) byByte.update(&data[i], 1);
    once.update(data.data(), 64);
    EXPECT_EQ(byByte.final(), zlibCrc(0, data.data(), 64));
    EXPECT_EQ(once.final(), zlibCrc(0, data.data(), 64));

    std::mt19937 rng(9);
    for (int trial = 0; trial < 50; ++trial) {
        Crc32Stream s;
        s.init();
        size_t pos = 0, checkpoint = rng() % data.size();
        bool checked = false;
        while (pos < data.size()) {
            size_t n = std::min<size_t>(rng() % 200, data.size() - pos);
            s.update(data.data() + pos, n);
            pos += n;
            if (!checked && pos >= checkpoint) {
                // final() in the middle reports the prefix and the checksum goes on.
                uint32_t out = 0;
                // final(&out) returns the prefix checksum and also stores it in out, and updates
                // continue afterwards.
                EXPECT_EQ(s.final(&out), zlibCrc(0, data.data(), pos));
                EXPECT_EQ(out, zlibCrc(0, data.data(), pos));
                checked = true;
            }
        }
        ASSERT_EQ(s.final(), zlibCrc(0, data.data(), data.size())) << "trial " << trial;
    }
}

}  // namespace
