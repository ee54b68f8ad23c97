// DNAModelTrain through the driver on small call sets: rows, labels, sets and weights of the
// twelve matrix files, the option and input checks, failed runs and model packaging.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ModelKeys.h"
#include "algo/vcalgo/ModelFile.h"
#include "algo/vmodel/ModelDocument.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;
using nlohmann::json;

// Suffixes of the twelve matrix files in the order matrices() reads them: SNP before INDEL, and
// train, valid and test each followed by its weight file. So in an expected vector index 0 is
// SNP.train, 8 is INDEL.valid and 11 is INDEL.test.weight. Each entry fits in 24 chars with its
// terminator.
const char kSuffixes[][24] = {".SNP.train",   ".SNP.train.weight",   ".SNP.valid",   ".SNP.valid.weight",
                              ".SNP.test",    ".SNP.test.weight",    ".INDEL.train", ".INDEL.train.weight",
                              ".INDEL.valid", ".INDEL.valid.weight", ".INDEL.test",  ".INDEL.test.weight"};

// Shared header of every call set, ending before the column line that writeVcf adds. Its two
// contigs are the ones the records use, and it declares LABEL, MQ, RU, RPA, GT and AD, the fields
// the tests fill.
const char kCallHeader[] =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chr20_30M,length=300000>\n"
    "##contig=<ID=chr20_55M,length=200000>\n"
    "##INFO=<ID=LABEL,Number=1,Type=Integer,Description=\"label\">\n"
    "##INFO=<ID=MQ,Number=1,Type=Float,Description=\"mapping quality\">\n"
    "##INFO=<ID=RU,Number=1,Type=String,Description=\"repeat unit\">\n"
    "##INFO=<ID=RPA,Number=.,Type=Integer,Description=\"repeats\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"genotype\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"allele depths\">\n";

// One single-sample record: pos is the 1-based VCF position, ID is '.', FILTER is PASS and FORMAT
// is always GT:AD, so sample must give both fields, as in "0/1:5,5".
std::string call(const char* chrom, int pos, const char* ref, const char* alt, int qual, const char* info,
                 const char* sample) {
    return std::string(chrom) + "\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t" +
           std::to_string(qual) + "\tPASS\t" + info + "\tGT:AD\t" + sample + "\n";
}

// One record for the two-sample comparison VCF, always on chr20_30M with QUAL '.'. The first
// sample gets gt; the second gets a missing GT with decision as BD. For example, truth(101, "A",
// "G", "0/1", "TP") ends in "GT:BD\t0/1\t.:TP".
std::string truth(int pos, const char* ref, const char* alt, const char* gt, const char* decision) {
    return "chr20_30M\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t.\tPASS\t.\tGT:BD\t" + gt +
           "\t.:" + decision + "\n";
}

