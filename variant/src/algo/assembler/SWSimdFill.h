// The 16-bit vector fill of the profile engines, written once over an instruction policy.
// Included only by the kernel files (*_sse2.cpp, *_sse41.cpp): everything here sits in an
// anonymous namespace so that each kernel file keeps its own copy, compiled for its own
// instruction set, and no other file can pick it up by mistake.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "algo/assembler/SWSimdKernel.h"

namespace SMITHWATERMAN {
namespace detail {
namespace {

// A score relative to a block's base. The engines run this fill only for scores whose
// neighbouring cells differ by so little that every such value fits (see vectorUsable).
inline int16_t lane(int32_t v) { return static_cast<int16_t>(v); }

inline int16_t saturate16(int32_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// Local: the reference-major choice among equal scores, also for alt-major visits.
inline bool replacesBest(int32_t best, int32_t bestRef, int32_t bestAlt, int32_t h, int32_t ref,
                         int32_t alt, bool altMajor) {
    if (h != best) return h > best;
    const int32_t d = ref > alt ? ref - alt : alt - ref;
    const int32_t bd = bestRef > bestAlt ? bestRef - bestAlt : bestAlt - bestRef;
    return d < bd || (altMajor && d == bd && ref < bestRef);
}

// Lanes run along the inner sequence; a block holds inner positions 8b+1 .. 8b+8 (1-based).
// Per outer step and block: the diagonal input is the previous step shifted up one lane with
// the previous block's last lane entering lane 0; the vertical gap is lane-wise; the
// horizontal gap is a prefix maximum over the lanes in three doubling steps, plus the gap
// entering from the previous block, which is carried from block to block by a few scalar
// steps. All adds saturate, so a sentinel never wraps into a real score.
template <class Ops, bool AltOuter, bool Local>
void fill(SimdFillArgs& a) {
    const int32_t O = a.outerLen, N = a.innerLen, NB = a.blocks;
    const int32_t open = a.gapOpen, ext = a.gapExtend;
    const bool gapEdges = a.gapEdges;
    auto edge = [=](int32_t k) { return (k == 0 || !gapEdges) ? 0 : open + (k - 1) * ext; };

    const __m128i vOpen = _mm_set1_epi16(static_cast<int16_t>(open));
    const __m128i vExt1 = _mm_set1_epi16(static_cast<int16_t>(ext));
    const __m128i vExt2 = _mm_set1_epi16(static_cast<int16_t>(2 * ext));
    const __m128i vExt4 = _mm_set1_epi16(static_cast<int16_t>(4 * ext));
    // lane k: k gap extensions, for the gap that enters the block at lane 0
    const __m128i ramp = _mm_setr_epi16(
        0, static_cast<int16_t>(ext), static_cast<int16_t>(2 * ext), static_cast<int16_t>(3 * ext),
        static_cast<int16_t>(4 * ext), static_cast<int16_t>(5 * ext), static_cast<int16_t>(6 * ext),
        static_cast<int16_t>(7 * ext));
    const __m128i one = _mm_set1_epi16(1);
    const __m128i four = _mm_set1_epi16(4);
    const __m128i eight = _mm_set1_epi16(8);
    const __m128i sixteen = _mm_set1_epi16(16);
    const __m128i openOverExtend = _mm_set1_epi16(static_cast<int16_t>(ext - open));
    const int32_t lastBlock = (N - 1) >> 3, lastLane = (N - 1) & 7;

    __m128i* H = reinterpret_cast<__m128i*>(a.cellRow);
    __m128i* V = reinterpret_cast<__m128i*>(a.gapRow);
    int32_t* base = a.base;
    int32_t* blockLast = a.blockLast;
    alignas(16) int16_t lanes[8];

    for (int32_t b = 0; b < NB; ++b) {
        const int32_t b0 = edge(8 * b + 1);
        base[b] = b0;
        blockLast[b] = edge(8 * b + 8);
        for (int l = 0; l < 8; ++l) lanes[l] = saturate16(edge(8 * b + 1 + l) - b0);
        _mm_store_si128(H + b, _mm_load_si128(reinterpret_cast<const __m128i*>(lanes)));
        _mm_store_si128(V + b, _mm_set1_epi16(-32768));
    }
    a.lastInner[0] = edge(N);

    int32_t best = a.bestScore, bestRef = a.bestRef, bestAlt = a.bestAlt;
    for (int32_t o = 1; o <= O; ++o) {
        const __m128i* prof = reinterpret_cast<const __m128i*>(
            a.profile + static_cast<size_t>(a.outerCodes[o - 1]) * NB * 8);
        uint8_t* codes = a.codes + static_cast<size_t>(o - 1) * NB * 8;
        int32_t diagCarry = edge(o - 1);
        int32_t carry = edge(o) + open;            // the horizontal gap entering the block's lane 0
        __m128i prevLead = _mm_set1_epi16(32767);  // the left edge: no gap to extend
        for (int32_t b = 0; b < NB; ++b) {
            const int32_t bs = base[b];
            const __m128i hp = _mm_load_si128(H + b);
            const __m128i vp = _mm_load_si128(V + b);

            const __m128i d =
                _mm_adds_epi16(Ops::shiftIn(hp, lane(diagCarry - bs)), _mm_load_si128(prof + b));
            const __m128i vExtend = _mm_adds_epi16(vp, vExt1);
            const __m128i vOpening = _mm_adds_epi16(hp, vOpen);
            const __m128i vert = _mm_max_epi16(vExtend, vOpening);
            const __m128i vOpens = _mm_cmpgt_epi16(vOpening, vExtend);

            __m128i floorV = _mm_setzero_si128();
            __m128i m = _mm_max_epi16(d, vert);
            if (Local) {
                floorV = _mm_set1_epi16(saturate16(-bs));
                m = _mm_max_epi16(m, floorV);
            }
            // The gap opened inside the block, without the one entering it: this does not
            // wait for the previous block, which only adds its ramp at the end.
            __m128i inside = Ops::shiftNeg1(_mm_adds_epi16(m, vOpen));
            inside = _mm_max_epi16(inside, _mm_adds_epi16(Ops::shiftNeg1(inside), vExt1));
            inside = _mm_max_epi16(inside, _mm_adds_epi16(Ops::shiftNeg2(inside), vExt2));
            inside = _mm_max_epi16(inside, _mm_adds_epi16(Ops::shiftNeg4(inside), vExt4));
            const int32_t inside7 = bs + static_cast<int16_t>(_mm_extract_epi16(inside, 7));
            const int32_t cell7 =
                bs + static_cast<int16_t>(_mm_extract_epi16(_mm_max_epi16(m, inside), 7));
            const int32_t entering7 = carry + 7 * ext;
            const int32_t gap7 = inside7 > entering7 ? inside7 : entering7;
            const int32_t h7 = cell7 > entering7 ? cell7 : entering7;

            const __m128i across =
                _mm_max_epi16(inside, _mm_adds_epi16(_mm_set1_epi16(lane(carry - bs)), ramp));
            const __m128i ins = AltOuter ? vert : across;
            const __m128i del = AltOuter ? across : vert;
            __m128i h = _mm_max_epi16(d, _mm_max_epi16(ins, del));
            const __m128i notDiag = _mm_or_si128(_mm_cmpgt_epi16(ins, d), _mm_cmpgt_epi16(del, d));
            const __m128i delWins = _mm_cmpgt_epi16(del, ins);
            __m128i code = _mm_and_si128(notDiag, _mm_add_epi16(one, _mm_and_si128(delWins, one)));
            if (Local) {
                code = _mm_or_si128(code, _mm_andnot_si128(_mm_cmpgt_epi16(h, floorV), sixteen));
                h = _mm_max_epi16(h, floorV);
            }
            // The horizontal gap at a lane opened from the cell before it when that cell's score
            // beat the gap there by more than opening costs over extending; the difference
            // does not depend on the block's base, so it moves across blocks as it is.
            const __m128i lead = _mm_subs_epi16(h, across);
            const __m128i hOpens =
                _mm_cmpgt_epi16(Ops::shiftInLanes(lead, prevLead), openOverExtend);
            prevLead = lead;
            code = _mm_or_si128(code, _mm_and_si128(AltOuter ? hOpens : vOpens, four));
            code = _mm_or_si128(code, _mm_and_si128(AltOuter ? vOpens : hOpens, eight));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(codes + 8 * b),
                             _mm_packus_epi16(code, code));

            const int32_t gapExt = gap7 + ext, gapOpen = h7 + open;
            carry = gapOpen > gapExt ? gapOpen : gapExt;
            diagCarry = blockLast[b];
            blockLast[b] = h7;
            if (b == lastBlock) {
                _mm_store_si128(reinterpret_cast<__m128i*>(lanes), h);
                a.lastInner[o] = bs + lanes[lastLane];
            }
            if (Local) {
                const int32_t threshold = best > 0 ? best - bs : 1 - bs;
                if (threshold <= 32767) {
                    const __m128i t = _mm_set1_epi16(lane(threshold - 1));
                    const int mask = _mm_movemask_epi8(_mm_cmpgt_epi16(h, t));
                    if (mask) {
                        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), h);
                        for (int l = 0; l < 8 && 8 * b + l < N; ++l) {
                            if (!((mask >> (2 * l)) & 1)) continue;
                            const int32_t hv = bs + lanes[l], n = 8 * b + l + 1;
                            const int32_t ref = AltOuter ? n : o, alt = AltOuter ? o : n;
                            if (replacesBest(best, bestRef, bestAlt, hv, ref, alt, AltOuter)) {
                                best = hv;
                                bestRef = ref;
                                bestAlt = alt;
                            }
                        }
                    }
                }
            }
            const int16_t h0 = static_cast<int16_t>(_mm_cvtsi128_si32(h));
            const __m128i shift = Ops::broadcast0(h);
            _mm_store_si128(H + b, _mm_subs_epi16(h, shift));
            _mm_store_si128(V + b, _mm_subs_epi16(vert, shift));
            base[b] = bs + h0;
        }
    }
    a.bestScore = best;
    a.bestRef = bestRef;
    a.bestAlt = bestAlt;
}

template <class Ops>
void fillAny(SimdFillArgs& a) {
    if (a.altOuter)
        a.local ? fill<Ops, true, true>(a) : fill<Ops, true, false>(a);
    else
        a.local ? fill<Ops, false, true>(a) : fill<Ops, false, false>(a);
}

}  // namespace
}  // namespace detail
}  // namespace SMITHWATERMAN
