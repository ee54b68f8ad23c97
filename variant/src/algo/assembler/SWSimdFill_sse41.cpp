// 16-bit vector fill for processors with SSSE3 and SSE4.1: lanes move by byte alignment and
// byte shuffles.
#include <smmintrin.h>
#include <tmmintrin.h>

#include "algo/assembler/SWSimdFill.h"

namespace SMITHWATERMAN {
namespace detail {

namespace {

struct Sse41Ops : Sse128 {
    // Lanes up by one, v entering lane 0.
    static V shiftIn(V x, int16_t v) { return _mm_insert_epi16(_mm_slli_si128(x, 2), v, 0); }
    // Lanes up by one, the last lane of prev entering lane 0.
    static V shiftInLanes(V x, V prev) { return _mm_alignr_epi8(x, prev, 14); }
    // Lanes up by 1, 2 or 4, the lowest score entering below.
    static V shiftNeg1(V x) { return _mm_alignr_epi8(x, _mm_set1_epi16(-32768), 14); }
    static V shiftNeg2(V x) { return _mm_alignr_epi8(x, _mm_set1_epi16(-32768), 12); }
    static V shiftNeg4(V x) { return _mm_alignr_epi8(x, _mm_set1_epi16(-32768), 8); }
    static V broadcast0(V x) { return _mm_shuffle_epi8(x, _mm_set1_epi16(0x0100)); }
};

}  // namespace

void simdFillSse41(SimdFillArgs& args) { fillAny<Sse41Ops>(args); }

}  // namespace detail
}  // namespace SMITHWATERMAN
