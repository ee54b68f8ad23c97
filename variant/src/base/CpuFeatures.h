// The processor features that decide which vector kernels can run.
#pragma once

struct CpuFeatures {
    bool sse2 = false;
    bool ssse3 = false;
    bool sse41 = false;
    bool pclmul = false;
    bool avx = false;  // AVX with its registers saved by the operating system
    bool avx2 = false;
    bool fma = false;
    bool avx512f = false;  // with the mask and upper register state saved too
};

// Asks CPUID (and XGETBV for the AVX state) afresh.
CpuFeatures detectCpuFeatures();

// This processor's features, detected once.
const CpuFeatures& cpuFeatures();
