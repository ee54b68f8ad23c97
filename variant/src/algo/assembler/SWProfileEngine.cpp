// The profile engines: scalar and 16-bit vector fills in both loop orders, followed by the
// shared end-cell choice and traceback.
#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "algo/assembler/SWEngine.h"
#include "algo/assembler/SWProfile.h"
#include "algo/assembler/SWSimdKernel.h"

namespace SMITHWATERMAN {

using namespace detail;

namespace {

// Only enlarges, never shrinks or clears, so buffers keep their size between calls and callers
// must write every cell they read.
template <class T>
T* grow(std::vector<T>& v, size_t n) {
    if (v.size() < n) v.resize(n);
    return v.data();
}

// Taken in 64 bits so the negation of the most negative int32 does not overflow.
int64_t magnitude(int64_t v) { return v < 0 ? -v : v; }

// The vector fill keeps every score of a block within 16 bits of the block's base as long
// as neighbouring cells differ by at most one substitution and two gap steps; the block's
// lanes and four more such steps must fit. Gap scores must not rise with the gap's length,
// and opening must cost at least as much as extending (the horizontal gap is found from
// openings alone).
bool vectorUsable(const SWParameters& p, int lanes) {
    // Rejects a gap score that rises with length and an opening cheaper than an extension.
    // Example: match 2, mismatch -3, open -5, extend -1 gives a step of 3 + 5 + 1 = 9, and (8 + 4)
    // * 9 = 108 fits. With 16 lanes the step may reach 1600.
    if (p.gap_extend > 0 || p.gap_open > p.gap_extend) return false;
    int64_t subst = std::max(magnitude(p.match), magnitude(p.mismatch));
    if (p.w_matrix) {
        subst = 0;
        const int64_t n = static_cast<int64_t>(p.alphabet_size) * p.alphabet_size;
        // With a weight matrix, only its entries count and match/mismatch are ignored.
        for (int64_t k = 0; k < n; ++k) subst = std::max(subst, magnitude(p.w_matrix[k]));
    }
    const int64_t step = subst + magnitude(p.gap_open) + magnitude(p.gap_extend);
    return (lanes + 4) * step <= 32000;
}

}  // namespace

// Only pointers are kept, so ref and params must outlive every later short align call.
void SWEngineBase::prepare(const char* ref, int32_t ref_len, int32_t max_alt_len,
                           const SWParameters& params, int32_t strategy) {
    (void)max_alt_len;
    ref_ = ref;
    refLen_ = ref_len;
    params_ = &params;
    strategy_ = strategy;
}

void SWEngineBase::align(const char* alt, int32_t alt_len, SWResult& result, int32_t split_hint) {
    (void)split_hint;
    // Dispatches through the virtual seven-argument align, so the concrete engine's fill order and
    // vector choice apply.
    align(result, ref_, refLen_, alt, alt_len, *params_, strategy_);
}

template <bool AltOuter>
void SWEngineBase::alignScalar(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                               int32_t alt_len, const SWParameters& params, int32_t strategy) {
    assert(ref_len > 0);
    assert(alt_len > 0);
    const char* outer = AltOuter ? alt : ref;
    const char* inner = AltOuter ? ref : alt;
    const int32_t O = AltOuter ? alt_len : ref_len, N = AltOuter ? ref_len : alt_len;
    const size_t width = static_cast<size_t>(N) + 1;
    const RowParams rp{params.gap_open, params.gap_extend, hasGapEdges(strategy),
                       strategy == Local};

    int32_t* prof = grow(profile_, static_cast<size_t>(codeCount(params)) * N);
    buildProfile(params, inner, N, prof);
    // fillRow runs in place on one H row and one V row. That works because at each k it reads
    // prevH[k] and prevV[k] before writing them, and keeps the old prevH[k] as the next diagonal.
    int32_t* H = grow(rows_, 2 * width);
    int32_t* V = H + width;
    // One byte per interior cell, outer step major, with a stride of N.
    uint8_t* codes = grow(codes_, static_cast<size_t>(O) * N);
    // lastInner holds O + 1 scores of the last inner position per outer step. lastOuter, right
    // after it, holds the width scores of the final outer step.
    int32_t* lastInner = grow(edgeScores_, static_cast<size_t>(O) + 1 + width);
    int32_t* lastOuter = lastInner + O + 1;

    for (int32_t n = 0; n <= N; ++n) {
        H[n] = edgeScore(rp.gapEdges, rp.open, rp.extend, n);
        V[n] = kNegative;
    }
    lastInner[0] = H[N];
    EndCell best;
    for (int32_t o = 1; o <= O; ++o) {
        const int32_t* row = prof + static_cast<size_t>(codeOf(params, outer[o - 1])) * N;
        fillRow<AltOuter>(o, N, row, H, V, H, V, codes + static_cast<size_t>(o - 1) * N, rp);
        lastInner[o] = H[N];
        // best starts as score 0 at (0, 0). A zero-scoring cell can never replace it, so an
        // alignment with no positive cell ends at (0, 0).
        if (rp.local) {
            for (int32_t n = 1; n <= N; ++n) {
                if (H[n] < best.score) continue;
                const int32_t i = AltOuter ? n : o, j = AltOuter ? o : n;
                if (localReplaces(best, H[n], i, j, AltOuter)) best = EndCell{i, j, H[n]};
            }
        }
    }
    // After the loop, H holds the final outer step.
    std::copy(H, H + width, lastOuter);
    // With AltOuter the final outer step is the last alt column and the per-step last inner scores
    // are the last reference row; otherwise the roles swap.
    const int32_t* colA = AltOuter ? lastOuter : lastInner;
    const int32_t* rowR = AltOuter ? lastInner : lastOuter;
    const EndCell end = rp.local ? best : chooseEnd(strategy, ref_len, alt_len, colA, rowR);
    traceback(result, codes, N, AltOuter, ref_len, alt_len, end, strategy);
}

template <bool AltOuter>
bool SWEngineBase::alignVector(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                               int32_t alt_len, const SWParameters& params, int32_t strategy,
                               VectorFill fill) {
    // AVX2 falls back to SSE4.1 when 16 lanes would exceed the 16-bit bound. If even 8 lanes fail,
    // the result is false and the caller runs the scalar fill.
    if (fill == VectorFill::Avx2 && !vectorUsable(params, 16)) fill = VectorFill::Sse41;
    const int32_t W = fill == VectorFill::Avx2 ? 16 : 8;
    if (!vectorUsable(params, W)) return false;
    const char* outer = AltOuter ? alt : ref;
    const char* inner = AltOuter ? ref : alt;
    const int32_t O = AltOuter ? alt_len : ref_len, N = AltOuter ? ref_len : alt_len;
    // Example: N = 20 and W = 8 give 3 blocks and a width of 24. The 4 padding lanes get profile
    // 0.
    const int32_t blocks = (N + W - 1) / W, width = blocks * W;
    const int codeRows = codeCount(params);

    int32_t* prof = grow(profile_, static_cast<size_t>(codeRows) * N);
    buildProfile(params, inner, N, prof);
    // The int16 area holds codeRows profile rows followed by two working rows (cellRow and
    // gapRow), each of width length.
    const size_t laneCount = static_cast<size_t>(codeRows + 2) * width;
    int16_t* prof16 = grow(lanes_, (laneCount + 15) / 16)[0].v;
    for (int c = 0; c < codeRows; ++c) {
        int16_t* row = prof16 + static_cast<size_t>(c) * width;
        for (int32_t k = 0; k < width; ++k)
            row[k] = static_cast<int16_t>(k < N ? prof[static_cast<size_t>(c) * N + k] : 0);
    }
    uint8_t* outerCodes = grow(outerCodes_, static_cast<size_t>(O));
    for (int32_t o = 0; o < O; ++o) outerCodes[o] = codeOf(params, static_cast<uint8_t>(outer[o]));
    // The traceback stride here is width, not N, which is why traceback receives width below.
    uint8_t* codes = grow(codes_, static_cast<size_t>(O) * width);
    int32_t* lastInner = grow(edgeScores_, static_cast<size_t>(O) + 1 + N + 1);
    int32_t* lastOuter = lastInner + O + 1;

    SimdFillArgs args;
    args.outerLen = O;
    args.innerLen = N;
    args.blocks = blocks;
    args.outerCodes = outerCodes;
    args.profile = prof16;
    args.cellRow = prof16 + static_cast<size_t>(codeRows) * width;
    args.gapRow = args.cellRow + width;
    // base and blockLast share one buffer of 2 * blocks ints.
    args.base = grow(blockBase_, 2 * static_cast<size_t>(blocks));
    args.blockLast = args.base + blocks;
    args.codes = codes;
    args.lastInner = lastInner;
    args.gapOpen = params.gap_open;
    args.gapExtend = params.gap_extend;
    args.gapEdges = hasGapEdges(strategy);
    args.altOuter = AltOuter;
    args.local = strategy == Local;
    // The local best starts at score 0 at (0, 0), as in the scalar fill.
    args.bestScore = 0;
    args.bestRef = 0;
    args.bestAlt = 0;
    if (fill == VectorFill::Avx2)
        simdFillAvx2(args);
    else if (fill == VectorFill::Sse41)
        simdFillSse41(args);
    else
        simdFillSse2(args);

    lastOuter[0] = edgeScore(args.gapEdges, params.gap_open, params.gap_extend, O);
    // The fill leaves the final outer step as 16-bit values relative to each block's base. Adding
    // the base rebuilds int32 scores; for example, n = 10 with W = 8 uses block 1.
    for (int32_t n = 1; n <= N; ++n) lastOuter[n] = args.base[(n - 1) / W] + args.cellRow[n - 1];
    const int32_t* colA = AltOuter ? lastOuter : lastInner;
    const int32_t* rowR = AltOuter ? lastInner : lastOuter;
    const EndCell end = args.local ? EndCell{args.bestRef, args.bestAlt, args.bestScore}
                                   : chooseEnd(strategy, ref_len, alt_len, colA, rowR);
    traceback(result, codes, width, AltOuter, ref_len, alt_len, end, strategy);
    return true;
}

template void SWEngineBase::alignScalar<false>(SWResult&, const char*, int32_t, const char*,
                                               int32_t, const SWParameters&, int32_t);
template void SWEngineBase::alignScalar<true>(SWResult&, const char*, int32_t, const char*, int32_t,
                                              const SWParameters&, int32_t);

void SWEngineRA::align(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                       int32_t alt_len, const SWParameters& params, int32_t strategy) {
    alignScalar<false>(result, ref, ref_len, alt, alt_len, params, strategy);
}

void SWEngineAR::align(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                       int32_t alt_len, const SWParameters& params, int32_t strategy) {
    alignScalar<true>(result, ref, ref_len, alt, alt_len, params, strategy);
}

void SWEngineRASSE2::align(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                           int32_t alt_len, const SWParameters& params, int32_t strategy) {
    // When the scores do not fit 16 bits, the scalar fill with the same loop order runs instead.
    if (!alignVector<false>(result, ref, ref_len, alt, alt_len, params, strategy, VectorFill::Sse2))
        alignScalar<false>(result, ref, ref_len, alt, alt_len, params, strategy);
}

void SWEngineARSSE2::align(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                           int32_t alt_len, const SWParameters& params, int32_t strategy) {
    if (!alignVector<true>(result, ref, ref_len, alt, alt_len, params, strategy, VectorFill::Sse2))
        alignScalar<true>(result, ref, ref_len, alt, alt_len, params, strategy);
}

void SWEngineRASSE4::align(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                           int32_t alt_len, const SWParameters& params, int32_t strategy) {
    if (!alignVector<false>(result, ref, ref_len, alt, alt_len, params, strategy,
                            wide_ ? VectorFill::Avx2 : VectorFill::Sse41))
        alignScalar<false>(result, ref, ref_len, alt, alt_len, params, strategy);
}

void SWEngineARSSE4::align(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                           int32_t alt_len, const SWParameters& params, int32_t strategy) {
    if (!alignVector<true>(result, ref, ref_len, alt, alt_len, params, strategy,
                           wide_ ? VectorFill::Avx2 : VectorFill::Sse41))
        alignScalar<true>(result, ref, ref_len, alt, alt_len, params, strategy);
}

std::unique_ptr<SWEngine> SWEngineRA::clone() const { return std::make_unique<SWEngineRA>(); }
std::unique_ptr<SWEngine> SWEngineAR::clone() const { return std::make_unique<SWEngineAR>(); }
std::unique_ptr<SWEngine> SWEngineRASSE2::clone() const {
    return std::make_unique<SWEngineRASSE2>();
}
std::unique_ptr<SWEngine> SWEngineARSSE2::clone() const {
    return std::make_unique<SWEngineARSSE2>();
}
// Wide is used only when requested and the processor reports AVX2, so a clone keeps the already
// resolved value.
SWEngineRASSE4::SWEngineRASSE4(bool wide) : wide_(wide && cpuFeatures().avx2) {}

std::unique_ptr<SWEngine> SWEngineRASSE4::clone() const {
    return std::make_unique<SWEngineRASSE4>(wide_);
}
SWEngineARSSE4::SWEngineARSSE4(bool wide) : wide_(wide && cpuFeatures().avx2) {}

std::unique_ptr<SWEngine> SWEngineARSSE4::clone() const {
    return std::make_unique<SWEngineARSSE4>(wide_);
}

}  // namespace SMITHWATERMAN
