// The operating-system and processor description printed in the start-up block.
#pragma once

#include <cstddef>
#include <cstdint>

// The processor identification registers of one leaf and sub-leaf.
struct CpuidRegisters {
    uint32_t eax, ebx, ecx, edx;
};
using CpuidQuery = CpuidRegisters (*)(uint32_t leaf, uint32_t subleaf);

// The processor's own answer; all zero where the processor has no identification
// instruction.
CpuidRegisters queryCpuid(uint32_t leaf, uint32_t subleaf);

// Writes the description into out (at most size bytes, always terminated): an
// "os version:" line when osName is not null, the vendor, then whichever signature,
// feature and brand lines the processor's highest leaves allow. Returns the text length.
size_t formatSystemInfo(char* out, size_t size, const char* osName, const char* osRelease,
                        CpuidQuery cpuid);

// The description of this machine, built on the first call into a process-wide
// 1024-byte buffer and returned unchanged afterwards.
const char* getSystemInfo();
