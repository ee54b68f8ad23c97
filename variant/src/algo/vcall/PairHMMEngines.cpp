/*
 * Builds the twelve engines from the core: the plain ones only choose an orientation and a name.
 * Each vector engine checks in its constructor that the processor has the instructions it needs.
 * It fills its per-read tables in prepareReadTables and, in compute, runs computeWith under
 * flush-to-zero, launching the forward and backward kernels only for the column ranges the plan
 * leaves non-empty. RH (ReadRows) engines use numeric base values and along-haplotype passes; HR
 * (HapRows) engines use class tables and along-read passes. The AVX engines fix their kernel
 * pointers, block lanes and scan group once, at construction.
 */
#include "algo/vcall/PairHMMEngines.h"

#include <xmmintrin.h>

#include <type_traits>

#include "algo/vcall/PairHMMKernels.h"
#include "base/Exception.h"

namespace {

// Selects the "f" or "d" prefix of each engine name.
template <class T>
constexpr bool kSingle = std::is_same<T, float>::value;

// Flush-to-zero while a vector engine computes, restored afterwards, so that no other work
// on the thread depends on which engines ran there before it.
class FlushToZeroScope {
public:
    // MXCSR is read first and only the flush-to-zero bit (bit 15) is added, so every other control
    // bit stays as the caller set it.
    FlushToZeroScope() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero); }
    // The whole saved register is written back, undoing any MXCSR change made while the scope was
    // alive.
    ~FlushToZeroScope() { _mm_setcsr(saved_); }
    // Not copyable, so the saved state is restored exactly once.
    FlushToZeroScope(const FlushToZeroScope&) = delete;
    FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

private:
    static constexpr unsigned kFlushToZero = 0x8000;
    unsigned saved_;
};

void requireSse41() {
    if (!cpuHasSse41()) throw RuntimeError(formatMessage("SSE4.1 instructions are not supported"));
}

void requireAvx() {
    if (!cpuHasAvx()) throw RuntimeError(formatMessage("AVX instructions are not supported"));
}

// Plain AVX is checked separately by requireAvx; only the two wider kernels need further features
// here.
void requireKernel(AvxKernel kernel) {
    const CpuFeatures& cpu = cpuFeatures();
    if (kernel == AvxKernel::Avx2Fma && !(cpu.avx2 && cpu.fma))
        throw RuntimeError(formatMessage("AVX2 and FMA instructions are not supported"));
    if (kernel == AvxKernel::Avx512 && !cpu.avx512f)
        throw RuntimeError(formatMessage("AVX-512 instructions are not supported"));
}

// Any kernel other than the two wider ones reports "avx".
const char* kernelInstructions(AvxKernel kernel) {
    switch (kernel) {
        case AvxKernel::Avx2Fma:
            return "avx2+fma";
        case AvxKernel::Avx512:
            return "avx512";
        default:
            return "avx";
    }
}

// Lanes of a vector and lanes of one 128-bit half.
template <class T>
constexpr int kSseLanes = 16 / sizeof(T);
template <class T>
constexpr int kAvxLanes = 32 / sizeof(T);
template <class T>
constexpr int kAvx512Lanes = 64 / sizeof(T);

// AVX-512 shifts lanes across the whole register, so its scans need no groups.
template <class T>
VectorPasses<ReadAxisPass<T>> readAxisPasses(AvxKernel kernel) {
    switch (kernel) {
        case AvxKernel::Avx2Fma:
            return {forwardAlongReadAvx2, backwardAlongReadAvx2, kAvxLanes<T>, kSseLanes<T>};
        case AvxKernel::Avx512:
            return {forwardAlongReadAvx512, backwardAlongReadAvx512, kAvx512Lanes<T>,
                    kAvx512Lanes<T>};
        default:
            return {forwardAlongReadAvx, backwardAlongReadAvx, kAvxLanes<T>, kSseLanes<T>};
    }
}

template <class T>
VectorPasses<HapAxisPass<T>> hapAxisPasses(AvxKernel kernel) {
    switch (kernel) {
        case AvxKernel::Avx2Fma:
            return {forwardAlongHapAvx2, backwardAlongHapAvx2, kAvxLanes<T>, kSseLanes<T>};
        case AvxKernel::Avx512:
            return {forwardAlongHapAvx512, backwardAlongHapAvx512, kAvx512Lanes<T>,
                    kAvx512Lanes<T>};
        default:
            return {forwardAlongHapAvx, backwardAlongHapAvx, kAvxLanes<T>, kSseLanes<T>};
    }
}

}  // namespace

// AVX-512F alone selects the widest form, while AVX2 needs FMA as well. Otherwise Avx is returned
// even on a processor without AVX, and the engine constructor then throws.
AvxKernel widestAvxKernel(const CpuFeatures& cpu) {
    if (cpu.avx512f) return AvxKernel::Avx512;
    if (cpu.avx2 && cpu.fma) return AvxKernel::Avx2Fma;
    return AvxKernel::Avx;
}

template <class T>
EngineRH<T>::EngineRH() : PairHMMEngineCore<T>(PairHMMEngineCore<T>::Orientation::ReadRows) {}

template <class T>
const char* EngineRH<T>::name() const {
    return kSingle<T> ? "frh" : "drh";
}

template <class T>
EngineHR<T>::EngineHR() : PairHMMEngineCore<T>(PairHMMEngineCore<T>::Orientation::HapRows) {}

template <class T>
const char* EngineHR<T>::name() const {
    return kSingle<T> ? "fhr" : "dhr";
}

template <class T>
EngineRHSSE<T>::EngineRHSSE() {
    requireSse41();
}

template <class T>
const char* EngineRHSSE<T>::name() const {
    return kSingle<T> ? "frhsse" : "drhsse";
}

