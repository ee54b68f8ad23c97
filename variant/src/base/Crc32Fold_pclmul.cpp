// CRC-32 by folding with carry-less multiplication (PCLMULQDQ), for the bit-reflected gzip
// polynomial. Four 128-bit accumulators fold 64 bytes per step; they are then folded into
// one, reduced to 64 and 32 bits, and a Barrett reduction gives the remainder.
#include <immintrin.h>

#include "base/Crc32Kernels.h"

namespace {

inline __m128i fold(__m128i acc, __m128i k, __m128i next) {
    __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

uint32_t crc32FoldPclmul(uint32_t crc, const uint8_t* p, size_t length) {
    // Constants are built here, not at namespace scope, so that no code of this file runs
    // at start-up on a processor without these instructions.
    const __m128i kFold4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);    // fold by four
    const __m128i kFold1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);    // fold by one
    const __m128i kFold64 = _mm_set_epi64x(0, 0x163cd6124);             // 64 to 32 bits
    const __m128i kBarrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);  // mu, polynomial

    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(~crc)));
    __m128i x2 = load(p + 16);
    __m128i x3 = load(p + 32);
    __m128i x4 = load(p + 48);
    p += 64;
    length -= 64;

    while (length >= 64) {
        x1 = fold(x1, kFold4, load(p));
        x2 = fold(x2, kFold4, load(p + 16));
        x3 = fold(x3, kFold4, load(p + 32));
        x4 = fold(x4, kFold4, load(p + 48));
        p += 64;
        length -= 64;
    }

    x1 = fold(x1, kFold1, x2);
    x1 = fold(x1, kFold1, x3);
    x1 = fold(x1, kFold1, x4);
    while (length >= 16) {
        x1 = fold(x1, kFold1, load(p));
        p += 16;
        length -= 16;
    }

    // 128 -> 64 bits.
    __m128i t = _mm_clmulepi64_si128(x1, kFold1, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    // 64 -> 32 bits.
    const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), kFold64, 0x00);
    x1 = _mm_xor_si128(x1, t);
    // Barrett reduction.
    t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), kBarrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), kBarrett, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return ~static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}
