// DNAModelTrain then DNAModelApply through the driver: calls whose INFO LABEL follows a known
// rule of QUAL and MQ, with 5% of the labels flipped at random, train both tree models with
// one contig held out; on that contig ML_PROB (the probability of label 0) must separate the
// label-0 calls from the others (AUC by numpy). Two runs with the same inputs give the same
// model, bad hyper-parameters stop the run before the walk, and a failed training leaves no
// model file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "ModelKeys.h"
#include "algo/vcalgo/ModelFile.h"
#include "algo/vmodel/ModelDocument.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

// calls <ref.fa> <out.vcf>: SNPs and one-base deletions about every 97 bases of both
// contigs; label 0 when QUAL < 30 or MQ < 40, else 1 (0/1) or 2 (1/1), 5% flipped.
// auc <out.vcf.gz> <contig>: the AUC of ML_PROB for label 0 against the rest on the contig.
const char kScript[] = R"PY(
import sys
import numpy as np
import pysam

if sys.argv[1] == 'calls':
    fasta = pysam.FastaFile(sys.argv[2])
    rng = np.random.default_rng(5)
    out = open(sys.argv[3], 'w')
    out.write('##fileformat=VCFv4.2\n')
    for c in fasta.references:
        out.write('##contig=<ID=%s,length=%d>\n' % (c, fasta.get_reference_length(c)))
    out.write('##INFO=<ID=LABEL,Number=1,Type=Integer,Description="label">\n'
              '##INFO=<ID=MQ,Number=1,Type=Float,Description="mapping quality">\n'
              '##INFO=<ID=DP,Number=1,Type=Integer,Description="depth">\n'
              '##FORMAT=<ID=GT,Number=1,Type=String,Description="genotype">\n'
              '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n')
    for c in fasta.references:
        seq = fasta.fetch(c).upper()
        for pos in range(100, len(seq) - 100, 97):
            qual, mq, dp = rng.uniform(0, 100), rng.uniform(10, 60), rng.integers(5, 60)
            hom = rng.random() < 0.3
            label = 0 if qual < 30 or mq < 40 else (2 if hom else 1)
            if rng.random() < 0.05:
                label = (label + rng.integers(1, 3)) % 3
            if rng.random() < 0.2:
                ref, alt = seq[pos - 1:pos + 1], seq[pos - 1]
            else:
                ref = seq[pos - 1]
                alt = 'ACGT'[('ACGT'.index(ref) + 1) % 4] if ref in 'ACGT' else 'A'
            out.write('%s\t%d\t.\t%s\t%s\t%.1f\tPASS\tLABEL=%d;MQ=%.1f;DP=%d\tGT\t%s\n' %
                      (c, pos, ref, alt, qual, label, mq, dp, '1/1' if hom else '0/1'))
else:
    scores, truth = [], []
    for r in pysam.VariantFile(sys.argv[2]):
        if r.chrom == sys.argv[3]:
            scores.append(r.info['ML_PROB'])
            truth.append(r.info['LABEL'] == 0)
    s, t = np.array(scores), np.array(truth)
    pos, neg = s[t], s[~t]
    # Mann-Whitney form of the AUC, ties counted half.
    auc = ((pos[:, None] > neg[None, :]).sum() + 0.5 * (pos[:, None] == neg[None, :]).sum()) / (len(pos) * len(neg))
    print('%.4f %d %d' % (auc, len(pos), len(neg)))
)PY";

