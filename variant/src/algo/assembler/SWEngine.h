// Smith-Waterman engines. Every kind returns the same alignment for sequences of A, C, G, T
// and N; they differ in loop order, arithmetic and memory. One engine per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "algo/assembler/SmithWaterman.h"
#include "base/CpuFeatures.h"

namespace SMITHWATERMAN {

class SWCapture;

class SWEngine {
public:
    virtual ~SWEngine() = default;
    // A new engine of the same kind with empty state.
    virtual std::unique_ptr<SWEngine> clone() const = 0;
    virtual void align(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                       int32_t alt_len, const SWParameters& params, int32_t strategy) = 0;
    // The two halves of a multiple alignment: store the reference, then align alts to it.
    virtual void prepare(const char* ref, int32_t ref_len, int32_t max_alt_len,
                         const SWParameters& params, int32_t strategy) = 0;
    virtual void align(const char* alt, int32_t alt_len, SWResult& result, int32_t split_hint) = 0;
    // The `swimpl` name of the kind.
    virtual const char* kind() const = 0;

    // The calling thread's engine, created on first use from `swimpl` or the processor's
    // features (as createKind) and deleted when the thread ends. Throws InvalidArgument on an
    // unknown `swimpl` value.
    static SWEngine* create();
    // A new engine of the named kind ("orig", "base-ra", "base-ar", "sse2-ra", "sse2-ar",
    // "sse4-ra", "sse4-ar"), or of the automatic choice for null. A vector kind the
    // processor cannot run becomes the scalar kind of the same loop order. A named kind runs
    // exactly its fill; the automatic choice runs the 16-lane AVX2 fill where the processor
    // has AVX2. Throws InvalidArgument on an unknown name.
    static std::unique_ptr<SWEngine> createKind(const char* name);
};

// The reference engine: full int32 score and back-pointer matrices, allocated per call.
class SWEngineOrig : public SWEngine {
public:
    SWEngineOrig();
    // Records go to `capture` (the process-wide `swcap` capture by default).
    explicit SWEngineOrig(SWCapture* capture) : capture_(capture) {}
    std::unique_ptr<SWEngine> clone() const override;
    void align(SWResult& result, const char* ref, int32_t ref_len, const char* alt, int32_t alt_len,
               const SWParameters& params, int32_t strategy) override;
    void prepare(const char* ref, int32_t ref_len, int32_t max_alt_len, const SWParameters& params,
                 int32_t strategy) override;
    void align(const char* alt, int32_t alt_len, SWResult& result, int32_t split_hint) override;
    const char* kind() const override { return "orig"; }

private:
    void alignOnly(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                   int32_t alt_len, const SWParameters& params, int32_t strategy);

    const char* ref_ = nullptr;
    int32_t refLen_ = 0;
    const SWParameters* params_ = nullptr;
    int32_t strategy_ = 0;
    int32_t maxAltLen_ = 0;
    SWCapture* capture_;
};

// Base of the profile engines: stored reference for multiple alignments and a workspace
// that grows and never shrinks.
class SWEngineBase : public SWEngine {
public:
    void prepare(const char* ref, int32_t ref_len, int32_t max_alt_len, const SWParameters& params,
                 int32_t strategy) override;
    void align(const char* alt, int32_t alt_len, SWResult& result, int32_t split_hint) override;
    using SWEngine::align;

protected:
    // Shared by the scalar and vector fills of one orientation.
    template <bool AltOuter>
    void alignScalar(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                     int32_t alt_len, const SWParameters& params, int32_t strategy);
    enum class VectorFill { Sse2, Sse41, Avx2 };
    template <bool AltOuter>
    bool alignVector(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                     int32_t alt_len, const SWParameters& params, int32_t strategy,
                     VectorFill fill);

    const char* ref_ = nullptr;
    int32_t refLen_ = 0;
    const SWParameters* params_ = nullptr;
    int32_t strategy_ = 0;

