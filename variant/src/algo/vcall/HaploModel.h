// The likelihood model of the haplotype-based callers: base qualities capped by mapping
// quality and thresholded, insertion and deletion qualities capped by tandem-repeat context,
// likelihoods floored by a mismapping rate, poorly modelled reads marked.
#pragma once

#include <memory>
#include <string>

#include "algo/vcall/IndelQualModel.h"
#include "algo/vcall/PairHMMModel.h"

class HaploModel : public PairHMM::Model {
public:
    // PCR indel model index 0 (none), 1, 2 or 3 (rate factors 1, 2, 3).
    explicit HaploModel(int pcrIndelModel);
    // Caps from a PCR indel model file.
    explicit HaploModel(const std::string& pcrIndelModelFile);

    bool setParam(const std::map<std::string, double>& params) override;
    int32_t scratchSize(int32_t readLen) const override;
    void prepareRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const override;
    double finishRead(const ReadClip& clip, double* row, int32_t numAlleles,
                      int32_t refIndex) const override;

    std::unique_ptr<IndelQualModel> indelQualModel;
    uint8_t insQualCap = 255;
    uint8_t delQualCap = 255;
    uint8_t constantGCP = 10;
    uint8_t mapQualCap = 0;  // 0: the read's own mapping quality
    uint8_t baseQualThresh = 18;
    double log10MismapRate = -4.5;
    double maxErrorRatePerBase = 0.02;
    double maxErrorsForRead = 2.0;
    double log10QualPerBase = -4.0;
    int32_t filterPoorlyModeledRead = 1;
    int32_t useSymmetricalCap = 0;
};

// The tandem repeat that follows position i of bases[0..len): the first unit length u
// (1..8) whose unit bases[i+1..i+u] repeats at least twice from i + 1, with the copies that
// end at i added; unit length 1 and count 1 when none repeats.
struct TandemRepeat {
    int32_t unitLen;
    int32_t count;
};
TandemRepeat findTandemRepeat(const char* bases, int32_t len, int32_t i);