class TrainApplyTest : public testing::Test {
protected:
    void SetUp() override {
        hxtest::writeFile(dir_.file("script.py"), kScript);
        const std::string txt = dir_.file("calls.vcf");
        hxtest::CommandResult r = hxtest::run("/usr/bin/python3 " + shellQuote(dir_.file("script.py")) + " calls " +
                                              shellQuote(ref_) + " " + shellQuote(txt) + " && bgzip -c " +
                                              shellQuote(txt) + " > " + shellQuote(calls_) + " && tabix -p vcf " +
                                              shellQuote(calls_));
        ASSERT_EQ(r.status, 0) << r.err;
        saveModelDocument("test", base_, {{"model_ID", ""}, {"algo_name", "Gerlumen"}, {"algo_param", ""}});
        hxtest::writeFile(params_, R"({"SNP_features": ["QUAL", "MQ", "DP"], "INDEL_features": ["QUAL", "MQ", "DP"]})");
    }
    hxtest::CommandResult train(const std::string& hyper, const std::string& out, const std::string& extra = "") {
        hxtest::writeFile(dir_.file("hp.json"), hyper);
        return hxtest::run(shellQuote(hxtest::driverPath()) + " -t 1 -r " + shellQuote(ref_) +
                           " --algo DNAModelTrain -v " + shellQuote(calls_) + " -m " + shellQuote(base_) + " -p " +
                           shellQuote(params_) + " -h " + shellQuote(dir_.file("hp.json")) +
                           " --holdout chr20_55M " + extra + shellQuote(out));
    }
    bool exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    hxtest::TempDir dir_;
    ModelKeys keys_{dir_};
    const std::string ref_ = hxtest::dataPath("sim/ref.fa");
    const std::string calls_ = dir_.file("calls.vcf.gz"), base_ = dir_.file("base.model"), params_ = dir_.file("p.json");
};

TEST_F(TrainApplyTest, TrainedModelSeparatesHeldOutCalls) {
    const char hyper[] = R"({"num_trees": 300, "early_stopping_round": 20, "learning_rate": 0.1, "SNP": {"num_leaves": 8}})";
    const std::string model = dir_.file("m.model"), again = dir_.file("again.model");
    hxtest::CommandResult r = train(hyper, model);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists(model + ".SNP.train"));  // --out_mat 0 keeps no matrices
    r = train(hyper, again);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string header, content, header2, content2;
    ASSERT_TRUE(loadModelFile(model, header, content));
    ASSERT_TRUE(loadModelFile(again, header2, content2));
    EXPECT_EQ(content, content2) << "two runs with the same inputs";
    const nlohmann::json document = nlohmann::json::parse(content);
    EXPECT_NE(document.at("SNP_model").get<std::string>().find("Tree=0"), std::string::npos);
    EXPECT_NE(document.at("INDEL_model").get<std::string>().find("Tree=0"), std::string::npos);

    const std::string scored = dir_.file("scored.vcf.gz");
    r = hxtest::run(shellQuote(hxtest::driverPath()) + " -t 1 -r " + shellQuote(ref_) + " --algo DNAModelApply -m " +
                    shellQuote(model) + " -v " + shellQuote(calls_) + " " + shellQuote(scored));
    ASSERT_EQ(r.status, 0) << r.err;
    r = hxtest::run("/usr/bin/python3 " + shellQuote(dir_.file("script.py")) + " auc " + shellQuote(scored) +
                    " chr20_55M");
    ASSERT_EQ(r.status, 0) << r.err;
    const double auc = std::stod(r.out);
    EXPECT_GE(auc, 0.9) << r.out;
    RecordProperty("heldOutAuc", r.out);

    // --out_mat 2 keeps the matrices next to the model.
    r = train(hyper, dir_.file("kept.model"), "--out_mat 2 ");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(dir_.file("kept.model")));
    EXPECT_TRUE(exists(dir_.file("kept.model.INDEL.test.weight")));
}

TEST_F(TrainApplyTest, BadHyperParametersAndFailedTrainingLeaveNothing) {
    const std::string out = dir_.file("bad.model");
    // Every invalid value of the SNP map is reported, then the run stops before the walk.
    hxtest::CommandResult r = train(R"({"learning_rate": "0.1", "SNP": {"num_trees": 0}, "INDEL": {"bagging_fraction": 2}})", out);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("DNAModelTrain: Invalid learning_rate value \"0.1\"\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("DNAModelTrain: Invalid num_trees value 0\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("bagging_fraction"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("DNAModelTrain: Please double check the hyperparameters defined in json file"),
              std::string::npos);
    r = train(R"({"SNP": 3})", out);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Failed to parse hyper parameter file " + dir_.file("hp.json") +
                         ": the value of key \"SNP\" is not a JSON object"),
              std::string::npos)
        << r.err;
    // The INDEL training fails (a seed XGBoost refuses) after the SNP model was trained.
    r = train(R"({"num_trees": 5, "INDEL": {"seed": "x"}})", out, "--out_mat 2 ");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Model Training: Model Initialization."), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out));
    EXPECT_FALSE(exists(out + ".SNP.train"));
}

}  // namespace
