// The per-walker half of DNAModelApply: reads each window with its context, builds and scores
// the feature rows, and writes the window's records into the shard's temporary VCF.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/vmodel/DNAModelApply.h"
#include "readdata/vcf/VCFEvent.h"
#include "readdata/vcf/VCFRecord.h"

class DNAModelApply::Engine : public Algo::Engine {
public:
    Engine(AlgoContext& walkerCtx, DNAModelApply& algo);
    ~Engine() override;

    void begin() override;
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> end() override;

private:
    // A matrix row: the window row it scores and whether it is that row's second ALT allele.
    struct Slot {
        uint32_t row;
        bool second;
    };
    // Selects the row's columns into the matrix and remembers whose they are.
    void addRow(DNAModelData::FeatureSelector& selector, const DNAModelData::VariantFeatures& row,
                uint32_t index, bool second, std::vector<double>& matrix, std::vector<Slot>& slots);
    void score(const TreeModel& trees, const std::vector<double>& matrix, const std::vector<Slot>& slots);
    void writeRecord(const VCFEvent& event, const Prediction& prediction);

    DNAModelApply& apply_;
    const Model& model_;
    std::unique_ptr<VCFCache> reader_;
    std::unique_ptr<VCFWriter> writer_;
    std::string tempPath_;
    DNAModelData::FeatureSelector snpSelector_;
    DNAModelData::FeatureSelector indelSelector_;

    // Per-window tables, kept to reuse their storage.
    std::vector<const VCFEvent*> events_;
    std::vector<const VCFEvent*> rowEvents_;
    std::vector<DNAModelData::VariantFeatures> rows_;
    std::vector<double> selected_;
    std::vector<double> snpMatrix_, indelMatrix_, outputs_;
    std::vector<Slot> snpSlots_, indelSlots_;
    std::vector<Prediction> predictions_;
    VCFRecord record_;
    std::string line_;

    static const char* const kRejected;
};
