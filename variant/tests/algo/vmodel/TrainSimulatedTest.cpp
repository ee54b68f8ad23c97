// DNAModelTrain on real calls: bcftools calls the simulated 30x BAM, a truth comparison is
// built from bcftools isec against the truth set, and every matrix and weight file must equal
// the one a Python reference computes from the same files (labels by their definitions, sets
// by contig and position, features by the feature catalogue's reference). The files must not
// depend on the thread count or the shard size.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FeatureOracleScript.h"
#include "ModelKeys.h"
#include "TrainOracleScript.h"
#include "algo/vmodel/DNAModelData.h"
#include "algo/vmodel/ModelDocument.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

const char* const kSuffixes[] = {".SNP.train",   ".SNP.train.weight",   ".SNP.valid",   ".SNP.valid.weight",
                                 ".SNP.test",    ".SNP.test.weight",    ".INDEL.train", ".INDEL.train.weight",
                                 ".INDEL.valid", ".INDEL.valid.weight", ".INDEL.test",  ".INDEL.test.weight"};

size_t lineCount(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

TEST(TrainSimulatedTest, MatricesEqualTheReferenceComputation) {
    hxtest::TempDir dir;
    const ModelKeys keys(dir);
    const std::string ref = hxtest::dataPath("sim30/ref.fa");
    const std::string raw = dir.file("raw.vcf.gz"), calls = dir.file("calls.vcf.gz"), cmp = dir.file("cmp.vcf.gz");
    hxtest::CommandResult r = hxtest::run("bcftools mpileup -a AD -f " + shellQuote(ref) + " " +
                                          shellQuote(hxtest::dataPath("sim30/SIM001.bam")) +
                                          " -Ou 2>/dev/null | bcftools call -m -v -Oz -o " + shellQuote(raw));
    ASSERT_EQ(r.status, 0) << r.err;
    hxtest::writeFile(dir.file("comparison.py"), kComparisonScript);
    r = hxtest::run("/usr/bin/python3 " + shellQuote(dir.file("comparison.py")) + " " + shellQuote(ref) + " " +
                    shellQuote(raw) + " " + shellQuote(hxtest::dataPath("sim30/germline.truth.vcf.gz")) + " " +
                    shellQuote(calls) + " " + shellQuote(cmp));
    ASSERT_EQ(r.status, 0) << r.err;

    // Every column of each kind, in the order of the catalogue's reference.
    const std::string params = dir.file("p.json");
    hxtest::writeFile(params, nlohmann::json{{"SNP_features", DNAModelData::snpLayout().names},
                                             {"INDEL_features", DNAModelData::indelLayout().names}}
                                  .dump());
    const std::string base = dir.file("base.model");
    saveModelDocument("test", base, {{"model_ID", ""}, {"algo_name", "Gerlumen"}, {"algo_param", ""}});
    hxtest::writeFile(dir.file("features.py"), kFeatureOracleScript);
    hxtest::writeFile(dir.file("train.py"), kTrainOracleScript);
    r = hxtest::run("/usr/bin/python3 " + shellQuote(dir.file("train.py")) + " " + shellQuote(dir.file("features.py")) +
                    " " + shellQuote(calls) + " " + shellQuote(cmp) + " " + shellQuote(params) + " none " +
                    shellQuote(dir.file("expected")));
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string args = " --algo DNAModelTrain -v " + shellQuote(calls) + " -t " + shellQuote(cmp) + " -m " +
                             shellQuote(base) + " -p " + shellQuote(params) + " --out_mat 1 ";
    struct Run {
        const char* name;
        const char* options;
    } runs[] = {{"t8", "-t 8"}, {"t1", "-t 1"}, {"t3", "-t 3 --traverse_param 7000/1500"}};
    size_t snpRows = 0, indelRows = 0, labelled[4] = {};
    for (const Run& run : runs) {
        const std::string out = dir.file(run.name);
        r = hxtest::run(shellQuote(hxtest::driverPath()) + " -r " + shellQuote(ref) + " " + run.options +
                        " --temp_dir " + shellQuote(dir.path()) + args + shellQuote(out));
        ASSERT_EQ(r.status, 0) << r.err;
        for (int i = 0; i < 12; ++i) {
            const std::string got = hxtest::readFile(out + kSuffixes[i]);
            EXPECT_EQ(got, hxtest::readFile(dir.file("expected") + kSuffixes[i])) << run.name << kSuffixes[i];
            if (i % 2 == 0 && run.name == runs[0].name) {
                (i < 6 ? snpRows : indelRows) += lineCount(got);
                for (size_t p = 0; p < got.size(); p = got.find('\n', p) + 1) ++labelled[got[p] - '0'];
            }
        }
    }
    // The calls exercise every class but two-ALT hets and both kinds and sets.
    EXPECT_GT(snpRows, 50u);
    EXPECT_GT(indelRows, 5u);
    EXPECT_GT(labelled[0], 0u);
    EXPECT_GT(labelled[1], 0u);
    EXPECT_GT(labelled[2], 0u);
    EXPECT_GT(lineCount(hxtest::readFile(dir.file("t8.SNP.valid"))), 5u);
}

}  // namespace