template <class T>
const char* EngineRHSSE<T>::instructions() const {
    return "sse4.1";
}

template <class T>
void EngineRHSSE<T>::prepareReadTables(const char* readBases) {
    this->buildReadValues(readBases);
    this->buildHapScan(kSseLanes<T>, kSseLanes<T>);
}

template <class T>
double EngineRHSSE<T>::compute(int32_t readLen, const char* readBases, int32_t hapLen,
                               const char* hapBases, bool debug) {
    FlushToZeroScope ftz;
    // Haplotype values are filled before either pass reads them. An empty range, for example when
    // the reuse cache covers every forward column, skips that pass.
    return this->computeWith(readLen, readBases, hapLen, hapBases, debug, [&](const auto& plan) {
        this->fillHapValues(plan, hapBases, kSseLanes<T>);
        if (plan.fwdFrom <= plan.fwdTo) forwardAlongHapSse41(this->hapAxisPass(plan, false));
        if (plan.bwdFrom <= plan.bwdTo) backwardAlongHapSse41(this->hapAxisPass(plan, true));
    });
}

template <class T>
EngineRHAVX<T>::EngineRHAVX(AvxKernel kernel) : kernel_(kernel), passes_(hapAxisPasses<T>(kernel)) {
    requireAvx();
    requireKernel(kernel);
}

template <class T>
const char* EngineRHAVX<T>::instructions() const {
    return kernelInstructions(kernel_);
}

template <class T>
const char* EngineRHAVX<T>::name() const {
    return kSingle<T> ? "frhavx" : "drhavx";
}

template <class T>
void EngineRHAVX<T>::prepareReadTables(const char* readBases) {
    this->buildReadValues(readBases);
    // The scan tables take the kernel's block width and group, so their layout matches the
    // ScanShape the chosen passes assume.
    this->buildHapScan(passes_.lanes, passes_.group);
}

template <class T>
double EngineRHAVX<T>::compute(int32_t readLen, const char* readBases, int32_t hapLen,
                               const char* hapBases, bool debug) {
    FlushToZeroScope ftz;
    return this->computeWith(readLen, readBases, hapLen, hapBases, debug, [&](const auto& plan) {
        // The block width also sets how far past the last column zeros are written.
        this->fillHapValues(plan, hapBases, passes_.lanes);
        if (plan.fwdFrom <= plan.fwdTo) passes_.forward(this->hapAxisPass(plan, false));
        if (plan.bwdFrom <= plan.bwdTo) passes_.backward(this->hapAxisPass(plan, true));
    });
}

template <class T>
EngineHRSSE<T>::EngineHRSSE() {
    requireSse41();
}

template <class T>
const char* EngineHRSSE<T>::name() const {
    return kSingle<T> ? "fhrsse" : "dhrsse";
}

template <class T>
const char* EngineHRSSE<T>::instructions() const {
    return "sse4.1";
}

template <class T>
void EngineHRSSE<T>::prepareReadTables(const char* readBases) {
    // Class tables must exist before buildReadScan.
    this->buildClassTables(readBases);
    this->buildReadScan(kSseLanes<T>, kSseLanes<T>);
}

template <class T>
double EngineHRSSE<T>::compute(int32_t readLen, const char* readBases, int32_t hapLen,
                               const char* hapBases, bool debug) {
    FlushToZeroScope ftz;
    return this->computeWith(readLen, readBases, hapLen, hapBases, debug, [&](const auto& plan) {
        // Filling the classes also builds any class table a new haplotype base needs, before the
        // passes read it.
        this->fillHapClasses(plan, hapBases);
        if (plan.fwdFrom <= plan.fwdTo) forwardAlongReadSse41(this->readAxisPass(plan, false));
        if (plan.bwdFrom <= plan.bwdTo) backwardAlongReadSse41(this->readAxisPass(plan, true));
    });
}

template <class T>
EngineHRAVX<T>::EngineHRAVX(AvxKernel kernel)
    : kernel_(kernel), passes_(readAxisPasses<T>(kernel)) {
    requireAvx();
    requireKernel(kernel);
}

template <class T>
const char* EngineHRAVX<T>::instructions() const {
    return kernelInstructions(kernel_);
}

template <class T>
const char* EngineHRAVX<T>::name() const {
    return kSingle<T> ? "fhravx" : "dhravx";
}

template <class T>
void EngineHRAVX<T>::prepareReadTables(const char* readBases) {
    this->buildClassTables(readBases);
    this->buildReadScan(passes_.lanes, passes_.group);
}

template <class T>
double EngineHRAVX<T>::compute(int32_t readLen, const char* readBases, int32_t hapLen,
                               const char* hapBases, bool debug) {
    FlushToZeroScope ftz;
    // The flush-to-zero scope outlives computeWith and is restored on return or when an exception
    // unwinds.
    return this->computeWith(readLen, readBases, hapLen, hapBases, debug, [&](const auto& plan) {
        this->fillHapClasses(plan, hapBases);
        if (plan.fwdFrom <= plan.fwdTo) passes_.forward(this->readAxisPass(plan, false));
        if (plan.bwdFrom <= plan.bwdTo) passes_.backward(this->readAxisPass(plan, true));
    });
}

// Explicit instantiation of every engine class in both precisions; other element types have no
// definitions.
template class EngineRH<float>;
template class EngineRH<double>;
template class EngineHR<float>;
template class EngineHR<double>;
template class EngineRHSSE<float>;
template class EngineRHSSE<double>;
template class EngineRHAVX<float>;
template class EngineRHAVX<double>;
template class EngineHRSSE<float>;
template class EngineHRSSE<double>;
template class EngineHRAVX<float>;
template class EngineHRAVX<double>;
