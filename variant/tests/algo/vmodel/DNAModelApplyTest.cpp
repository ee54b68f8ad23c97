// DNAModelApply through the driver: models whose trees cut one feature into buckets of chosen
// class probabilities, applied to small VCFs whose outputs bcftools reads back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "ModelKeys.h"
#include "algo/vmodel/DNAModelApply.h"
#include "algo/vmodel/ModelDocument.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;
using nlohmann::json;

struct Bucket {
    // Feature values up to `upTo` fall in this bucket. The four entries are the class
    // probabilities and sum to 1.
    double upTo;  // ignored for the last bucket
    double probs[4];
};

// Class c's tree sends feature 0 to the first bucket it does not exceed, whose leaf is
// log(p[c]): the softmax gives each bucket's probabilities back.
std::string bucketModel(const std::vector<Bucket>& buckets) {
    // A one-feature, four-class header. The text holds one tree per class.
    std::string text =
        "tree\nversion=v3\nnum_class=4\nnum_tree_per_iteration=4\nlabel_index=0\n"
        "max_feature_idx=0\nobjective=multiclass num_class:4\nfeature_names=x\n\n";
    const int n = int(buckets.size());
    char number[64];
    for (int c = 0; c < 4; ++c) {
        std::string feature, threshold, decision, left, right, leaves;
        // Builds a chain of n - 1 splits on feature 0. Split b sends values ≤ buckets[b].upTo left
        // to leaf b (written ~b, i.e. -(b+1)), and everything else right to split b + 1; the last
        // split sends it to leaf n - 1. For example, n = 3 gives left_child "-1 -2" and
        // right_child "1 -3".
        for (int b = 0; b + 1 < n; ++b) {
            const std::string sep = b ? " " : "";
            // `%.17g` prints enough digits that the threshold reads back as the same double.
            snprintf(number, sizeof number, "%.17g", buckets[size_t(b)].upTo);
            feature += sep + "0";
            threshold += sep + number;
            decision += sep + "2";
            left += sep + std::to_string(~b);
            right += sep + std::to_string(b + 2 < n ? b + 1 : ~(n - 1));
        }
        for (int b = 0; b < n; ++b) {
            // Each leaf is the log of its bucket's probability for class c. The tie bucket
            // therefore gives log 0.25 in all four trees.
            snprintf(number, sizeof number, "%.17g", std::log(buckets[size_t(b)].probs[c]));
            leaves += (b ? " " : "") + std::string(number);
        }
        text += "Tree=" + std::to_string(c) + "\nnum_leaves=" + std::to_string(n) +
                "\nnum_cat=0\nsplit_feature=" + feature + "\nthreshold=" + threshold +
                "\ndecision_type=" + decision + "\nleft_child=" + left + "\nright_child=" + right +
                "\nleaf_value=" + leaves + "\nshrinkage=1\n\n";
    }
    return text + "end of trees\n";
}

// SNPs by QUAL: a tie, class 0, 1, 2 and 3.
const std::vector<Bucket> kSnpBuckets = {{5, {0.25, 0.25, 0.25, 0.25}},
                                         {15, {0.7, 0.1, 0.1, 0.1}},
                                         {25, {0.2, 0.6, 0.1, 0.1}},
                                         {35, {0.1, 0.2, 0.6, 0.1}},
                                         {0, {0.05, 0.15, 0.2, 0.6}}};
// Indels by QUAL: class 0 up to 50, class 1 above.
const std::vector<Bucket> kIndelBuckets = {{50, {0.9, 0.05, 0.03, 0.02}}, {0, {0.3, 0.5, 0.1, 0.1}}};
// Two-ALT indels by AD_1_r = (AD[1] + 1) / (AD[0] + 1), once per ALT allele.
const std::vector<Bucket> kAlleleBuckets = {{0.2, {0.7, 0.1, 0.1, 0.1}},
                                            {1, {0.3, 0.5, 0.1, 0.1}},
                                            {0, {0.1, 0.2, 0.6, 0.1}}};

