// End to end on real calls: bcftools calls the simulated 30x BAM, XGBoost trains SNP and
// INDEL models on the first half of the contig labelled by the truth set, and DNAModelApply
// scores every call with the converted models. XGBoost's own probabilities are the oracle of
// ML_PROB; bcftools reads the output, whose records equal the input apart from ML_PROB,
// FILTER and GT.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "ModelKeys.h"
#include "algo/vmodel/ModelDocument.h"
#include "algo/vmodel/XgboostModelText.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

// Labels truth genotypes as class 1 for 0/1, 2 for 1/1 and 3 for 1/2. Any other genotype, or a
// position not in the truth set, is class 0. The features are QUAL, DP and MQ. A missing INFO
// value becomes -999 and a missing QUAL becomes NaN. Values are clipped to the float32 range while
// NaN is kept. It trains on positions up to 50000, then writes each booster as UBJSON and the
// class-0 probability of every call as "pos ref alts prob".
const char kTrainScript[] = R"PY(
import sys
import numpy as np
import pysam
import xgboost as xgb

calls, truth, out = sys.argv[1:4]
CLASS = {(0, 1): 1, (1, 1): 2, (1, 2): 3}
labels = {}
for r in pysam.VariantFile(truth):
    gt = tuple(sorted(a for a in r.samples[0]['GT'] if a is not None))
    labels[r.pos] = CLASS.get(gt, 0)

def value(r, key):
    v = r.info.get(key)
    return -999.0 if v is None else float(v)

rows = {True: [], False: []}
for r in pysam.VariantFile(calls):
    snp = len(r.ref) == 1 and all(len(a) == 1 for a in r.alts)
    q = float('nan') if r.qual is None else r.qual
    rows[snp].append((r.pos, r.ref, ','.join(r.alts), [q, value(r, 'DP'), value(r, 'MQ')]))

clamp = float(np.finfo(np.float32).max)
with open(out + '/expected.txt', 'w') as expected:
    for snp, name in ((True, 'snp'), (False, 'indel')):
        X = np.array([x for _, _, _, x in rows[snp]])
        X = np.where(np.isnan(X), X, np.clip(X, -clamp, clamp))
        y = np.array([labels.get(p, 0) for p, _, _, _ in rows[snp]])
        train = np.array([p <= 50000 for p, _, _, _ in rows[snp]])
        b = xgb.train({'objective': 'multi:softprob', 'num_class': 4, 'max_depth': 3, 'eta': 0.5,
                       'min_child_weight': 0, 'seed': 1, 'nthread': 1},
                      xgb.DMatrix(X[train], label=y[train]), 40)
        open(out + '/' + name + '.ubj', 'wb').write(b.save_raw('ubj'))
        P = b.predict(xgb.DMatrix(X))
        for (p, ref, alts, _), probs in zip(rows[snp], P):
            expected.write('%d %s %s %.6f\n' % (p, ref, alts, probs[0]))
)PY";

// SNPs are calls where REF and every ALT are one base long. Everything else goes to the INDEL
// model, matching the script's split.
TEST(DNAModelApplyCallsTest, ScoresBcftoolsCallsLikeXgboost) {
    hxtest::TempDir dir;
    const ModelKeys keys(dir);

    const std::string ref = hxtest::dataPath("sim30/ref.fa");
    const std::string calls = dir.file("calls.vcf.gz");
    // `-v` keeps only variant sites. The output is bgzipped and tabix-indexed so the driver can
    // read it by region.
    hxtest::CommandResult r = hxtest::run(
        "bcftools mpileup -f " + shellQuote(ref) + " " + shellQuote(hxtest::dataPath("sim30/SIM001.bam")) +
        " -Ou 2>/dev/null | bcftools call -m -v -Oz -o " + shellQuote(calls) + " && tabix -p vcf " +
        shellQuote(calls));
    ASSERT_EQ(r.status, 0) << r.err;
    hxtest::writeFile(dir.file("train.py"), kTrainScript);
    r = hxtest::run("/usr/bin/python3 " + shellQuote(dir.file("train.py")) + " " + shellQuote(calls) + " " +
                    shellQuote(hxtest::dataPath("sim30/germline.truth.vcf.gz")) + " " + shellQuote(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;

    // Same order as the columns the script builds: QUAL, DP, MQ. The same list goes to the
    // converter and to both feature lists of the document, so split index k means features[k].
    const std::vector<std::string> features = {"QUAL", "DP", "MQ"};
    nlohmann::json doc = {{"model_ID", ""}, {"algo_name", "Gerlumen"}, {"algo_param", ""},
                          {"SNP_features", features}, {"INDEL_features", features}};
    for (const char* kind : {"snp", "indel"}) {
        const nlohmann::json booster =
            nlohmann::json::from_ubjson(hxtest::readFile(dir.file(std::string(kind) + ".ubj")));
        // Converts each saved booster into model text for the document's SNP_model or INDEL_model
        // key.
        doc[std::string(kind) == "snp" ? "SNP_model" : "INDEL_model"] = xgboostModelText(booster, features);
    }
    saveModelDocument("test", dir.file("m.model"), doc);

    const std::string out = dir.file("out.vcf.gz");
    // Runs DNAModelApply with 4 threads on the same calls the script scored.
    r = hxtest::run(shellQuote(hxtest::driverPath()) + " -t 4 -r " + shellQuote(ref) +
                    " --algo DNAModelApply -m " + shellQuote(dir.file("m.model")) + " -v " + shellQuote(calls) +
                    " " + shellQuote(out));
    ASSERT_EQ(r.status, 0) << r.err;

    // ML_PROB against XGBoost's probability of class 0, on every record.
    r = hxtest::run("bcftools query -f '%POS %REF %ALT %INFO/ML_PROB\\n' " + shellQuote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, double> expected;
    std::istringstream want(hxtest::readFile(dir.file("expected.txt")));
    // Keys are "pos ref alts". The fourth field of each expected.txt line is read straight into
    // that key's value.
    for (std::string pos, refAllele, alts; want >> pos >> refAllele >> alts;) want >> expected[pos + " " + refAllele + " " + alts];
    std::istringstream got(r.out);
    size_t records = 0;
    for (std::string pos, refAllele, alts, prob; got >> pos >> refAllele >> alts >> prob; ++records) {
        const std::string id = pos + " " + refAllele + " " + alts;
        ASSERT_EQ(expected.count(id), 1u) << id;
        // ML_PROB is written with two decimals, as DNAModelApplyTest checks, so rounding alone can
        // move it by up to 0.005. The 1e-9 absorbs the parse.
        EXPECT_NEAR(std::stod(prob), expected[id], 0.005 + 1e-9) << id;
    }
    // Every scored call is expected and every expected call is scored. Requiring more than 50
    // keeps the comparison from passing on a near-empty file.
    EXPECT_EQ(records, expected.size());
    EXPECT_GT(records, 50u);

    // Everything else is the input's.
    const std::string strip = " | bcftools annotate -x INFO/ML_PROB,FILTER,FORMAT/GT 2>/dev/null | grep -v '^##'";
    const hxtest::CommandResult before = hxtest::run("bcftools view " + shellQuote(calls) + strip);
    const hxtest::CommandResult after = hxtest::run("bcftools view " + shellQuote(out) + strip);
    EXPECT_EQ(after.out, before.out);
}

}  // namespace
