// The likelihood model of the pileup genotyper: the reads' own insertion and deletion
// qualities, or homopolymer-based gap-open penalties when a read has none.
#pragma once

#include "algo/vcall/PairHMMModel.h"

class IndelModel : public PairHMM::Model {
public:
    IndelModel(uint8_t gapOpen, uint8_t gapContinuation);

    bool setParam(const std::map<std::string, double>& params) override;
    int32_t scratchSize(int32_t readLen) const override;
    void prepareRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const override;
    double finishRead(const ReadClip& clip, double* row, int32_t numAlleles,
                      int32_t refIndex) const override;

    // Gap-open quality by homopolymer length: indelGOP up to 3 bases, then one less per base
    // down to 30.
    uint8_t gapTable[20];
    uint8_t indelGOP;
    uint8_t indelGCP;

private:
    void buildGapTable();
};
