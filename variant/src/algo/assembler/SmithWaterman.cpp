/*
 * Front ends that pass each alignment to an engine obtained from SWEngine::create, together with
 * the overhang strategy fixed at construction. SWResult::reset returns a result to its empty state
 * between calls.
 */
#include "algo/assembler/SmithWaterman.h"

#include "algo/assembler/SWEngine.h"

namespace SMITHWATERMAN {

void SWResult::reset() {
    if (cigar) cigar->clear();
    score = 0;
    offset = -1;
    end_ref = -1;
    end_alt = -1;
    // reset empties the CIGAR but keeps the pointer, so the same Cigar can be reused across calls.
    reserved = gap_mark = tie_mark = shiftable = 0;
}

SWPairwiseAlignment::SWPairwiseAlignment(int32_t strategy)
    : strategy_(strategy), engine_(SWEngine::create()) {}

void SWPairwiseAlignment::align(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                                int32_t alt_len, const SWParameters& params) {
    engine_->align(result, ref, ref_len, alt, alt_len, params, strategy_);
}

SWMultipleAlignment::SWMultipleAlignment(int32_t strategy)
    : strategy_(strategy), engine_(SWEngine::create()) {}

void SWMultipleAlignment::prepare(const char* ref, int32_t ref_len, int32_t max_alt_len,
                                  const SWParameters& params) {
    engine_->prepare(ref, ref_len, max_alt_len, params, strategy_);
}

void SWMultipleAlignment::alignOne(const char* alt, int32_t alt_len, SWResult& result,
                                   int32_t split_hint) {
    // The alt is aligned against the reference given to the most recent prepare.
    engine_->align(alt, alt_len, result, split_hint);
}

}  // namespace SMITHWATERMAN
