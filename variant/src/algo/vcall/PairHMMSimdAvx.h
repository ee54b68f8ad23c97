// AVX vectors for the pair-HMM passes. Include only from files compiled for AVX; the
// anonymous namespace keeps every function local to that file, so no copy built for one
// instruction set can stand in for another at link time.
#pragma once

#include <immintrin.h>

namespace {

// Lane shifts cross the two 128-bit halves only through permute2f128, so chain scans run
// inside each half first (levels 0 and 1) and then carry the low half into the high one.
struct AvxFloat {
    using T = float;
    using V = __m256;
    static constexpr int W = 8;
    static constexpr bool kAlignedRows = false;
    static constexpr int kLevels = 3;

    static V load(const T* p) { return _mm256_load_ps(p); }
    static V loadu(const T* p) { return _mm256_loadu_ps(p); }
    static void store(T* p, V v) { _mm256_store_ps(p, v); }
    static void storeu(T* p, V v) { _mm256_storeu_ps(p, v); }
    static V set1(T v) { return _mm256_set1_ps(v); }
    static V add(V a, V b) { return _mm256_add_ps(a, b); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
#ifdef __FMA__
    static V madd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
#else
    static V madd(V a, V b, V c) { return add(mul(a, b), c); }
#endif
    // Lanes where the bases are equal or either is N (NaN). Spelled as two predicates that
    // SSE also has: memory checkers mis-emulate the single unordered-equal one.
    static V match(V a, V b) {
        return _mm256_or_ps(_mm256_cmp_ps(a, b, _CMP_EQ_OQ), _mm256_cmp_ps(a, b, _CMP_UNORD_Q));
    }
    static V select(V ifFalse, V ifTrue, V mask) { return _mm256_blendv_ps(ifFalse, ifTrue, mask); }
    static V shiftIn(V cur, V prev) {
        V t = _mm256_permute2f128_ps(prev, cur, 0x21);              // prev.hi | cur.lo
        V s = _mm256_shuffle_ps(t, cur, _MM_SHUFFLE(0, 0, 3, 3));   // t3 t3 c0 c0 | ...
        return _mm256_shuffle_ps(s, cur, _MM_SHUFFLE(2, 1, 2, 0));  // t3 c0 c1 c2 | ...
    }
    static V broadcastLast(V v) {
        V t = _mm256_permute_ps(v, 0xFF);
        return _mm256_permute2f128_ps(t, t, 0x11);
    }
    template <int L>
    static V level(V v) {
        if constexpr (L == 0) return _mm256_permute_ps(v, _MM_SHUFFLE(2, 1, 0, 0));
        if constexpr (L == 1) return _mm256_permute_ps(v, _MM_SHUFFLE(1, 0, 0, 0));
        if constexpr (L == 2) {
            V t = _mm256_permute_ps(v, 0xFF);
            return _mm256_permute2f128_ps(t, t, 0x00);
        }
    }
};

struct AvxDouble {
    using T = double;
    using V = __m256d;
    static constexpr int W = 4;
    static constexpr bool kAlignedRows = false;
    static constexpr int kLevels = 2;

    static V load(const T* p) { return _mm256_load_pd(p); }
    static V loadu(const T* p) { return _mm256_loadu_pd(p); }
    static void store(T* p, V v) { _mm256_store_pd(p, v); }
    static void storeu(T* p, V v) { _mm256_storeu_pd(p, v); }
    static V set1(T v) { return _mm256_set1_pd(v); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
#ifdef __FMA__
    static V madd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
#else
    static V madd(V a, V b, V c) { return add(mul(a, b), c); }
#endif
    static V match(V a, V b) {
        return _mm256_or_pd(_mm256_cmp_pd(a, b, _CMP_EQ_OQ), _mm256_cmp_pd(a, b, _CMP_UNORD_Q));
    }
    static V select(V ifFalse, V ifTrue, V mask) { return _mm256_blendv_pd(ifFalse, ifTrue, mask); }
    static V shiftIn(V cur, V prev) {
        V t = _mm256_permute2f128_pd(prev, cur, 0x21);  // p2 p3 | c0 c1
        return _mm256_shuffle_pd(t, cur, 0x5);          // p3 c0 | c1 c2
    }
    static V broadcastLast(V v) {
        V t = _mm256_permute_pd(v, 0xF);
        return _mm256_permute2f128_pd(t, t, 0x11);
    }
    template <int L>
    static V level(V v) {
        if constexpr (L == 0) return _mm256_permute_pd(v, 0x0);
        if constexpr (L == 1) {
            V t = _mm256_permute_pd(v, 0xF);
            return _mm256_permute2f128_pd(t, t, 0x00);
        }
    }
};

}  // namespace
