// The twelve pair-HMM engines: plain, SSE4.1 and AVX forms of two memory orientations in
// single and double precision. RH engines keep a read position's cells contiguous along the
// haplotype; HR engines keep a haplotype position's cells contiguous along the read.
#pragma once

#include "algo/vcall/PairHMMEngineCore.h"
#include "base/CpuFeatures.h"

// The instructions the AVX engines run their passes on. The two wider forms do the same
// arithmetic with fused multiply-adds (and AVX-512 with twice the lanes), so their results
// may differ from the AVX form in the last bits.
enum class AvxKernel { Avx, Avx2Fma, Avx512 };

// The widest form a processor with these features runs.
AvxKernel widestAvxKernel(const CpuFeatures& cpu);

// The passes of one form, and the lanes of a block and of a scan group.
template <class P>
struct VectorPasses {
    void (*forward)(const P&);
    void (*backward)(const P&);
    int lanes;
    int group;
};

template <class T>
class EngineRH : public PairHMMEngineCore<T> {
public:
    EngineRH();
    const char* name() const override;
};

template <class T>
class EngineHR : public PairHMMEngineCore<T> {
public:
    EngineHR();
    const char* name() const override;
};

// The vector engines compute the same recurrences with the same operands; the order of
// additions differs, so results may differ in the last bits. Each runs with flush-to-zero
// set for the duration of a compute call only. The constructors throw RuntimeError when the
// processor lacks the instructions.
template <class T>
class EngineRHSSE : public EngineRH<T> {
public:
    EngineRHSSE();
    double compute(int32_t readLen, const char* readBases, int32_t hapLen, const char* hapBases,
                   bool debug) override;
    const char* name() const override;
    const char* instructions() const override;

protected:
    void prepareReadTables(const char* readBases) override;
};

template <class T>
class EngineRHAVX : public EngineRH<T> {
public:
    // Throws RuntimeError when the processor lacks the kernel's instructions.
    explicit EngineRHAVX(AvxKernel kernel = widestAvxKernel(cpuFeatures()));
    double compute(int32_t readLen, const char* readBases, int32_t hapLen, const char* hapBases,
                   bool debug) override;
    const char* name() const override;
    const char* instructions() const override;

protected:
    void prepareReadTables(const char* readBases) override;

private:
    AvxKernel kernel_;
    VectorPasses<HapAxisPass<T>> passes_;
};

template <class T>
class EngineHRSSE : public EngineHR<T> {
public:
    EngineHRSSE();
    double compute(int32_t readLen, const char* readBases, int32_t hapLen, const char* hapBases,
                   bool debug) override;
    const char* name() const override;
    const char* instructions() const override;

protected:
    void prepareReadTables(const char* readBases) override;
};

template <class T>
class EngineHRAVX : public EngineHR<T> {
public:
    // Throws RuntimeError when the processor lacks the kernel's instructions.
    explicit EngineHRAVX(AvxKernel kernel = widestAvxKernel(cpuFeatures()));
    double compute(int32_t readLen, const char* readBases, int32_t hapLen, const char* hapBases,
                   bool debug) override;
    const char* name() const override;
    const char* instructions() const override;

protected:
    void prepareReadTables(const char* readBases) override;

private:
    AvxKernel kernel_;
    VectorPasses<ReadAxisPass<T>> passes_;
};
