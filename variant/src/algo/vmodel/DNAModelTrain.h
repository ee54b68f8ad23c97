// The DNAModelTrain algo: turns labelled call sets into the training matrices of the SNP and
// INDEL variant models.
//   driver -r ref.fa --algo DNAModelTrain -v calls.vcf.gz [--truth cmp.vcf.gz] -m base.model
//          --hyper_param hp.json [--holdout chr20] [--out_mat 1] output_model
// Each engine labels the calls of its windows (from the paired truth comparison or from INFO
// LABEL), gives them their features and writes per-shard matrix files, which the merge thread
// appends in shard order; at the end the SNP and INDEL tree models are trained from the
// matrices and saved in the model file (unless --out_mat 1 keeps only the matrices). Without a walk (no reference) the algo only packages the model file
// that the --param document describes.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/Algo.h"
#include "algo/vmodel/DNAModelData.h"
#include "algo/vmodel/DNAModelTrainLabels.h"
#include "algo/vmodel/DNAModelTrainMatrix.h"
#include "algo/vmodel/HyperParameters.h"
#include "readdata/io/StagedOutput.h"
#include "readdata/vcf/VCFHeader.h"

class VCFCache;

class DNAModelTrain : public Algo {
public:
    class Engine;

    // A shard's twelve matrix files, removed with their prefix file once merged or dropped.
    struct Result : Algo::Result {
        ~Result() override;
        std::string prefix;
        std::vector<std::string> files;
    };

    DNAModelTrain(AlgoContext& ctx, int argc, char** argv);
    ~DNAModelTrain() override;

    void init() override;
    void finish() override;
    void accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;

    // Read-only during the walk.
    const std::vector<float>& weights() const { return weights_; }
    const std::string& holdout() const { return holdout_; }
    const std::string& outputPath() const { return outputPath_; }
    const std::vector<std::unique_ptr<VCFCache>>& truthReaders() const { return truthReaders_; }
    const std::vector<std::unique_ptr<VCFCache>>& trainingReaders() const { return trainingReaders_; }
    const std::vector<VCFHeader>& truthHeaders() const { return truthHeaders_; }
    const std::vector<VCFHeader>& trainingHeaders() const { return trainingHeaders_; }
    const std::vector<int>& dbFlags() const { return dbFlags_; }
    const DNAModelData::SNPEncoders& snpEncoders() const { return snpEncoders_; }
    const DNAModelData::INDELEncoders& indelEncoders() const { return indelEncoders_; }
    const std::vector<std::string>& snpFeatures() const { return snpFeatures_; }
    const std::vector<std::string>& indelFeatures() const { return indelFeatures_; }
    bool rpa() const { return rpa_; }
    const nlohmann::json& modelDocument() const { return modelDocument_; }

    // Counts a call left unlabelled for `problem`; the first of each kind is logged.
    void noteLabelProblem(LabelProblem problem, const std::string& file, const std::string& chrom,
                          int32_t pos);

private:
    void parseOptions(int argc, char** argv);
    void loadFeatureLists();
    bool checkTrainingVcfs(int& ploidy);
    bool checkTruthVcfs(int ploidy);
    bool checkModelIds(const std::string& modelId);
    void report(const std::string& line);
    nlohmann::json readParameterFile(bool required);
    void loadHyperParameterFile();
    void trainModels();
    void logLabelProblems();

    std::vector<std::string> truthPaths_;
    std::vector<std::string> trainingPaths_;
    std::vector<float> weights_;
    std::string paramPath_, modelPath_, hyperParamPath_;
    std::string holdout_;
    std::string outputPath_;
    int outMat_ = 0;
    std::vector<std::unique_ptr<VCFCache>> truthReaders_;
    std::vector<std::unique_ptr<VCFCache>> trainingReaders_;
    std::vector<VCFHeader> truthHeaders_;
    std::vector<VCFHeader> trainingHeaders_;
    std::vector<int> dbFlags_;
    DNAModelData::SNPEncoders snpEncoders_;
    DNAModelData::INDELEncoders indelEncoders_;
    std::vector<std::string> snpFeatures_, indelFeatures_;
    ParameterMap snpHyper_, indelHyper_;
    std::vector<int> snpCategorical_, indelCategorical_;
    bool rpa_ = false;
    nlohmann::json modelDocument_ = nlohmann::json::object();

    // The run's matrices: written under staged names and published only when complete, so a
    // failed run leaves no matrix set that looks finished.
    std::string matrixPrefix_;
    bool prefixIsTemporary_ = false;
    std::vector<std::string> matrixNames_;
    std::vector<std::unique_ptr<StagedOutput>> staged_;
    TrainingFileSet matrices_;

    std::atomic<int64_t> labelProblems_[kLabelProblemKinds] = {};
};
