// The DNAModelApply algo: scores every record of a call set with a variant model's SNP or
// INDEL trees and writes the records again with ML_PROB (the probability that the call is
// false), "MLrejected" on the rejected ones and a genotype the model may rewrite.
//   driver -r ref.fa --algo DNAModelApply -m model -v calls.vcf.gz out.vcf.gz
// Each engine reads its windows with 1000 bp of context for the neighbour features, scores
// the window's rows in one batch per kind and writes a temporary VCF per shard, which the
// merge thread appends in shard order. The model's trees are parsed once and shared.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/vmodel/DNAModelData.h"
#include "algo/vmodel/TreeModel.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

class VCFCache;

class DNAModelApply : public Algo {
public:
    class Engine;

    struct Result : Algo::Result, VCFWriter::Result {
        std::string tempPath;
    };

    struct Model {
        std::string id;
        DNAModelData::SNPEncoders snpEncoders;
        DNAModelData::INDELEncoders indelEncoders;
        std::vector<std::string> snpFeatures, indelFeatures;
        std::unique_ptr<TreeModel> snpTrees, indelTrees;
        // 1 when the input header defines INFO DB.
        int dbFlag = 0;
        // Two-ALT indels are scored once per ALT allele.
        bool rpa = false;
        // Of the first record; 0 without records.
        int ploidy = 0;
    };

    // What the model said of one record: class and probability of class 0, for its first
    // ALT allele and, for a two-ALT indel scored twice, its second.
    struct Prediction {
        bool scored = false;
        int cls = 0;
        double prob = 0;
        bool second = false;
        int cls2 = 0;
        double prob2 = 0;
    };
    struct Decision {
        bool rewrite = false;
        std::string gt;
        double mlProb = 0;
        bool rejected = false;
    };
    // The genotype rules: `genotype` is the first sample's GT text.
    static Decision decide(int ploidy, const std::string& genotype, const Prediction& p);
    // The most probable of four classes; ties go to the lower class.
    static int classOf(const double* probs);

    DNAModelApply(AlgoContext& ctx, int argc, char** argv);
    ~DNAModelApply() override;

    void init() override;
    void finish() override;
    void accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;

    const VCFHeader& header() const { return header_; }
    const Model& model() const { return model_; }
    const std::string& outputPath() const { return outputPath_; }
    VCFCache& reader() { return *reader_; }
    VCFWriter& writer() { return *writer_; }

private:
    void loadModel();
    void extendHeader();

    std::string vcfPath_;
    std::string outputPath_;
    std::string modelPath_;
    VCFHeader header_;
    std::unique_ptr<VCFCache> reader_;
    std::unique_ptr<VCFWriter> writer_;
    std::string commandLine_;
    Model model_;
};