    struct alignas(32) Lanes {
        int16_t v[16];
    };
    std::vector<int32_t> profile_;  // one row per code over the inner sequence
    std::vector<int32_t> rows_;     // cell scores and vertical gaps of one outer step
    std::vector<uint8_t> codes_;    // one traceback byte per cell
    std::vector<uint8_t> outerCodes_;
    std::vector<int32_t> edgeScores_;  // last inner position per outer step, last outer row
    std::vector<Lanes> lanes_;         // vector kinds: profile, rows
    std::vector<int32_t> blockBase_;
};

// Scalar profile engine: outer loop over the reference, inner loop over the alt.
class SWEngineRA : public SWEngineBase {
public:
    std::unique_ptr<SWEngine> clone() const override;
    void align(SWResult& result, const char* ref, int32_t ref_len, const char* alt, int32_t alt_len,
               const SWParameters& params, int32_t strategy) override;
    using SWEngineBase::align;
    const char* kind() const override { return "base-ra"; }
};

// Scalar profile engine: outer loop over the alt, inner loop over the reference. Its
// multiple alignment reuses rows across alts that share a beginning or an end.
class SWEngineAR : public SWEngineBase {
public:
    SWEngineAR();
    std::unique_ptr<SWEngine> clone() const override;
    void align(SWResult& result, const char* ref, int32_t ref_len, const char* alt, int32_t alt_len,
               const SWParameters& params, int32_t strategy) override;
    void prepare(const char* ref, int32_t ref_len, int32_t max_alt_len, const SWParameters& params,
                 int32_t strategy) override;
    void align(const char* alt, int32_t alt_len, SWResult& result, int32_t split_hint) override;
    const char* kind() const override { return "base-ar"; }

    // 0: multiple alignments are pairwise; 1: stitched with reuse; other: stitched, no
    // reuse. Starts from the `stitch` environment variable.
    void setStitchMode(int mode) { stitchMode_ = mode; }

private:
    void fillBackwardRow(int32_t t, uint8_t code);
    void alignStitched(const char* alt, int32_t alt_len, SWResult& result, int32_t split_hint);

    int stitchMode_;
    bool stitching_ = false;
    int32_t maxLen_ = 0;
    int32_t prevForwardRows_ = 0;
    int32_t prevBackwardRows_ = 0;
    int32_t prevLen_ = 0;
    std::vector<int32_t> refProfile_;
    std::vector<int32_t> fwdH_, fwdIns_;  // forward rows 0..max_len of R+1 cells
    std::vector<uint8_t> fwdCodes_;       // traceback bytes of forward rows 1..max_len
    std::vector<int32_t> bwdC_, bwdIns_;  // backward rows by distance from the alt end
    std::vector<uint8_t> bwdTies_, marks_, visited_;
    std::vector<char> fwdBytes_, bwdBytes_;
    std::vector<int32_t> cands_, stack_, ends_;  // (alt, ref, state) triples; (alt, ref) pairs
};

// 16-bit vector forms of the profile engines; parameter sets whose values could leave the
// 16-bit range go to the scalar fill of the same orientation.
class SWEngineRASSE2 : public SWEngineRA {
public:
    std::unique_ptr<SWEngine> clone() const override;
    void align(SWResult& result, const char* ref, int32_t ref_len, const char* alt, int32_t alt_len,
               const SWParameters& params, int32_t strategy) override;
    using SWEngineRA::align;
    const char* kind() const override { return "sse2-ra"; }
};

class SWEngineARSSE2 : public SWEngineAR {
public:
    std::unique_ptr<SWEngine> clone() const override;
    void align(SWResult& result, const char* ref, int32_t ref_len, const char* alt, int32_t alt_len,
               const SWParameters& params, int32_t strategy) override;
    using SWEngineAR::align;
    const char* kind() const override { return "sse2-ar"; }
};

class SWEngineRASSE4 : public SWEngineRA {
public:
    // wide: the 16-lane AVX2 fill where the processor has AVX2 (the same results).
    explicit SWEngineRASSE4(bool wide = false);
    std::unique_ptr<SWEngine> clone() const override;
    void align(SWResult& result, const char* ref, int32_t ref_len, const char* alt, int32_t alt_len,
               const SWParameters& params, int32_t strategy) override;
    using SWEngineRA::align;
    const char* kind() const override { return "sse4-ra"; }
    bool wide() const { return wide_; }

private:
    bool wide_;
};

class SWEngineARSSE4 : public SWEngineAR {
public:
    // wide: the 16-lane AVX2 fill where the processor has AVX2 (the same results).
    explicit SWEngineARSSE4(bool wide = false);
    std::unique_ptr<SWEngine> clone() const override;
    void align(SWResult& result, const char* ref, int32_t ref_len, const char* alt, int32_t alt_len,
               const SWParameters& params, int32_t strategy) override;
    using SWEngineAR::align;
    const char* kind() const override { return "sse4-ar"; }
    bool wide() const { return wide_; }

private:
    bool wide_;
};

// The kind to build for a `swimpl` value (null when unset) on a processor: the named kind,
// or for a vector kind the processor lacks, the scalar kind of the same loop order; when
// unset, the fastest kind the processor runs. Throws InvalidArgument on an unknown value.
const char* chooseEngineKind(const char* swimpl, const CpuFeatures& cpu);

}  // namespace SMITHWATERMAN
