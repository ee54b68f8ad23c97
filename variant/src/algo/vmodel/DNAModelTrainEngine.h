// The per-walker half of DNAModelTrain: labels the calls of each window with their context,
// gives them their features and writes the window's rows into the shard's matrix files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/vmodel/DNAModelTrain.h"
#include "readdata/vcf/VCFEvent.h"
#include "readdata/vcf/VCFRecord.h"

class DNAModelTrain::Engine : public Algo::Engine {
public:
    Engine(AlgoContext& walkerCtx, DNAModelTrain& algo);
    ~Engine() override;

    void begin() override;
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> end() override;

private:
    void labelWindowFromInfo(size_t vcf, uint32_t lo, uint32_t hi, uint32_t start, uint32_t end);
    void labelWindowFromTruth(size_t vcf, uint32_t lo, uint32_t hi, uint32_t start, uint32_t end);
    void labelCall(size_t vcf, const VCFEvent& call, bool inside);
    void writeRows(size_t vcf, uint32_t start, uint32_t end);
    void removeShardFiles();

    DNAModelTrain& train_;
    std::vector<std::unique_ptr<VCFCache>> truthReaders_;
    std::vector<std::unique_ptr<VCFCache>> trainingReaders_;
    DNAModelData::FeatureSelector snpSelector_;
    DNAModelData::FeatureSelector indelSelector_;
    std::string prefix_;
    bool prefixIsFile_ = false;
    std::vector<std::string> files_;
    TrainingFileSet output_;

    // Per-window tables, kept to reuse their storage.
    std::vector<const VCFEvent*> events_;
    std::vector<TaggedEvent> tagged_;
    std::vector<const VCFEvent*> pending_;
    std::vector<DNAModelData::VariantFeatures> records_;
    std::vector<TruthRecord> truths_;
    std::vector<std::string> alts_;
    std::vector<double> row_;
    VCFRecord record_, truthRecord_;
};
