// Slicing-by-8 CRC-32: eight 256-entry tables let one step consume eight bytes.
#include <array>
#include <cstring>

#include "base/Crc32.h"

namespace {

constexpr uint32_t kReflectedPoly = 0xedb88320u;

using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables makeTables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Table 0 is the bytewise CRC step for byte i: eight shift-and-xor rounds with the
        // reflected polynomial.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kReflectedPoly : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        // Table s gives the effect of byte i followed by s zero bytes, so eight lookups together
        // advance the crc by eight bytes.
        for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xff];
    }
    return t;
}

constexpr Tables kTables = makeTables();

}  // namespace

uint32_t crc32Slice8(uint32_t crc, const void* data, size_t length) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "slicing assumes little endian");
    const auto* p = static_cast<const uint8_t*>(data);
    // Inverted in and out as zlib does, so the result can be passed back in as crc to continue.
    uint32_t c = ~crc;
    while (length >= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        // The running crc meets the low four bytes of the little-endian word. The byte at offset k
        // indexes table 7 - k, because 7 - k bytes follow it.
        w ^= c;
        c = kTables[7][w & 0xff] ^ kTables[6][(w >> 8) & 0xff] ^ kTables[5][(w >> 16) & 0xff] ^
            kTables[4][(w >> 24) & 0xff] ^ kTables[3][(w >> 32) & 0xff] ^
            kTables[2][(w >> 40) & 0xff] ^ kTables[1][(w >> 48) & 0xff] ^ kTables[0][w >> 56];
        p += 8;
        length -= 8;
    }
    while (length--) c = kTables[0][(c ^ *p++) & 0xff] ^ (c >> 8);
    return ~c;
}
