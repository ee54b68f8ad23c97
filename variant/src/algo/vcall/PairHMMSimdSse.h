// SSE4.1 vectors for the pair-HMM passes. Include only from files compiled for SSE4.1; the
// anonymous namespace keeps every function local to that file, so no copy built for one
// instruction set can stand in for another at link time.
#pragma once

#include <smmintrin.h>

namespace {

struct SseFloat {
    using T = float;
    using V = __m128;
    static constexpr int W = 4;
    static constexpr bool kAlignedRows = false;
    static constexpr int kLevels = 2;  // chain scan: shifts by 1 and 2

    static V load(const T* p) { return _mm_load_ps(p); }
    static V loadu(const T* p) { return _mm_loadu_ps(p); }
    static void store(T* p, V v) { _mm_store_ps(p, v); }
    static void storeu(T* p, V v) { _mm_storeu_ps(p, v); }
    static V set1(T v) { return _mm_set1_ps(v); }
    static V add(V a, V b) { return _mm_add_ps(a, b); }
    static V mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V madd(V a, V b, V c) { return add(mul(a, b), c); }
    // Lanes where the bases are equal or either is N (NaN).
    static V match(V a, V b) { return _mm_or_ps(_mm_cmpeq_ps(a, b), _mm_cmpunord_ps(a, b)); }
    static V select(V ifFalse, V ifTrue, V mask) { return _mm_blendv_ps(ifFalse, ifTrue, mask); }
    // [prev[W-1], cur[0], ..., cur[W-2]]
    static V shiftIn(V cur, V prev) {
        return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(cur), _mm_castps_si128(prev), 12));
    }
    static V broadcastLast(V v) { return _mm_shuffle_ps(v, v, 0xFF); }
    template <int L>
    static V level(V v) {
        return _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4 << L));
    }
};

struct SseDouble {
    using T = double;
    using V = __m128d;
    static constexpr int W = 2;
    static constexpr bool kAlignedRows = false;
    static constexpr int kLevels = 1;

    static V load(const T* p) { return _mm_load_pd(p); }
    static V loadu(const T* p) { return _mm_loadu_pd(p); }
    static void store(T* p, V v) { _mm_store_pd(p, v); }
    static void storeu(T* p, V v) { _mm_storeu_pd(p, v); }
    static V set1(T v) { return _mm_set1_pd(v); }
    static V add(V a, V b) { return _mm_add_pd(a, b); }
    static V mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V madd(V a, V b, V c) { return add(mul(a, b), c); }
    static V match(V a, V b) { return _mm_or_pd(_mm_cmpeq_pd(a, b), _mm_cmpunord_pd(a, b)); }
    static V select(V ifFalse, V ifTrue, V mask) { return _mm_blendv_pd(ifFalse, ifTrue, mask); }
    static V shiftIn(V cur, V prev) { return _mm_shuffle_pd(prev, cur, 0x1); }
    static V broadcastLast(V v) { return _mm_unpackhi_pd(v, v); }
    template <int L>
    static V level(V v) {
        static_assert(L == 0, "one level");
        return _mm_castsi128_pd(_mm_slli_si128(_mm_castpd_si128(v), 8));
    }
};

}  // namespace
