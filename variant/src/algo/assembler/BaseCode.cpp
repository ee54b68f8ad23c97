/*
 * Builds the 256-entry base-code table at compile time and checks whether a run of bases holds
 * only A, C, G or T.
 */
#include "algo/assembler/BaseCode.h"

namespace {

constexpr std::array<uint8_t, 256> makeBaseCodes() {
    std::array<uint8_t, 256> code{};
    for (auto& c : code) c = kUndeterminedBaseCode;
    code['A'] = code['a'] = 0;
    code['C'] = code['c'] = 1;
    code['G'] = code['g'] = 2;
    code['T'] = code['t'] = 3;
    return code;
}

}  // namespace

// Constant-initialised, so it is ready before any static initialiser runs.
const std::array<uint8_t, 256> baseCode = makeBaseCodes();

// n of zero or below gives true.
bool allBasesDetermined(const char* bases, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        if (!isDeterminedBase(bases[i])) return false;
    return true;
}