// Each test gets a fresh scratch directory. keys_ is declared after dir_, so it is built from a
// directory that already exists.
class DNAModelTrainTest : public testing::Test {
protected:
    // A bgzipped, indexed VCF of a header (ending before #CHROM), sample names and records.
    std::string writeVcf(const std::string& name, const std::string& header, const std::string& samples,
                         const std::string& records) {
        const std::string path = dir_.file(name);
        std::string columns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
        // The FORMAT column and the sample names are added only when samples is non-empty.
        if (!samples.empty()) columns += "\tFORMAT\t" + samples;
        // The plain text goes to name.txt; bgzip writes the compressed file under the requested
        // name and tabix puts its index beside it.
        hxtest::writeFile(path + ".txt", header + columns + "\n" + records);
        const hxtest::CommandResult r = hxtest::run("bgzip -c " + shellQuote(path + ".txt") + " > " +
                                                    shellQuote(path) + " && tabix -p vcf " + shellQuote(path));
        // EXPECT rather than ASSERT: a failed compression is reported, but the path is still
        // returned and the test goes on.
        EXPECT_EQ(r.status, 0) << r.err;
        return path;
    }
    std::string calls(const std::string& name, const std::string& records) {
        return writeVcf(name, kCallHeader, "S1", records);
    }
    std::string truthVcf(const std::string& name, const std::string& records) {
        // Comparison VCFs carry the samples TRUTH and QUERY, in the order truth() fills them, and
        // declare BD next to GT.
        return writeVcf(name,
                        "##fileformat=VCFv4.2\n##contig=<ID=chr20_30M,length=300000>\n"
                        "##contig=<ID=chr20_55M,length=200000>\n"
                        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"genotype\">\n"
                        "##FORMAT=<ID=BD,Number=1,Type=String,Description=\"decision\">\n",
                        "TRUTH\tQUERY", records);
    }
    // A base model without feature lists, so that the parameter file's lists hold.
    std::string baseModel(const std::string& id = "") {
        // Every call writes the same base.model path, so the latest call's ID is the one on disk
        // when the driver runs.
        const std::string path = dir_.file("base.model");
        saveModelDocument("test", path, {{"model_ID", id}, {"algo_name", "Gerlumen"}, {"algo_param", ""}});
        return path;
    }
    std::string params(const std::vector<std::string>& snp, const std::vector<std::string>& indel) {
        // Like baseModel, this always writes the same p.json, which each call overwrites.
        const std::string path = dir_.file("p.json");
        hxtest::writeFile(path, json{{"SNP_features", snp}, {"INDEL_features", indel}}.dump());
        return path;
    }
    hxtest::CommandResult train(const std::string& args, const std::string& driverOptions = "") {
        // driverOptions go before --algo and args after it. The reference is always sim/ref.fa
        // from the test data.
        return hxtest::run(shellQuote(hxtest::driverPath()) + " -r " + shellQuote(hxtest::dataPath("sim/ref.fa")) +
                           " " + driverOptions + " --algo DNAModelTrain " + args);
    }
    // The twelve files of a prefix, in order.
    std::vector<std::string> matrices(const std::string& prefix) {
        std::vector<std::string> texts;
        for (const char* suffix : kSuffixes) texts.push_back(hxtest::readFile(prefix + suffix));
        return texts;
    }
    // Names in the scratch directory that start with `stem`.
    std::vector<std::string> filesStartingWith(const std::string& stem) {
        std::vector<std::string> names;
        // A directory that cannot be opened yields an empty list rather than a failure.
        DIR* d = opendir(dir_.path().c_str());
        for (dirent* e; d && (e = readdir(d));) {
            const std::string name = e->d_name;
            // compare(0, stem.size(), stem) == 0 holds exactly when name starts with stem, so "mx"
            // also matches shard names such as "mx_0.INDEL.valid".
            if (name.compare(0, stem.size(), stem) == 0) names.push_back(name);
        }
        if (d) closedir(d);
        // Sorted so that the result can be compared with a sorted expected list whatever order
        // readdir returns.
        std::sort(names.begin(), names.end());
        return names;
    }

    hxtest::TempDir dir_;
    ModelKeys keys_{dir_};
};

