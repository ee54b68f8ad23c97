// Read-versus-haplotype likelihoods: one PairHMM per algo, one likelihood model inside it, and
// per-thread engines that do the arithmetic.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/Allele.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

class PairHMM {
public:
    class Engine;
    class Model;

    // Gap penalties of the pileup genotyper's model, as Phred qualities.
    struct GapQualities {
        uint8_t open;
        uint8_t continuation;
    };

    // A HaploModel with a PCR indel model index 0..3 (0: no repeat-based indel caps).
    explicit PairHMM(int pcrIndelModel);
    // A HaploModel whose indel caps come from a PCR indel model file; throws RuntimeError
    // when the file cannot be read.
    explicit PairHMM(const std::string& pcrIndelModelFile);
    // A TumorNormalModel; normalSample is the normal sample's index, -1 for none.
    PairHMM(int pcrIndelModel, int32_t normalSample);
    // An IndelModel.
    explicit PairHMM(GapQualities gaps);
    // Any model; the PairHMM owns it.
    explicit PairHMM(std::unique_ptr<Model> model);
    virtual ~PairHMM();

    PairHMM(const PairHMM&) = delete;
    PairHMM& operator=(const PairHMM&) = delete;

    // Hands the map to the model. True when every parameter the model knows was valid;
    // unknown names are ignored, invalid values are reported on standard error.
    [[nodiscard]] bool setParam(const std::map<std::string, double>& params);

    const Model& model() const { return *model_; }

private:
    std::unique_ptr<Model> model_;
};

// Fills rows [first, last) of the row-major likelihood matrix (one row per clip, one column
// per allele, log10 values) on the calling thread's engines. A row whose first cell is NaN
// on entry is skipped; a row whose first cell is NaN on return was rejected by the model.
// debug: 0 quiet, negative for every cell, positive for the row of cell (debug - 1).
// Concurrent calls on disjoint row ranges of one matrix are safe.
void computeReadLikelihoods(const PairHMM& hmm, const std::vector<ReadClip>& clips,
                            const std::vector<Allele>& alleles, double* matrix, uint32_t first,
                            uint32_t last, int32_t debug);

// The same on given engines: the primary one, and the double-precision one that redoes cells
// the primary, working in single precision, may have lost to underflow (null for none).
void computeReadLikelihoodsOn(PairHMM::Engine& primary, PairHMM::Engine* fallback,
                              const PairHMM& hmm, const std::vector<ReadClip>& clips,
                              const std::vector<Allele>& alleles, double* matrix, uint32_t first,
                              uint32_t last, int32_t debug);

// True when a single-precision likelihood is low enough to be redone in double precision.
// Below -64.12 a single-precision sum has fallen under 1e-28 once the engines' 2^120 scale
// is taken out.
bool needsDoublePrecision(double log10Likelihood);

// Runs every task, possibly concurrently, and returns when all have finished, rethrowing
// the first task's exception. The thread pool's submit-and-wait fits this shape.
using PairHMMTaskRunner = std::function<void(std::vector<std::function<void()>>& tasks)>;

// The whole matrix, cut into tasks of about chunkCells cells (whole rows each). One call on
// the calling thread when chunkCells <= 0, when it is not smaller than the matrix, or when
// runner is null. Callers mark excluded reads with NaN before calling.
void computeLikelihoodMatrix(const PairHMM& hmm, const std::vector<ReadClip>& clips,
                             const std::vector<Allele>& alleles, double* matrix, int64_t chunkCells,
                             const PairHMMTaskRunner* runner, int32_t debug);
