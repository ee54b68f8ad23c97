// The 16-bit vector fill of the profile engines, written once over an instruction policy.
// Included only by the kernel files (*_sse2.cpp, *_sse41.cpp, *_avx2.cpp): everything here
// sits in an anonymous namespace so that each kernel file keeps its own copy, compiled for
// its own instruction set, and no other file can pick it up by mistake.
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

// Lanes run along the inner sequence; a block holds inner positions Wb+1 .. Wb+W (1-based)
// for W lanes. Per outer step and block: the diagonal input is the previous step shifted up
// one lane with the previous block's last lane entering lane 0; the vertical gap is
// lane-wise; the horizontal gap is a prefix maximum over the lanes in doubling steps, plus
// the gap entering from the previous block, which is carried from block to block by a few
// scalar steps. All adds saturate, so a sentinel never wraps into a real score.
template <class Ops, bool AltOuter, bool Local>
void fill(SimdFillArgs& a) {
    using V = typename Ops::V;
    constexpr int W = Ops::W;
    const int32_t O = a.outerLen, N = a.innerLen, NB = a.blocks;
    const int32_t open = a.gapOpen, ext = a.gapExtend;
    const bool gapEdges = a.gapEdges;
    auto edge = [=](int32_t k) { return (k == 0 || !gapEdges) ? 0 : open + (k - 1) * ext; };

    const V vOpen = Ops::set1(static_cast<int16_t>(open));
    const V vExt1 = Ops::set1(static_cast<int16_t>(ext));
    const V vExt2 = Ops::set1(static_cast<int16_t>(2 * ext));
    const V vExt4 = Ops::set1(static_cast<int16_t>(4 * ext));
    const V vExt8 = Ops::set1(static_cast<int16_t>(8 * ext));
    alignas(32) int16_t lanes[W];
    // lane k: k gap extensions, for the gap that enters the block at lane 0
    for (int k = 0; k < W; ++k) lanes[k] = static_cast<int16_t>(k * ext);
    const V ramp = Ops::load(lanes);
    const V one = Ops::set1(1);
    const V four = Ops::set1(4);
    const V eight = Ops::set1(8);
    const V sixteen = Ops::set1(16);
    const V openOverExtend = Ops::set1(static_cast<int16_t>(ext - open));
    const int32_t lastBlock = (N - 1) / W, lastLane = (N - 1) % W;

    V* H = reinterpret_cast<V*>(a.cellRow);
    V* Vg = reinterpret_cast<V*>(a.gapRow);
    int32_t* base = a.base;
    int32_t* blockLast = a.blockLast;

    for (int32_t b = 0; b < NB; ++b) {
        const int32_t b0 = edge(W * b + 1);
        base[b] = b0;
        blockLast[b] = edge(W * b + W);
        for (int l = 0; l < W; ++l) lanes[l] = saturate16(edge(W * b + 1 + l) - b0);
        Ops::store(H + b, Ops::load(lanes));
        Ops::store(Vg + b, Ops::set1(-32768));
    }
    a.lastInner[0] = edge(N);

    int32_t best = a.bestScore, bestRef = a.bestRef, bestAlt = a.bestAlt;
    for (int32_t o = 1; o <= O; ++o) {
        const V* prof = reinterpret_cast<const V*>(
            a.profile + static_cast<size_t>(a.outerCodes[o - 1]) * NB * W);
        uint8_t* codes = a.codes + static_cast<size_t>(o - 1) * NB * W;
        int32_t diagCarry = edge(o - 1);
        int32_t carry = edge(o) + open;  // the horizontal gap entering the block's lane 0
        V prevLead = Ops::set1(32767);   // the left edge: no gap to extend
        for (int32_t b = 0; b < NB; ++b) {
            const int32_t bs = base[b];
            const V hp = Ops::load(H + b);
            const V vp = Ops::load(Vg + b);

            const V d = Ops::adds(Ops::shiftIn(hp, lane(diagCarry - bs)), Ops::load(prof + b));
            const V vExtend = Ops::adds(vp, vExt1);
            const V vOpening = Ops::adds(hp, vOpen);
            const V vert = Ops::max(vExtend, vOpening);
            const V vOpens = Ops::cmpgt(vOpening, vExtend);

            V floorV = Ops::setzero();
            V m = Ops::max(d, vert);
            if (Local) {
                floorV = Ops::set1(saturate16(-bs));
                m = Ops::max(m, floorV);
            }
            // The gap opened inside the block, without the one entering it: this does not
            // wait for the previous block, which only adds its ramp at the end.
            V inside = Ops::shiftNeg1(Ops::adds(m, vOpen));
            inside = Ops::max(inside, Ops::adds(Ops::shiftNeg1(inside), vExt1));
            inside = Ops::max(inside, Ops::adds(Ops::shiftNeg2(inside), vExt2));
            inside = Ops::max(inside, Ops::adds(Ops::shiftNeg4(inside), vExt4));
            if constexpr (W > 8)
                inside = Ops::max(inside, Ops::adds(Ops::shiftNeg8(inside), vExt8));
            const int32_t insideLast = bs + Ops::lastLane(inside);
            const int32_t cellLast = bs + Ops::lastLane(Ops::max(m, inside));
            const int32_t enteringLast = carry + (W - 1) * ext;
            const int32_t gapLast = insideLast > enteringLast ? insideLast : enteringLast;
            const int32_t hLast = cellLast > enteringLast ? cellLast : enteringLast;

            const V across = Ops::max(inside, Ops::adds(Ops::set1(lane(carry - bs)), ramp));
            const V ins = AltOuter ? vert : across;
            const V del = AltOuter ? across : vert;
            V h = Ops::max(d, Ops::max(ins, del));
            const V notDiag = Ops::or_(Ops::cmpgt(ins, d), Ops::cmpgt(del, d));
            const V delWins = Ops::cmpgt(del, ins);
            V code = Ops::and_(notDiag, Ops::add(one, Ops::and_(delWins, one)));
            if (Local) {
                code = Ops::or_(code, Ops::andnot(Ops::cmpgt(h, floorV), sixteen));
                h = Ops::max(h, floorV);
            }
            // The horizontal gap at a lane opened from the cell before it when that cell's score
            // beat the gap there by more than opening costs over extending; the difference
            // does not depend on the block's base, so it moves across blocks as it is.
            const V lead = Ops::subs(h, across);
            const V hOpens = Ops::cmpgt(Ops::shiftInLanes(lead, prevLead), openOverExtend);
            prevLead = lead;
            code = Ops::or_(code, Ops::and_(AltOuter ? hOpens : vOpens, four));
            code = Ops::or_(code, Ops::and_(AltOuter ? vOpens : hOpens, eight));
            Ops::storeCodes(codes + W * b, code);

            const int32_t gapExt = gapLast + ext, gapOpen = hLast + open;
            carry = gapOpen > gapExt ? gapOpen : gapExt;
            diagCarry = blockLast[b];
            blockLast[b] = hLast;
            if (b == lastBlock) {
                Ops::store(reinterpret_cast<V*>(lanes), h);
                a.lastInner[o] = bs + lanes[lastLane];
            }
            if (Local) {
                const int32_t threshold = best > 0 ? best - bs : 1 - bs;
                if (threshold <= 32767) {
                    const V t = Ops::set1(lane(threshold - 1));
                    const uint32_t mask = Ops::movemask(Ops::cmpgt(h, t));
                    if (mask) {
                        Ops::store(reinterpret_cast<V*>(lanes), h);
                        for (int l = 0; l < W && W * b + l < N; ++l) {
                            if (!((mask >> (2 * l)) & 1)) continue;
                            const int32_t hv = bs + lanes[l], n = W * b + l + 1;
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
            const int16_t h0 = Ops::firstLane(h);
            const V shift = Ops::broadcast0(h);
            Ops::store(H + b, Ops::subs(h, shift));
            Ops::store(Vg + b, Ops::subs(vert, shift));
            base[b] = bs + h0;
        }
    }
    a.bestScore = best;
    a.bestRef = bestRef;
    a.bestAlt = bestAlt;
}

// The 128-bit operations both SSE policies share; they add the lane moves.
struct Sse128 {
    using V = __m128i;
    static constexpr int W = 8;
    static V load(const void* p) { return _mm_load_si128(static_cast<const V*>(p)); }
    static void store(void* p, V v) { _mm_store_si128(static_cast<V*>(p), v); }
    static V set1(int16_t v) { return _mm_set1_epi16(v); }
    static V setzero() { return _mm_setzero_si128(); }
    static V add(V a, V b) { return _mm_add_epi16(a, b); }
    static V adds(V a, V b) { return _mm_adds_epi16(a, b); }
    static V subs(V a, V b) { return _mm_subs_epi16(a, b); }
    static V max(V a, V b) { return _mm_max_epi16(a, b); }
    static V cmpgt(V a, V b) { return _mm_cmpgt_epi16(a, b); }
    static V and_(V a, V b) { return _mm_and_si128(a, b); }
    static V or_(V a, V b) { return _mm_or_si128(a, b); }
    static V andnot(V a, V b) { return _mm_andnot_si128(a, b); }
    static int16_t lastLane(V v) { return static_cast<int16_t>(_mm_extract_epi16(v, 7)); }
    static int16_t firstLane(V v) { return static_cast<int16_t>(_mm_cvtsi128_si32(v)); }
    static uint32_t movemask(V v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
    static void storeCodes(uint8_t* p, V code) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(code, code));
    }
};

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