TEST_F(DNAModelTrainTest, LabelModeRowsGoToTheirKindSetAndWeight) {
    // No -t file is given, so the first column of a row is the INFO/LABEL value. The set follows
    // the position noted beside each call, not the label: the LABEL=2 call at 0-based 80 goes to
    // valid and the holdout contig's call goes to test. LABEL=-3 and a missing LABEL give no row.
    const std::string vcf = calls(
        "calls.vcf.gz",
        call("chr20_30M", 80, "A", "G", 10, "LABEL=1", "0/1:5,5") +      // 0-based 79: train
            call("chr20_30M", 81, "C", "T", 20, "LABEL=2", "1/1:0,9") +   // 80: valid
            call("chr20_30M", 81, "CA", "C", 21, "LABEL=0", "0/1:5,5") +  // indel at the same place
            call("chr20_30M", 90, "G", "A", 22, ".", "0/1:5,5") +         // neighbour only
            call("chr20_30M", 200, "T", "C", 23, "LABEL=-3", "0/1:5,5") + // 199: no row
            call("chr20_30M", 201, "A", "C", 24, "LABEL=1", "0/1:5,5") +  // 200: train
            call("chr20_55M", 5001, "A", "G", 25, "LABEL=2", "0/1:5,5")); // holdout: test
    // Rows are the label, then the listed features in order. For the call at 80 that is QUAL 10
    // and NB_20 3, counting the SNP and the indel at 81 and the call at 90, all within 20 bases.
    // The call at 201 has only 200 near it, and the holdout call has none.
    const std::string p = params({"QUAL", "NB_20"}, {"QUAL", "NB_20"});
    const std::string out = dir_.file("mx");
    // -w 2.5 becomes the text of every weight line, and --holdout chr20_55M sends that contig's
    // rows to the test files.
    const hxtest::CommandResult r = train("-v " + shellQuote(vcf) + " -m " + shellQuote(baseModel()) + " --param " +
                                          shellQuote(p) + " -w 2.5 --holdout chr20_55M --out_mat 1 " + shellQuote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    // The unlabelled call at 90 adds no row, yet it still counts as a neighbour above. The LABEL=0
    // indel at 0-based 80 lands in INDEL.valid, as does the SNP at the same place in SNP.valid.
    const std::vector<std::string> want = {"1,10,3\n1,24,1\n", "2.5\n2.5\n", "2,20,3\n", "2.5\n",
                                           "2,25,0\n",         "2.5\n",      "",         "",
                                           "0,21,3\n",         "2.5\n",      "",         ""};
    EXPECT_EQ(matrices(out), want);
    std::vector<std::string> names;
    for (const char* suffix : kSuffixes) names.push_back(std::string("mx") + suffix);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(filesStartingWith("mx"), names);  // the twelve files, no model, no shard files

    // Without a holdout contig the test files stay empty.
    ASSERT_EQ(train("-v " + shellQuote(vcf) + " -m " + shellQuote(baseModel()) + " --param " + shellQuote(p) +
                    " --out_mat true " + shellQuote(out))
                  .status,
              0);
    // Without --holdout the chr20_55M call joins SNP.train, and with no -w every weight is 1.
    // --out_mat true is accepted like 1.
    EXPECT_EQ(hxtest::readFile(out + ".SNP.train"), "1,10,3\n1,24,1\n2,25,0\n");
    EXPECT_EQ(hxtest::readFile(out + ".SNP.train.weight"), "1\n1\n1\n");
    EXPECT_EQ(hxtest::readFile(out + ".SNP.test"), "");
}

TEST_F(DNAModelTrainTest, TruthModeLabelsCallsAtTruthPositions) {
    // One repeat unit with three RPA values; RPA_0 below takes the first, 3.
    const char* rpa = "RU=A;RPA=3,2,4";
    const std::string vcf = calls(
        "calls.vcf.gz",
        call("chr20_30M", 101, "A", "G", 11, ".", "0/1:5,5") + call("chr20_30M", 201, "A", "G", 12, ".", "1/1:0,9") +
            call("chr20_30M", 301, "A", "G", 13, ".", "0/1:5,5") + call("chr20_30M", 401, "A", "G", 14, ".", "0/1:5,5") +
            call("chr20_30M", 501, "ATT", "AT", 15, ".", "0/1:10,5") +
            call("chr20_30M", 601, "CA", "C,CAA", 16, rpa, "1/2:10,5,30") +
            call("chr20_30M", 701, "CA", "C,CAA", 17, rpa, "0/2:10,5,30") +
            call("chr20_30M", 801, "A", "G", 18, ".", "0/1:5,5") +  // no truth event: not even a neighbour
            call("chr20_30M", 806, "A", "T", 19, ".", "0/1:5,5") + call("chr20_30M", 901, "AT", "A", 20, ".", "0/1:5,5"));
    // With -t the labels come from the comparison VCF, not INFO/LABEL. The call at 301, FP with
    // truth GT ./., gets 0. The TP calls at 101 and 806 get 1, and the TP call at 201, whose own
    // GT is 1/1, gets 2. The call at 401, whose truth ALT is C, gives no row.
    const std::string cmp = truthVcf(
        "cmp.vcf.gz", truth(101, "A", "G", "0/1", "TP") + truth(201, "A", "G", "0/1", "TP") +
                          truth(301, "A", "G", "./.", "FP") + truth(401, "A", "C", "0/1", "FP") +
                          truth(501, "AT", "A", "1/1", "FP") + truth(601, "C", "T", "0/1", "TP") +
                          truth(701, "C", "T", "0/1", "TP") + truth(806, "A", "T", "0/1", "TP") +
                          truth(901, "ATT", "A", "0/1", "TP"));  // sorts after the shorter call
    const std::string out = dir_.file("mx");
    const hxtest::CommandResult r =
        train("-v " + shellQuote(vcf) + " -t " + shellQuote(cmp) + " -m " + shellQuote(baseModel()) + " -p " +
              shellQuote(params({"QUAL", "NB_20"}, {"QUAL", "RPA_0", "AD_1_r"})) + " --out_mat 1 " + shellQuote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    // NB_20 is 0 for the call at 806 even though 801 is five bases away, because 801 has no truth
    // record.
    EXPECT_EQ(hxtest::readFile(out + ".SNP.train"), "1,11,0\n2,12,0\n0,13,0\n1,19,0\n");
    // INDEL rows are label, QUAL, RPA_0, AD_1_r. Listing RPA_0 splits each two-ALT call into one
    // row per ALT. 601 (GT 1/2) gives two rows labelled 3, while 701 (GT 0/2) labels its first ALT
    // 0 and its second 1. The AD_1_r values match (ALT depth + 1) / (REF depth + 1): 6/11 for
    // depth 5 and 31/11 for depth 30 against a REF depth of 10. The call at 901 gives no row.
    EXPECT_EQ(hxtest::readFile(out + ".INDEL.train"),
              "2,15,0,0.545455\n3,16,3,0.545455\n3,16,3,2.81818\n0,17,3,0.545455\n1,17,3,2.81818\n");
    EXPECT_EQ(hxtest::readFile(out + ".INDEL.train.weight"), "1\n1\n1\n1\n1\n");

    // Without RPA_0 in the list a two-ALT call is one row.
    ASSERT_EQ(train("-v " + shellQuote(vcf) + " -t " + shellQuote(cmp) + " -m " + shellQuote(baseModel()) + " -p " +
                    shellQuote(params({"QUAL"}, {"QUAL"})) + " --out_mat 1 " + shellQuote(out))
                  .status,
              0);
    // Here 601 and 701 yield one row each, and 701's single row is labelled 1.
    EXPECT_EQ(hxtest::readFile(out + ".INDEL.train"), "2,15\n3,16\n1,17\n");
}

TEST_F(DNAModelTrainTest, UnlabelableCallsAreCountedNotFatal) {
    // The first call has three ALTs, and the second has GT allele index 3 with only one ALT. Both
    // stay unlabelled and only 301 yields a row, yet the run succeeds and reports each count in
    // stderr.
    const std::string vcf = calls("calls.vcf.gz", call("chr20_30M", 101, "A", "C,G,T", 11, ".", "1/2:5,5,5,5") +
                                                      call("chr20_30M", 201, "A", "G", 12, ".", "0/3:5,5") +
                                                      call("chr20_30M", 301, "A", "G", 13, ".", "0/1:5,5"));
    const std::string cmp = truthVcf("cmp.vcf.gz", truth(101, "A", "C", "0/1", "TP") +
                                                       truth(201, "A", "G", "0/1", "TP") +
                                                       truth(301, "A", "G", "0/1", "TP"));
    const std::string out = dir_.file("mx");
    const hxtest::CommandResult r =
        train("-v " + shellQuote(vcf) + " -t " + shellQuote(cmp) + " -m " + shellQuote(baseModel()) + " -p " +
              shellQuote(params({"QUAL"}, {"QUAL"})) + " --out_mat 1 " + shellQuote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hxtest::readFile(out + ".SNP.train"), "1,13\n");
    EXPECT_NE(r.err.find("1 calls with no ALT allele or more than two were left without a label"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("1 calls with a GT allele index beyond the ALT alleles were left without a label"),
              std::string::npos);
}

TEST_F(DNAModelTrainTest, OptionsAndParameterFilesAreChecked) {
    const std::string vcf = calls("calls.vcf.gz", call("chr20_30M", 101, "A", "G", 11, "LABEL=1", "0/1:5,5"));
    const std::string model = baseModel();
    const std::string wrongType = dir_.file("wrong.json"), partial = dir_.file("partial.json"),
                      broken = dir_.file("broken.json");
    // wrongType gives a string for SNP_features, partial lacks INDEL_features, and broken is
    // cut-off JSON.
    hxtest::writeFile(wrongType, R"({"SNP_features": "QUAL", "INDEL_features": ["QUAL"]})");
    hxtest::writeFile(partial, R"({"SNP_features": ["QUAL"]})");
    hxtest::writeFile(broken, R"({"SNP_features": [)");
    const std::string base = "-v " + shellQuote(vcf) + " -m " + shellQuote(model) + " ";
    const std::string out = " " + shellQuote(dir_.file("mx"));
    // Each case is a full argument string and a piece of stderr it must produce; out is the quoted
    // output path with a leading space.
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {base + "--out_mat 3" + out, "DNAModelTrain: Invalid out_mat value"},
        {base + "--out_mat 1x" + out, "DNAModelTrain: Invalid out_mat value"},
        {base + "--out_mat 1 -w 0" + out, "DNAModelTrain: Invalid weights input, weight must be positive"},
        {base + "--out_mat 1 -w -1" + out, "DNAModelTrain: Invalid weights input, weight must be positive"},
        {base + "--out_mat 1 -w 1e-50" + out, "DNAModelTrain: Invalid weights input, weight must be positive"},
        {base + "--out_mat 1 -w 2x" + out, "DNAModelTrain: Invalid weights input, only numbers are allowed"},
        {base + "--out_mat 1 --bogus 1" + out, "DNAModelTrain: Unkown option"},
        {base + "--out_mat 1", "DNAModelTrain: Missing output file"},
        {base + "--out_mat 1" + out + out, "DNAModelTrain: Extra argument after output"},
        {base + "--out_mat 1 -v " + shellQuote(vcf) + " -w 1" + out,
         "DNAModelTrain: Number of weights does not match number of training VCF files."},
        {base + "--out_mat 1 -v " + shellQuote(vcf) + " -t " + shellQuote(vcf) + out,
         "DNAModelTrain: Number of truth VCF files does not match number of training VCF files."},
        {base + "--out_mat 1 --param " + shellQuote(dir_.file("none.json")) + out,
         "DNAModelTrain: Missing parameter file " + dir_.file("none.json")},
        {base + "--out_mat 1 --param " + shellQuote(wrongType) + out, wrongType},
        {base + "--out_mat 1 --param " + shellQuote(partial) + out,
         "DNAModelTrain: The parameter file does not contain features information."},
        {base + "--out_mat 1 --param " + shellQuote(broken) + out,
         "DNAModelTrain: The parameter file " + broken + " is corrupted: "},
        {base + out, "DNAModelTrain: Hyper parameter file  is not readable"},  // training needs one
    };
    // Even -w 1e-50 is refused as not positive. The texts keep the program's spelling "Unkown"
    // and, in the last case with no --param, the double space around an empty file name. For
    // wrongType only the path is matched; the feature name is checked after the loop.
    for (const Case& c : cases) {
        const hxtest::CommandResult r = train(c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_TRUE(filesStartingWith("mx").empty()) << c.args;
    }
    // The type error must also name the offending key, SNP_features.
    const hxtest::CommandResult r = train(base + "--out_mat 1 --param " + shellQuote(wrongType) + out);
    EXPECT_NE(r.err.find("SNP_features"), std::string::npos) << r.err;
}

TEST_F(DNAModelTrainTest, InputFindingsAreReportedFileByFile) {
    const std::string good = calls("good.vcf.gz", call("chr20_30M", 101, "A", "G", 11, "LABEL=1", "0/1:5,5"));
    const std::string haploid = calls("haploid.vcf.gz", call("chr20_30M", 101, "A", "G", 11, "LABEL=1", "1:5,5"));
    const std::string triploid = calls("triploid.vcf.gz", call("chr20_30M", 101, "A", "G", 11, ".", "0/1/1:5,5"));
    const std::string noGt = writeVcf("nogt.vcf.gz", kCallHeader, "S1",
                                      "chr20_30M\t101\t.\tA\tG\t11\tPASS\t.\tAD\t5,5\n");
    const std::string otherContigs = writeVcf("contigs.vcf.gz", "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n",
                                              "S1", "chr1\t101\t.\tA\tG\t11\tPASS\t.\tGT\t0/1\n");
    const std::string empty = calls("empty.vcf.gz", "");
    const std::string model = baseModel();
    auto path = [](const std::string& p) { return shellQuote(p); };
    // All six call sets go to one run, so every faulty file is checked before the run fails.
    hxtest::CommandResult r = train("-v " + path(good) + " -v " + path(otherContigs) + " -v " + path(noGt) + " -v " +
                                    path(triploid) + " -v " + path(haploid) + " -v " + path(empty) + " -m " +
                                    path(model) + " --out_mat 1 " + path(dir_.file("mx")));
    EXPECT_NE(r.status, 0);
    // The four findings must appear consecutively, one line per faulty file, in the order of the
    // -v options.
    const std::string want = "DNAModelTrain: Contigs in vcf " + otherContigs + " are not compatible with reference\n" +
                             "DNAModelTrain: missing GT annotation in vcf " + noGt + "\n" +
                             "DNAModelTrain: unsupported ploidy 3 in vcf " + triploid + "\n" +
                             "DNAModelTrain: inconsistent ploidy 1 in vcf " + haploid + "\n";
    EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
    // A summary line follows, and the run fails.
    EXPECT_NE(r.err.find("DNAModelTrain: Invalid input files"), std::string::npos) << r.err;

    // A haploid run needs INFO/LABEL and takes no truth files; a truth VCF needs two samples.
    const std::string bare = writeVcf("bare.vcf.gz", "##fileformat=VCFv4.2\n##contig=<ID=chr20_30M,length=300000>\n",
                                      "S1", "chr20_30M\t101\t.\tA\tG\t11\tPASS\t.\tGT\t1\n");
    // bare has haploid GT and no LABEL declared, and it is paired with a truth file; both problems
    // are reported together.
    r = train("-v " + path(bare) + " -t " + path(good) + " -m " + path(model) + " --out_mat 1 " + path(dir_.file("mx")));
    EXPECT_NE(r.err.find("DNAModelTrain: annotation INFO/LABEL is required for vcf " + bare + " with ploidy 1\n" +
                         "DNAModelTrain: truth files not supported for ploidy 1\n"),
              std::string::npos)
        << r.err;
    // good has only the sample S1, so it is refused as a truth file.
    r = train("-v " + path(good) + " -t " + path(good) + " -m " + path(model) + " --out_mat 1 " + path(dir_.file("mx")));
    EXPECT_NE(r.err.find("DNAModelTrain: Truth vcf " + good + " has other than 2 samples"), std::string::npos) << r.err;

    // A base model with an ID asks every call set for the same one.
    const std::string stamped = writeVcf("stamped.vcf.gz", std::string(kCallHeader) + "##HalvorixModelID=M2\n", "S1",
                                         "chr20_30M\t101\t.\tA\tG\t11\tPASS\t.\tGT\t0/1\n");
    // The base model carries M1: good has no model ID header line and stamped has M2, and both are
    // reported in -v order.
    r = train("-v " + path(good) + " -v " + path(stamped) + " -m " + path(baseModel("M1")) + " --out_mat 1 " +
              path(dir_.file("mx")));
    EXPECT_NE(r.err.find("DNAModelTrain: The Gerlumen output VCF " + good +
                         " does not contain a model ID. Please include the model file when running Gerlumen.\n" +
                         "DNAModelTrain: The Model ID does not match. Please check your VCF input. " + stamped),
              std::string::npos)
        << r.err;
    // None of the failed runs above left a matrix file.
    EXPECT_TRUE(filesStartingWith("mx").empty());
}

TEST_F(DNAModelTrainTest, FailedRunLeavesNoMatrices) {
    // The bad value lies on the second contig, after the first contig's rows were merged.
    const std::string vcf = calls("calls.vcf.gz", call("chr20_30M", 101, "A", "G", 11, "LABEL=1", "0/1:5,5") +
                                                      call("chr20_55M", 101, "A", "G", 11, "LABEL=1;MQ=high", "0/1:5,5"));
    // MQ is declared Float, so the text "high" cannot be read as its value.
    const hxtest::CommandResult r = train("-v " + shellQuote(vcf) + " -m " + shellQuote(baseModel()) +
                                          " --out_mat 1 " + shellQuote(dir_.file("mx")));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("MQ"), std::string::npos) << r.err;
    // Not even the first contig's rows may remain, and no shard file either.
    EXPECT_EQ(filesStartingWith("mx"), std::vector<std::string>()) << r.err;
}

TEST_F(DNAModelTrainTest, ShardFileThatCannotBeCreatedFailsTheRun) {
    // Without a temporary directory the shard files lie beside the output; a directory in the
    // place of one of them cannot be opened for writing.
    const std::string vcf = calls("calls.vcf.gz", call("chr20_30M", 101, "A", "G", 11, "LABEL=1", "0/1:5,5") +
                                                      call("chr20_55M", 101, "A", "G", 11, "LABEL=1", "0/1:5,5"));
    std::vector<std::string> blocked;
    // Every index from 0 to 63 gets a directory named like its INDEL.valid shard file, so
    // whichever of these shards the run opens cannot be written.
    for (int shard = 0; shard < 64; ++shard) {
        blocked.push_back("mx_" + std::to_string(shard) + ".INDEL.valid");
        ASSERT_EQ(mkdir(dir_.file(blocked.back()).c_str(), 0755), 0);
    }
    std::sort(blocked.begin(), blocked.end());
    // unset clears the temporary-directory variable for this command only, so the shards go beside
    // mx.
    const hxtest::CommandResult r = hxtest::run("unset HALVORIX_TMPDIR; " + shellQuote(hxtest::driverPath()) + " -r " +
                                                shellQuote(hxtest::dataPath("sim/ref.fa")) +
                                                " --algo DNAModelTrain -v " + shellQuote(vcf) + " -m " +
                                                shellQuote(baseModel()) + " --out_mat 1 " + shellQuote(dir_.file("mx")));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("DNAModelTrain: failed to create output file " + dir_.file("mx_")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(".INDEL.valid: Is a directory"), std::string::npos) << r.err;
    // Afterwards only the blocking directories remain; no matrix or other shard file is left.
    EXPECT_EQ(filesStartingWith("mx"), blocked);
}

TEST_F(DNAModelTrainTest, PackagesAParameterDocumentWithoutAWalk) {
    hxtest::writeFile(dir_.file("snp.txt"), "snp trees");
    hxtest::writeFile(dir_.file("indel.txt"), "indel trees");
    const json doc = {{"model_ID", "M7"},          {"algo_name", "Gerlumen"},         {"algo_param", "--pcr 0"},
                      {"SNP_features", {"QUAL"}},  {"INDEL_features", {"QUAL", "DP"}}, {"SNP_model", dir_.file("snp.txt")},
                      {"INDEL_model", dir_.file("indel.txt")}};
    hxtest::writeFile(dir_.file("p.json"), doc.dump());
    const std::string out = dir_.file("packed.model");
    // With --param and an output path but no -r or -v, the run packages the document instead of
    // reading calls.
    const hxtest::CommandResult r = hxtest::run(shellQuote(hxtest::driverPath()) + " --algo DNAModelTrain --param " +
                                                shellQuote(dir_.file("p.json")) + " " + shellQuote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string header, content;
    // loadModelFile splits the packed file into header and content; the content is parsed as the
    // JSON document.
    ASSERT_TRUE(loadModelFile(out, header, content));
    const json packed = json::parse(content);
    EXPECT_EQ(packed["model_ID"], "M7");
    EXPECT_EQ(packed["algo_name"], "Gerlumen");
    EXPECT_EQ(packed["algo_param"], "--pcr 0");
    EXPECT_EQ(packed["SNP_features"], json({"QUAL"}));
    EXPECT_EQ(packed["INDEL_features"], json({"QUAL", "DP"}));
    // SNP_model and INDEL_model, which are file paths in p.json, hold those files' texts after
    // packaging.
    EXPECT_EQ(packed["SNP_model"], "snp trees");
    EXPECT_EQ(packed["INDEL_model"], "indel trees");

    // With only an output path and no --param, the run fails asking for the parameter file.
    const hxtest::CommandResult missing = hxtest::run(shellQuote(hxtest::driverPath()) + " --algo DNAModelTrain " +
                                                      shellQuote(dir_.file("other.model")));
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("DNAModelTrain: Missing parameter file"), std::string::npos) << missing.err;
}

}  // namespace
