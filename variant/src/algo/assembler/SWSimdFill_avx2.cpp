// 16-bit vector fill for processors with AVX2: blocks of 16 lanes. Lanes cross the two
// 128-bit halves through one permute, then move by byte alignment within each half.
#include <immintrin.h>

#include "algo/assembler/SWSimdFill.h"

namespace SMITHWATERMAN {
namespace detail {

namespace {

struct Avx2Ops {
    using V = __m256i;
    static constexpr int W = 16;
    static V load(const void* p) { return _mm256_load_si256(static_cast<const V*>(p)); }
    static void store(void* p, V v) { _mm256_store_si256(static_cast<V*>(p), v); }
    static V set1(int16_t v) { return _mm256_set1_epi16(v); }
    static V setzero() { return _mm256_setzero_si256(); }
    static V add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V adds(V a, V b) { return _mm256_adds_epi16(a, b); }
    static V subs(V a, V b) { return _mm256_subs_epi16(a, b); }
    static V max(V a, V b) { return _mm256_max_epi16(a, b); }
    static V cmpgt(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
    static V and_(V a, V b) { return _mm256_and_si256(a, b); }
    static V or_(V a, V b) { return _mm256_or_si256(a, b); }
    static V andnot(V a, V b) { return _mm256_andnot_si256(a, b); }
    static int16_t lastLane(V v) { return static_cast<int16_t>(_mm256_extract_epi16(v, 15)); }
    static int16_t firstLane(V v) {
        return static_cast<int16_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(v)));
    }
    static uint32_t movemask(V v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
    static void storeCodes(uint8_t* p, V code) {
        const __m128i packed =
            _mm_packus_epi16(_mm256_castsi256_si128(code), _mm256_extracti128_si256(code, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packed);
    }

    // Lanes up by K, the last K lanes of prev entering below: the high half of prev and the
    // low half of x side by side, then byte alignment within each half.
    template <int K>
    static V shiftUp(V x, V prev) {
        const V t = _mm256_permute2x128_si256(prev, x, 0x21);  // prev.hi | x.lo
        if constexpr (K == 8)
            return t;
        else
            return _mm256_alignr_epi8(x, t, 16 - 2 * K);
    }
    // Lanes up by one, v entering lane 0.
    static V shiftIn(V x, int16_t v) { return shiftUp<1>(x, set1(v)); }
    // Lanes up by one, the last lane of prev entering lane 0.
    static V shiftInLanes(V x, V prev) { return shiftUp<1>(x, prev); }
    // Lanes up by 1, 2, 4 or 8, the lowest score entering below.
    static V shiftNeg1(V x) { return shiftUp<1>(x, set1(-32768)); }
    static V shiftNeg2(V x) { return shiftUp<2>(x, set1(-32768)); }
    static V shiftNeg4(V x) { return shiftUp<4>(x, set1(-32768)); }
    static V shiftNeg8(V x) { return shiftUp<8>(x, set1(-32768)); }
    static V broadcast0(V x) { return _mm256_broadcastw_epi16(_mm256_castsi256_si128(x)); }
};

}  // namespace

void simdFillAvx2(SimdFillArgs& args) { fillAny<Avx2Ops>(args); }

}  // namespace detail
}  // namespace SMITHWATERMAN
