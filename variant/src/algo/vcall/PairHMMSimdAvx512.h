// AVX-512 vectors for the pair-HMM passes. Include only from files compiled for AVX-512; the
// anonymous namespace keeps every function local to that file, so no copy built for one
// instruction set can stand in for another at link time.
#pragma once

#include <immintrin.h>

namespace {

// valignd/valignq move lanes across the whole register in one instruction, so chain scans
// shift by 1, 2, 4 (and 8) lanes over the full vector, zeros entering below. The lane moves
// are spelled in their masked form with every lane selected: the plain forms pass GCC an
// undefined operand that it reports as possibly uninitialised.
struct Avx512Float {
    using T = float;
    using V = __m512;
    static constexpr int W = 16;
    static constexpr bool kAlignedRows = true;
    static constexpr int kLevels = 4;

    static V load(const T* p) { return _mm512_load_ps(p); }
    static V loadu(const T* p) { return _mm512_loadu_ps(p); }
    static void store(T* p, V v) { _mm512_store_ps(p, v); }
    static void storeu(T* p, V v) { _mm512_storeu_ps(p, v); }
    static V set1(T v) { return _mm512_set1_ps(v); }
    static V add(V a, V b) { return _mm512_add_ps(a, b); }
    static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
    static V madd(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
    // Lanes where the bases are equal or either is N (NaN).
    static __mmask16 match(V a, V b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_UQ); }
    static V select(V ifFalse, V ifTrue, __mmask16 mask) {
        return _mm512_mask_blend_ps(mask, ifFalse, ifTrue);
    }
    // [prev[W-1], cur[0], ..., cur[W-2]]
    static V shiftIn(V cur, V prev) {
        const __m512i c = _mm512_castps_si512(cur);
        return _mm512_castsi512_ps(
            _mm512_mask_alignr_epi32(c, 0xFFFF, c, _mm512_castps_si512(prev), W - 1));
    }
    // [cur[1], ..., cur[W-1], next[0]]
    static V shiftOut(V cur, V next) {
        const __m512i c = _mm512_castps_si512(cur);
        return _mm512_castsi512_ps(
            _mm512_mask_alignr_epi32(c, 0xFFFF, _mm512_castps_si512(next), c, 1));
    }
    static V broadcastLast(V v) {
        return _mm512_mask_permutexvar_ps(v, 0xFFFF, _mm512_set1_epi32(W - 1), v);
    }
    template <int L>
    static V level(V v) {
        const __m512i x = _mm512_castps_si512(v);
        return _mm512_castsi512_ps(
            _mm512_mask_alignr_epi32(x, 0xFFFF, x, _mm512_setzero_si512(), W - (1 << L)));
    }
};

struct Avx512Double {
    using T = double;
    using V = __m512d;
    static constexpr int W = 8;
    static constexpr bool kAlignedRows = true;
    static constexpr int kLevels = 3;

    static V load(const T* p) { return _mm512_load_pd(p); }
    static V loadu(const T* p) { return _mm512_loadu_pd(p); }
    static void store(T* p, V v) { _mm512_store_pd(p, v); }
    static void storeu(T* p, V v) { _mm512_storeu_pd(p, v); }
    static V set1(T v) { return _mm512_set1_pd(v); }
    static V add(V a, V b) { return _mm512_add_pd(a, b); }
    static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V madd(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
    static __mmask8 match(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_UQ); }
    static V select(V ifFalse, V ifTrue, __mmask8 mask) {
        return _mm512_mask_blend_pd(mask, ifFalse, ifTrue);
    }
    static V shiftIn(V cur, V prev) {
        const __m512i c = _mm512_castpd_si512(cur);
        return _mm512_castsi512_pd(
            _mm512_mask_alignr_epi64(c, 0xFF, c, _mm512_castpd_si512(prev), W - 1));
    }
    static V shiftOut(V cur, V next) {
        const __m512i c = _mm512_castpd_si512(cur);
        return _mm512_castsi512_pd(
            _mm512_mask_alignr_epi64(c, 0xFF, _mm512_castpd_si512(next), c, 1));
    }
    static V broadcastLast(V v) {
        return _mm512_mask_permutexvar_pd(v, 0xFF, _mm512_set1_epi64(W - 1), v);
    }
    template <int L>
    static V level(V v) {
        const __m512i x = _mm512_castpd_si512(v);
        return _mm512_castsi512_pd(
            _mm512_mask_alignr_epi64(x, 0xFF, x, _mm512_setzero_si512(), W - (1 << L)));
    }
};

}  // namespace
