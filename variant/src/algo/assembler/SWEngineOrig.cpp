/*
 * Reference engine: it runs the full-matrix alignment without tie or gap marks and reports its
 * inputs and results to the process-wide SWCapture. prepare stores the reference, parameters and
 * strategy so the short align overload can reuse them, and it records the reference with the
 * capture. The seven-argument align records an alignment only when the capture is active and its
 * inputs differ from the prepared ones.
 */
#include "algo/assembler/SWCapture.h"
#include "algo/assembler/SWEngine.h"
#include "algo/assembler/SWFullMatrix.h"

namespace SMITHWATERMAN {

SWEngineOrig::SWEngineOrig() : capture_(&SWCapture::process()) {}

std::unique_ptr<SWEngine> SWEngineOrig::clone() const {
    return std::make_unique<SWEngineOrig>(capture_);
}

void SWEngineOrig::alignOnly(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                             int32_t alt_len, const SWParameters& params, int32_t strategy) {
    detail::fullMatrixAlign(result, ref, ref_len, alt, alt_len, params, strategy, false);
}

void SWEngineOrig::align(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                         int32_t alt_len, const SWParameters& params, int32_t strategy) {
    alignOnly(result, ref, ref_len, alt, alt_len, params, strategy);
    // A call whose reference, length, parameters object and strategy all equal the prepared ones
    // is not recorded here. It is recorded only through the short align overload.
    if (capture_ && capture_->active() &&
        (ref != ref_ || ref_len != refLen_ || &params != params_ || strategy != strategy_)) {
        capture_->reference(strategy, params, alt_len, ref, ref_len);
        capture_->alignment(result, alt, alt_len);
    }
}

void SWEngineOrig::prepare(const char* ref, int32_t ref_len, int32_t max_alt_len,
                           const SWParameters& params, int32_t strategy) {
    ref_ = ref;
    refLen_ = ref_len;
    params_ = &params;
    strategy_ = strategy;
    maxAltLen_ = max_alt_len;
    // The capture gets max_alt_len where the seven-argument path passes the actual alt length.
    if (capture_) capture_->reference(strategy, params, max_alt_len, ref, ref_len);
}

void SWEngineOrig::align(const char* alt, int32_t alt_len, SWResult& result, int32_t split_hint) {
    (void)split_hint;
    // This overload relies on prepare having run, because it dereferences params_.
    alignOnly(result, ref_, refLen_, alt, alt_len, *params_, strategy_);
    if (capture_) capture_->alignment(result, alt, alt_len);
}

}  // namespace SMITHWATERMAN
