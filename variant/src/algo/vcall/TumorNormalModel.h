// The likelihood model of the tumour/normal callers: one HaploModel for the normal sample's
// reads and one for all other reads, each with its own parameters.
#pragma once

#include "algo/vcall/HaploModel.h"

class TumorNormalModel : public PairHMM::Model {
public:
    // normalSample: the normal sample's index, -1 for none. The normal model caps base
    // qualities at 60 unless told otherwise.
    TumorNormalModel(int pcrIndelModel, int32_t normalSample);

    // Keys prefixed "normal:" or "tumor:" go to that model only, others to both; the
    // normal model's parameters are applied only when the tumour model's were valid.
    bool setParam(const std::map<std::string, double>& params) override;
    int32_t scratchSize(int32_t readLen) const override;
    void prepareRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const override;
    double finishRead(const ReadClip& clip, double* row, int32_t numAlleles,
                      int32_t refIndex) const override;

    int32_t normalSample;
    HaploModel tumorModel;
    HaploModel normalModel;

private:
    const HaploModel& modelFor(const ReadClip& clip) const;
};
