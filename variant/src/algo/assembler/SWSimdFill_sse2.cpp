// 16-bit vector fill with SSE2 instructions only: lanes move by byte shifts and inserts.
#include <emmintrin.h>

#include "algo/assembler/SWSimdFill.h"

namespace SMITHWATERMAN {
namespace detail {

namespace {

struct Sse2Ops : Sse128 {
    // Lanes up by one, v entering lane 0.
    static V shiftIn(V x, int16_t v) { return _mm_insert_epi16(_mm_slli_si128(x, 2), v, 0); }
    // Lanes up by one, the last lane of prev entering lane 0.
    static V shiftInLanes(V x, V prev) {
        return _mm_or_si128(_mm_slli_si128(x, 2), _mm_srli_si128(prev, 14));
    }
    // Lanes up by 1, 2 or 4, the lowest score entering below.
    static V shiftNeg1(V x) {
        return _mm_or_si128(_mm_slli_si128(x, 2), _mm_setr_epi16(-32768, 0, 0, 0, 0, 0, 0, 0));
    }
    static V shiftNeg2(V x) {
        return _mm_or_si128(_mm_slli_si128(x, 4), _mm_setr_epi16(-32768, -32768, 0, 0, 0, 0, 0, 0));
    }
    static V shiftNeg4(V x) {
        return _mm_or_si128(_mm_slli_si128(x, 8),
                            _mm_setr_epi16(-32768, -32768, -32768, -32768, 0, 0, 0, 0));
    }
    static V broadcast0(V x) { return _mm_shuffle_epi32(_mm_shufflelo_epi16(x, 0), 0); }
};

}  // namespace

void simdFillSse2(SimdFillArgs& args) { fillAny<Sse2Ops>(args); }

}  // namespace detail
}  // namespace SMITHWATERMAN
