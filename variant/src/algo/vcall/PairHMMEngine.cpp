/*
 * The base engine records the length limits, sizes the scratch with negative sizes taken as zero,
 * and reports plain instructions.
 */
#include "algo/vcall/PairHMMEngine.h"

#include <algorithm>

void PairHMM::Engine::setup(int32_t maxRead, int32_t maxHap, int32_t scratchBytes) {
    maxReadLen = maxRead;
    maxHapLen = maxHap;
    scratch.resize(static_cast<size_t>(std::max(scratchBytes, 0)));
}

PairHMM::Engine::~Engine() = default;

const char* PairHMM::Engine::instructions() const { return "plain"; }
