// Arguments and entry points of the 16-bit vector fills. This header holds plain data and
// declarations only: the kernels live in *_sse2.cpp, *_sse41.cpp and *_avx2.cpp, compiled
// for their instruction sets, and nothing inline may be shared between those files and the
// rest.
#pragma once

#include <cstdint>

namespace SMITHWATERMAN {
namespace detail {

// One fill over outerLen x innerLen cells. The inner sequence is cut into `blocks` blocks of
// 8 lanes (16 for the AVX2 fill); every block keeps a 32-bit base (the cell score of its
// first lane at the previous outer step) and its lanes hold scores relative to it. Lane
// arrays are aligned to the vector; "8" below reads "16" for the AVX2 fill.
struct SimdFillArgs {
    int32_t outerLen;
    int32_t innerLen;
    int32_t blocks;
    const uint8_t* outerCodes;  // code of every outer base
    const int16_t* profile;     // per code, blocks * 8 scores over the inner sequence
    int16_t* cellRow;           // blocks * 8 lanes, 16-byte aligned; left with the last step
    int16_t* gapRow;            // vertical gaps, blocks * 8 lanes, 16-byte aligned
    int32_t* base;              // blocks; left with the last step's bases
    int32_t* blockLast;         // blocks: score of every block's last lane at the last step
    uint8_t* codes;             // outerLen rows of blocks * 8 traceback bytes
    int32_t* lastInner;         // outerLen + 1 scores of the last inner position
    int32_t gapOpen;
    int32_t gapExtend;
    bool gapEdges;
    bool altOuter;
    bool local;
    // Local: best cell so far (score, reference and alt position), updated by the fill.
    int32_t bestScore;
    int32_t bestRef;
    int32_t bestAlt;
};

void simdFillSse2(SimdFillArgs& args);
void simdFillSse41(SimdFillArgs& args);
void simdFillAvx2(SimdFillArgs& args);

}  // namespace detail
}  // namespace SMITHWATERMAN
