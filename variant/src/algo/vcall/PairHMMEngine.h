// The abstract pair-HMM engine: the likelihood of one read given one haplotype under a
// three-state pair hidden Markov model whose per-position parameters a model supplies.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/vcall/PairHMM.h"
#include "base/CpuFeatures.h"

class PairHMM::Engine {
public:
    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Prepares for reads of up to maxReadLen bases and haplotypes of up to maxHapLen bases,
    // and gives the model scratchBytes bytes of scratch. Called once per work unit.
    virtual void setup(int32_t maxReadLen, int32_t maxHapLen, int32_t scratchBytes);

    // Sets read position p from Phred qualities; position 0 starts a new read and must come
    // first. readLen is the current read's length.
    virtual void setPosition(int32_t readLen, uint32_t p, uint8_t baseQual, uint8_t insQual,
                             uint8_t delQual, uint8_t gcp) = 0;

    virtual ~Engine();

    // log10 likelihood of the read given the haplotype. Positions 0..readLen-1 must have been
    // set; readLen <= maxReadLen and hapLen <= maxHapLen. Successive haplotypes of one read
    // reuse the columns they share with the previous one.
    virtual double compute(int32_t readLen, const char* readBases, int32_t hapLen,
                           const char* hapBases, bool debug) = 0;

    // The engine's name as the phmm environment variable spells it, e.g. "fhravx".
    virtual const char* name() const = 0;

    // The instructions its passes run on: "plain", "sse4.1", "avx", "avx2+fma" or "avx512".
    virtual const char* instructions() const;

    int32_t maxReadLen = 0;
    int32_t maxHapLen = 0;
    // The model's per-read scratch (quality strings), sized by setup.
    std::vector<uint8_t> scratch;
};

// A new engine for one of the twelve names ("drh", "frh", "dhr", "fhr", each optionally
// followed by "sse" or "avx"); null for any other name. Vector engines throw RuntimeError
// when the processor lacks their instructions.
PairHMM::Engine* createPairHMMEngine(const char* name);

// The same for a processor with the given features (at most the real ones): the AVX names
// then run the widest passes those features allow.
PairHMM::Engine* createPairHMMEngine(const char* name, const CpuFeatures& cpu);

// Creates the calling thread's engines: the one the phmm environment variable names, or the
// best one the processor runs, and its double-precision twin when it works in single
// precision. Throws InvalidArgument for an unknown phmm value.
void selectPairHMMEngine();

// The calling thread's engines, selecting them first when the thread has none. The fallback
// is null when the primary engine works in double precision.
struct PairHMMThreadEngines {
    PairHMM::Engine* primary;
    PairHMM::Engine* fallback;
};
PairHMMThreadEngines threadPairHMMEngines();

// Processor support, as the engine choice tests it.
bool cpuHasSse41();
bool cpuHasAvx();
