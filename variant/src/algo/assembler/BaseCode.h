// The base-code table shared by the assemblers: A/C/G/T (either case) are 0 to 3, every other
// byte 4. A base is determined when its code is at most 3.
#pragma once

#include <array>
#include <cstdint>

extern const std::array<uint8_t, 256> baseCode;

// Letters of the codes 0 to 5.
constexpr const char* kBaseCodeLetters = "ACGTND";
constexpr uint8_t kUndeterminedBaseCode = 4;

inline bool isDeterminedBase(char c) { return baseCode[static_cast<uint8_t>(c)] <= 3; }

// True when every one of the n bases is determined.
bool allBasesDetermined(const char* bases, int64_t n);
