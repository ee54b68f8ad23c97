// The reference alignment with whole score and back-pointer matrices, shared by the
// reference engine and the full-matrix aligner.
#pragma once

#include <cstdint>

#include "algo/assembler/SmithWaterman.h"

namespace SMITHWATERMAN {
namespace detail {

// Fills result (CIGAR, score, offset, end cell). With marks, also sets tie_mark when the
// traced path holds an insertion or a diagonal step that tied with a gap, and gap_mark when
// it holds a gap of 1000 bases or more. Both lengths must be at least 1.
void fullMatrixAlign(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                     int32_t alt_len, const SWParameters& params, int32_t strategy, bool marks);

}  // namespace detail
}  // namespace SMITHWATERMAN
