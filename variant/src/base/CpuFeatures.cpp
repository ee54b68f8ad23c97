#include "base/CpuFeatures.h"

#include <cpuid.h>

#include <cstdint>

namespace {

// The register state the operating system saves: bits 1 and 2 are SSE and AVX.
uint64_t readXcr0() {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return uint64_t(hi) << 32 | lo;
}

}  // namespace

CpuFeatures detectCpuFeatures() {
    CpuFeatures f;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx) || eax < 1) return f;
    const unsigned maxLeaf = eax;
    __cpuid(1, eax, ebx, ecx, edx);
    f.sse2 = (edx >> 26) & 1;
    f.ssse3 = (ecx >> 9) & 1;
    f.sse41 = (ecx >> 19) & 1;
    f.pclmul = (ecx >> 1) & 1;
    f.fma = (ecx >> 12) & 1;
    const bool osxsave = (ecx >> 27) & 1, avxBit = (ecx >> 28) & 1;
    const bool avxState = osxsave && (readXcr0() & 6) == 6;
    f.avx = avxBit && avxState;
    f.fma = f.fma && avxState;
    if (maxLeaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        f.avx2 = ((ebx >> 5) & 1) && avxState;
        // Bits 5 to 7: the mask registers and both halves of the 512-bit registers.
        f.avx512f = ((ebx >> 16) & 1) && avxState && (readXcr0() & 0xE0) == 0xE0;
    }
    return f;
}

const CpuFeatures& cpuFeatures() {
    static const CpuFeatures features = detectCpuFeatures();
    return features;
}
