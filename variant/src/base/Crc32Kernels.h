// Instruction-set specific CRC-32 kernels, chosen at run time by Crc32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

// Folds with PCLMULQDQ. Requires length >= 64 and a multiple of 16, and a processor with
// PCLMULQDQ, SSSE3 and SSE4.1. crc continues zlib-style.
uint32_t crc32FoldPclmul(uint32_t crc, const uint8_t* data, size_t length);