// Declares every INFO and FORMAT key the records use. RPA allows any count so it can hold one
// value per repeat allele.
const char kHeader[] =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chr20_30M,length=300000>\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"depth\">\n"
    "##INFO=<ID=RU,Number=1,Type=String,Description=\"repeat unit\">\n"
    "##INFO=<ID=RPA,Number=.,Type=Integer,Description=\"repeats\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"genotype\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"allele depths\">\n";

class DNAModelApplyTest : public testing::Test {
protected:
    // Both feature lists are only QUAL, so split feature 0 reads the record's QUAL. algo_name
    // matches the name in the model-ID error message below.
    static json document(const std::string& snp, const std::string& indel) {
        return {{"model_ID", ""},       {"algo_name", "Gerlumen"},
                {"algo_param", "--x"},  {"SNP_model", snp},
                {"INDEL_model", indel}, {"SNP_features", {"QUAL"}},
                {"INDEL_features", {"QUAL"}}};
    }
    // Saves the document at `name` in the temporary directory and returns that path for `-m`.
    std::string sealModel(const std::string& name, const json& doc) {
        const std::string path = dir_.file(name);
        saveModelDocument("test", path, doc);
        return path;
    }
    std::string defaultModel() {
        return sealModel("m.model", document(bucketModel(kSnpBuckets), bucketModel(kIndelBuckets)));
    }
    // A bgzipped, indexed VCF of the header, extra header lines and sample S1's records.
    std::string writeVcf(const std::string& name, const std::string& records,
                         const std::string& extraHeader = "") {
        const std::string path = dir_.file(name);
        hxtest::writeFile(path + ".txt", kHeader + extraHeader +
                                             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n" +
                                             records);
        const hxtest::CommandResult r =
            hxtest::run("bgzip -c " + shellQuote(path + ".txt") + " > " + shellQuote(path) +
                        " && tabix -p vcf " + shellQuote(path));
        EXPECT_EQ(r.status, 0) << r.err;
        return path;
    }
    // `driverOptions` goes before `--algo`, where thread and traversal options are given.
    hxtest::CommandResult apply(const std::string& model, const std::string& vcf,
                                const std::string& output, const std::string& driverOptions = "") {
        return hxtest::run(shellQuote(hxtest::driverPath()) + " -r " +
                           shellQuote(hxtest::dataPath("sim/ref.fa")) + " " + driverOptions +
                           " --algo DNAModelApply -m " + shellQuote(model) + " -v " + shellQuote(vcf) +
                           " " + shellQuote(output));
    }
    // "POS REF ALT FILTER ML_PROB GT" per record, read by bcftools.
    std::string query(const std::string& path) {
        const hxtest::CommandResult r = hxtest::run(
            "bcftools query -f '%POS %REF %ALT %FILTER %INFO/ML_PROB [%GT]\\n' " + shellQuote(path));
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    bool exists(const std::string& path) const { return access(path.c_str(), F_OK) == 0; }

    hxtest::TempDir dir_;
    // Declared after `dir_`, so the directory exists when `keys_` is built, since members are
    // built in declaration order.
    ModelKeys keys_{dir_};
};

// Every record has FILTER PASS and format GT:AD. `sample` supplies the GT and AD values.
std::string record(int pos, const char* ref, const char* alt, int qual, const char* info,
                   const char* sample) {
    char line[512];
    snprintf(line, sizeof line, "chr20_30M\t%d\t.\t%s\t%s\t%d\tPASS\t%s\tGT:AD\t%s\n", pos, ref, alt,
             qual, info, sample);
    return line;
}

// ML_PROB is always the class-0 probability of the bucket. QUAL 20 gives class 1, which turns 1/1
// into 0/1. QUAL 30 gives class 2, which turns 0/1 into 1/1. Class 0 leaves GT alone but adds
// MLrejected. The indel at 701 has QUAL 30 ≤ 50, so the INDEL model gives it class 0 at 0.9.
TEST_F(DNAModelApplyTest, GenotypesAndFiltersFollowThePredictedClass) {
    const std::string vcf = writeVcf(
        "in.vcf.gz",
        record(101, "A", "G", 3, "DP=20", "0/1:10,10") +   // tie: class 0 at 0.25
            record(201, "C", "T", 10, "DP=20", "0/1:10,10") +  // class 0
            record(301, "G", "A", 20, "DP=20", "1/1:0,20") +   // class 1
            record(401, "T", "C", 30, "DP=20", "0/1:10,10") +  // class 2
            record(501, "A", "C", 40, "DP=20", "0/1:10,10") +  // class 3: GT stays
            record(601, "A", "C,T", 30, "DP=20", "1/2:0,10,10") +  // a single prediction keeps 1/2
            // An SNP and an indel at one position, each scored by its own model.
            record(701, "G", "T", 30, "DP=20", "0/1:10,10") +
            record(701, "GA", "G", 30, "DP=20", "0/1:10,10"));
    const std::string out = dir_.file("out.vcf.gz");
    const hxtest::CommandResult r = apply(defaultModel(), vcf, out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(query(out),
              "101 A G PASS;MLrejected 0.25 0/1\n"
              "201 C T PASS;MLrejected 0.7 0/1\n"
              "301 G A PASS 0.2 0/1\n"
              "401 T C PASS 0.1 1/1\n"
              "501 A C PASS 0.05 0/1\n"
              "601 A C,T PASS 0.1 1/2\n"
              "701 G T PASS 0.1 1/1\n"
              "701 GA G PASS;MLrejected 0.9 0/1\n");
    // Lines starting "##Halvorix" are left out of the text searched below.
    const hxtest::CommandResult text = hxtest::run("bgzip -dc " + shellQuote(out) + " | grep -v '^##Halvorix'");
    EXPECT_NE(text.out.find("##FILTER=<ID=MLrejected,Description=\"Rejected by machine learning model\">"),
              std::string::npos);
    EXPECT_NE(text.out.find("##INFO=<ID=ML_PROB,Number=1,Type=Float,Description=\"Machine learning reject "
                            "probability\">"),
              std::string::npos);
    // 0.25 prints with two decimals.
    EXPECT_NE(text.out.find("ML_PROB=0.25"), std::string::npos);  // two decimals
}

TEST_F(DNAModelApplyTest, HaploidAndTwoAltGenotypes) {
    const std::string haploid = writeVcf(
        "h.vcf.gz", record(101, "A", "G", 30, "DP=20", "1:0,20") + record(201, "A", "G", 10, "DP=20", "1:0,20"));
    ASSERT_EQ(apply(defaultModel(), haploid, dir_.file("h.out.vcf.gz")).status, 0);
    EXPECT_EQ(query(dir_.file("h.out.vcf.gz")), "101 A G PASS 0.1 2\n201 A G PASS;MLrejected 0.7 1\n");

    json doc = document(bucketModel(kSnpBuckets), bucketModel(kAlleleBuckets));
    // Only feature 0, AD_1_r, is split on. RPA_0 is in the list but no tree reads it.
    doc["INDEL_features"] = {"AD_1_r", "RPA_0"};
    const std::string model = sealModel("rpa.model", doc);
    const char* info = "DP=45;RU=A;RPA=3,4,5";
    // For 101 (AD 10,5,30), ALT 1 gives 6/11 ≈ 0.55, class 1 at 0.3, and ALT 2 gives 31/11 ≈ 2.8,
    // class 2 at 0.1. For 201 (AD 40,1,2), the ratios 2/41 and 3/41 are both ≤ 0.2, so both ALTs
    // are class 0 at 0.7. Record 401 swaps the two depths of 101.
    const std::string twoAlt = writeVcf(
        "t.vcf.gz", record(101, "CA", "C,CAA", 30, info, "1/2:10,5,30") +   // classes 1 (0.3), 2 (0.1)
                        record(201, "CA", "C,CAA", 30, info, "1/2:40,1,2") +  // both class 0
                        record(301, "CA", "C,CAA", 30, info, "0/1:10,5,30") + // scored twice, not 1/2
                        record(401, "CA", "C,CAA", 30, info, "1/2:10,30,5"));  // 2 (0.1), 1 (0.3)
    ASSERT_EQ(apply(model, twoAlt, dir_.file("t.out.vcf.gz")).status, 0);
    EXPECT_EQ(query(dir_.file("t.out.vcf.gz")),
              "101 CA C,CAA PASS 0.1 2/2\n"
              "201 CA C,CAA PASS;MLrejected 1 1/2\n"
              "301 CA C,CAA PASS 0 0/1\n"
              "401 CA C,CAA PASS 0.1 1/1\n");
}

// Calls the static decision directly for each case. When `rewrite` is false the returned GT is not
// compared.
TEST_F(DNAModelApplyTest, DecisionTable) {
    using P = DNAModelApply::Prediction;
    struct Case {
        int ploidy;
        const char* gt;
        P p;
        bool rewrite;
        const char* newGt;
        double prob;
        bool rejected;
    } cases[] = {
        {2, "0/1", P{}, false, "", 0, false},
        {1, "1", P{true, 3, 0.2}, true, "3", 0.2, false},
        {1, "1", P{true, 0, 0.6}, false, "", 0.6, true},
        {2, "1/2", P{true, 0, 0.6}, false, "", 0.6, true},
        {2, "1/2", P{true, 2, 0.1}, false, "", 0.1, false},
        {2, "0/1", P{true, 2, 0.1}, true, "1/1", 0.1, false},
        {2, "1/1", P{true, 1, 0.1}, true, "0/1", 0.1, false},
        {2, "0/1", P{true, 3, 0.1}, false, "", 0.1, false},
        {2, "", P{true, 0, 0.8}, false, "", 0.8, true},
        {2, "0/1", P{true, 1, 0.3, true, 2, 0.1}, false, "", 0, false},
        {2, "1/2", P{true, 3, 0.2, true, 3, 0.2}, true, "1/2", 0.2, false},
        {2, "1/2", P{true, 1, 0.2, true, 2, 0.2}, true, "0/1", 0.2, false},  // q <= q2: first
        {2, "1/2", P{true, 0, 0.6, true, 1, 0.4}, true, "0/2", 0.4, false},
        {2, "1/2", P{true, 2, 0.4, true, 0, 0.1}, true, "1/1", 0.4, false},
        {2, "1/2", P{true, 0, 0.6, true, 0, 0.7}, false, "", 1, true},
    };
    for (const Case& c : cases) {
        const DNAModelApply::Decision d = DNAModelApply::decide(c.ploidy, c.gt, c.p);
        const std::string label = std::string(c.gt) + " class " + std::to_string(c.p.cls);
        EXPECT_EQ(d.rewrite, c.rewrite) << label;
        if (c.rewrite) {
            EXPECT_EQ(d.gt, c.newGt) << label;
        }
        EXPECT_DOUBLE_EQ(d.mlProb, c.prob) << label;
        EXPECT_EQ(d.rejected, c.rejected) << label;
    }
    // Ties go to the lowest class. {0.25 × 4} gives 0, and {0.1, 0.3, 0.3, 0.3} gives 1, not 2 or
    // 3.
    const double tie[4] = {0.25, 0.25, 0.25, 0.25}, late[4] = {0.1, 0.3, 0.3, 0.3};
    EXPECT_EQ(DNAModelApply::classOf(tie), 0);
    EXPECT_EQ(DNAModelApply::classOf(late), 1);
}

// The SNP model reads only NB_1000, so the varying QUAL of the filler records affects none of the
// SNP classes.
TEST_F(DNAModelApplyTest, OutputDoesNotDependOnThreadsOrShards) {
    // Neighbour counts within 1000 bp: 1, 2, 1, 0 from the first records on; the model gives
    // class 1 to one neighbour and class 2 to two.
    json doc = document(bucketModel({{0.5, {0.7, 0.1, 0.1, 0.1}},
                                     {1.5, {0.2, 0.6, 0.1, 0.1}},
                                     {0, {0.1, 0.2, 0.6, 0.1}}}),
                        bucketModel(kIndelBuckets));
    // With the buckets above, 0 neighbours gives class 0, 1 neighbour class 1 and 2 neighbours
    // class 2. So 10 goes from 1/1 to 0/1 at 0.20, 900 stays 1/1 at 0.10, and 5000 is rejected at
    // 0.70.
    doc["SNP_features"] = {"NB_1000"};
    const std::string model = sealModel("nb.model", doc);
    std::string records = record(10, "A", "G", 30, "DP=20", "1/1:0,20") +
                          record(900, "A", "G", 30, "DP=20", "1/1:0,20") +
                          record(1800, "A", "G", 30, "DP=20", "1/1:0,20") +
                          record(5000, "A", "G", 30, "DP=20", "1/1:0,20");
    // Filler records every 397 bp from 20000 to 60000, so the runs below have many records to
    // split across threads and traversal settings.
    for (int pos = 20000; pos < 60000; pos += 397)
        records += record(pos, "A", "G", 5 + pos % 40, "DP=20", "0/1:10,10");
    const std::string vcf = writeVcf("in.vcf.gz", records);
    std::string first;
    // One and several threads, and two traversal settings. Every run must give output identical to
    // the first.
    for (const char* options : {"-t 1", "-t 8", "-t 3 --traverse_param 2000/500", "-t 2 --traverse_param 777/100"}) {
        const std::string out = dir_.file("out.vcf.gz");
        const hxtest::CommandResult r = apply(model, vcf, out, options);
        ASSERT_EQ(r.status, 0) << options << r.err;
        // The command-line header lines are dropped, so only the records and the rest of the
        // header are compared.
        const std::string got = hxtest::run("bgzip -dc " + shellQuote(out) + " | grep -v '^##HalvorixCommandLine'").out;
        // Only the first run is checked against the traced values. Later runs are compared against
        // it.
        if (first.empty()) {
            first = got;
            EXPECT_NE(got.find("\t10\t.\tA\tG\t30\tPASS\tDP=20;ML_PROB=0.20\tGT:AD\t0/1:0,20"), std::string::npos);
            EXPECT_NE(got.find("\t900\t.\tA\tG\t30\tPASS\tDP=20;ML_PROB=0.10\tGT:AD\t1/1:0,20"), std::string::npos);
            EXPECT_NE(got.find("\t5000\t.\tA\tG\t30\tPASS;MLrejected\tDP=20;ML_PROB=0.70"), std::string::npos);
        }
        EXPECT_EQ(got, first) << options;
    }
}

// Status 1 marks argument errors and 255 marks errors found while running. In every case neither
// the output nor its index may be left behind.
TEST_F(DNAModelApplyTest, BadInputMessagesAndStatus) {
    const std::string snp = bucketModel(kSnpBuckets), indel = bucketModel(kIndelBuckets);
    const std::string model = defaultModel();
    const std::string good = writeVcf("good.vcf.gz", record(101, "A", "G", 30, "DP=20", "0/1:10,10"));
    const std::string withId =
        writeVcf("id.vcf.gz", record(101, "A", "G", 30, "DP=20", "0/1:10,10"), "##HalvorixModelID=m1\n");
    json idDoc = document(snp, indel);
    idDoc["model_ID"] = "m1";
    json otherId = idDoc;
    otherId["model_ID"] = "m2";
    json unknownFeature = document(snp, indel);
    unknownFeature["SNP_features"] = {"QUAL", "NOPE"};
    json wrongType = document(snp, indel);
    wrongType["SNP_features"] = "QUAL";
    json threeClasses = document(snp, indel);
    std::string three = snp;
    // Keeps the header consistent with three classes and cuts the text from "Tree=3" to the end,
    // leaving three trees.
    three.replace(three.find("num_class=4"), 11, "num_class=3");
    three.replace(three.find("num_tree_per_iteration=4"), 24, "num_tree_per_iteration=3");
    three.replace(three.find("num_class:4"), 11, "num_class:3");
    three.replace(three.find("Tree=3"), std::string::npos, "end of trees\n");
    threeClasses["SNP_model"] = three;
    json beyondList = document(snp, indel);
    std::string second = snp;
    // Moves every split to feature 1 and raises max_feature_idx to match, while SNP_features still
    // names only QUAL.
    for (size_t at; (at = second.find("split_feature=0")) != std::string::npos;) second.replace(at, 15, "split_feature=1");
    second.replace(second.find("max_feature_idx=0"), 17, "max_feature_idx=1");
    beyondList["SNP_model"] = second;
    json broken = document("tree\nnot a model\n", indel);
    json missingKey = document(snp, indel);
    missingKey.erase("algo_param");
    // A record with AD but no GT field.
    const std::string missingGt = writeVcf("nogt.vcf.gz", "chr20_30M\t101\t.\tA\tG\t30\tPASS\tDP=20\tAD\t10,10\n");
    const std::string triploid = writeVcf("tri.vcf.gz", record(101, "A", "G", 30, "DP=20", "0/1/1:10,10"));
    // Diploid at 101, then haploid at 80001.
    const std::string mixed = writeVcf("mixed.vcf.gz", record(101, "A", "G", 30, "DP=20", "0/1:10,10") +
                                                         record(80001, "A", "G", 30, "DP=20", "1:0,10"));
    const std::string base = shellQuote(hxtest::driverPath()) + " -r " + shellQuote(hxtest::dataPath("sim/ref.fa"));
    const std::string out = dir_.file("bad.vcf.gz");
    struct Case {
        std::string command;
        int status;
        std::string message;
    } cases[] = {
        {base + " --algo DNAModelApply -m " + model + " -v " + good + " --bogus x " + out, 1, "DNAModelApply: unkown option"},
        {base + " --algo DNAModelApply -m " + model + " -v " + good, 1, "DNAModelApply: missing output file"},
        {base + " --algo DNAModelApply -m " + model + " -v " + good + " " + out + " extra", 1,
         "DNAModelApply: extra argument after output"},
        {base + " --algo DNAModelApply -m " + dir_.file("none") + " -v " + good + " " + out, 1,
         "DNAModelApply: Cannot access the model file"},
        {base + " --algo DNAModelApply -v " + good + " " + out, 1, "DNAModelApply: no model file is provided"},
        {base + " --algo DNAModelApply -m " + model + " " + out, 1, "DNAModelApply: no vcf file for analysis"},
        {shellQuote(hxtest::driverPath()) + " --algo DNAModelApply -m " + model + " -v " + good + " " + out, 1,
         "DNAModelApply: Missing reference"},
        {base + " --shard chr20_30M:1-100000 --algo DNAModelApply -m " + model + " -v " + good + " " + out, 255,
         "Algo DNAModelApply does not support sharded traversal mode"},
        {base + " --algo DNAModelApply -m " + model + " -v " + missingGt + " " + out, 255,
         "DNAModelApply: missing GT annotation"},
        {base + " --algo DNAModelApply -m " + model + " -v " + triploid + " " + out, 255,
         "DNAModelApply: unsupported ploidy 3"},
        {base + " --algo DNAModelApply -m " + model + " -v " + mixed + " " + out, 255,
         "DNAModelApply: Inconsistent ploidy at chr20_30M:80001"},
        {base + " --algo DNAModelApply -m " + sealModel("id.model", idDoc) + " -v " + good + " " + out, 255,
         "DNAModelApply: The Gerlumen output VCF does not contain a model ID."},
        {base + " --algo DNAModelApply -m " + sealModel("id2.model", otherId) + " -v " + withId + " " + out, 255,
         "DNAModelApply: The Model ID does not match. Please check your VCF input."},
        {base + " --algo DNAModelApply -m " + sealModel("unknown.model", unknownFeature) + " -v " + good + " " + out,
         255, "DNAModel: model file does not match the software version."},
        {base + " --algo DNAModelApply -m " + sealModel("type.model", wrongType) + " -v " + good + " " + out, 255,
         "type.model is invalid: \"SNP_features\" must be an array of strings"},
        {base + " --algo DNAModelApply -m " + sealModel("three.model", threeClasses) + " -v " + good + " " + out,
         255, "three.model, SNP_model: the trees give 3 classes, 4 expected"},
        {base + " --algo DNAModelApply -m " + sealModel("beyond.model", beyondList) + " -v " + good + " " + out,
         255, "beyond.model, SNP_model: a split reads feature 1, beyond the 1 features of SNP_features"},
        {base + " --algo DNAModelApply -m " + sealModel("broken.model", broken) + " -v " + good + " " + out, 255,
         "broken.model, SNP_model: invalid tree model"},
        {base + " --algo DNAModelApply -m " + sealModel("key.model", missingKey) + " -v " + good + " " + out, 255,
         "key.model is invalid, some required parameters are missing"},
        {base + " --algo DNAModelApply -m " + good + " -v " + good + " " + out, 255,
         "DNAModelApply: Failed to load model file"},
    };
    for (const Case& c : cases) {
        const hxtest::CommandResult r = hxtest::run(c.command);
        EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.command << "\n" << r.err;
        EXPECT_FALSE(exists(out)) << c.command;
        EXPECT_FALSE(exists(out + ".tbi")) << c.command;
    }
    // A model ID that matches, and an empty one that matches any VCF.
    EXPECT_EQ(apply(sealModel("id3.model", idDoc), withId, out).status, 0);
    EXPECT_EQ(apply(model, withId, out).status, 0);
}

// Whether the feature lists are missing or empty, the SNP at 101 (QUAL 30) gets class 2, so 0/1
// becomes 1/1 at 0.1. The indel at 201 (QUAL 60 > 50) gets class 1 and keeps 0/1 at 0.3.
TEST_F(DNAModelApplyTest, FeatureListsDefaultEmptyAndEmptyVcf) {
    // Feature 0 is QUAL in the default lists and first in every row's own list.
    json defaults = document(bucketModel(kSnpBuckets), bucketModel(kIndelBuckets));
    defaults.erase("SNP_features");
    defaults.erase("INDEL_features");
    json empty = defaults;
    empty["SNP_features"] = json::array();
    empty["INDEL_features"] = json::array();
    const std::string vcf = writeVcf("in.vcf.gz", record(101, "A", "G", 30, "DP=20", "0/1:10,10") +
                                                      record(201, "AT", "A", 60, "DP=20", "0/1:10,10"));
    for (const json& doc : {defaults, empty}) {
        const std::string out = dir_.file("out.vcf.gz");
        ASSERT_EQ(apply(sealModel("f.model", doc), vcf, out).status, 0);
        EXPECT_EQ(query(out), "101 A G PASS 0.1 1/1\n201 AT A PASS 0.3 0/1\n");
    }
    // A VCF with a header but no records still produces an output with the ML_PROB and
    // command-line header lines and no records.
    const std::string none = writeVcf("empty.vcf.gz", "");
    const std::string out = dir_.file("empty.out.vcf.gz");
    ASSERT_EQ(apply(defaultModel(), none, out).status, 0);
    EXPECT_EQ(query(out), "");
    const hxtest::CommandResult header = hxtest::run("bcftools view -h " + shellQuote(out));
    EXPECT_NE(header.out.find("##INFO=<ID=ML_PROB"), std::string::npos);
    EXPECT_NE(header.out.find("##HalvorixCommandLine.DNAModelApply=<ID=DNAModelApply"), std::string::npos);
}

}  // namespace
