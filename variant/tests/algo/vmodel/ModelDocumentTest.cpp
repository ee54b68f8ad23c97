// Model documents through the sealed container: packaging from a parameter document (compared
// with Python's json of the same content), loading a base model, and their refusals.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <string>
#include <vector>

#include "algo/vcalgo/ModelFile.h"
#include "algo/vmodel/DNAModelData.h"
#include "algo/vmodel/ModelDocument.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;
using json = nlohmann::json;
using Names = std::vector<std::string>;

// The document Python's json writes for a parameter file whose model keys name text files.
const char kPythonDocument[] = R"PY(
import json, sys
d = json.load(open(sys.argv[1], encoding='utf-8'))
for key in ('SNP_model', 'INDEL_model'):
    if key in d:
        d[key] = open(d[key], encoding='utf-8', newline='').read()
sys.stdout.write(json.dumps(d, separators=(',', ':'), sort_keys=True, ensure_ascii=False))
)PY";

// Each test gets a fresh temporary directory, a new key pair named through the environment, and
// two model texts that the parameters point at.
class ModelDocumentTest : public testing::Test {
protected:
    void SetUp() override {
        // -x509 with -nodes writes a self-signed certificate and an unencrypted key; 2>&1 folds
        // openssl's errors into r.out so a failure shows them.
        const hxtest::CommandResult r = hxtest::run(
            "openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=model -days 2 -keyout " +
            shellQuote(dir_.file("k.pem")) + " -out " + shellQuote(dir_.file("c.pem")) + " 2>&1");
        // A fatal failure in SetUp keeps the test body from running.
        ASSERT_EQ(r.status, 0) << r.out;
        // Overwrite is 1, so the paths replace any value left by an earlier test.
        setenv("HALVORIX_MODEL_KEY", dir_.file("k.pem").c_str(), 1);
        setenv("HALVORIX_MODEL_CERT", dir_.file("c.pem").c_str(), 1);
        // The SNP text holds a newline, a quote, a tab and a backslash, so the escaping of each is
        // compared with Python's.
        hxtest::writeFile(dir_.file("snp.txt"), "tree\nversion=v3\nnum_class=4\n\"q\"\t\\end\n");
        // The INDEL text ends in a two-byte UTF-8 letter, which Python writes unescaped because of
        // ensure_ascii=False.
        hxtest::writeFile(dir_.file("indel.txt"), "tree\nfeature_names=RU RPA_0 \xc3\xa9\n");
    }
    // Unsetting keeps later tests in the process from seeing paths into a removed directory.
    void TearDown() override {
        unsetenv("HALVORIX_MODEL_KEY");
        unsetenv("HALVORIX_MODEL_CERT");
    }

    // model_ID holds a three-byte UTF-8 sign; the model keys hold file paths, not texts; "ignored"
    // is a key the packaged document must drop.
    json params() const {
        return {{"model_ID", "m-\xe2\x82\xac-7"},
                {"algo_name", "Haplotyper"},
                {"algo_param", "--pcr_indel_model none --min_base_qual 10"},
                {"SNP_features", {"QUAL", "GC", "REF_ALT_inter"}},
                {"INDEL_features", {"RPA_0", "RU"}},
                {"SNP_model", dir_.file("snp.txt")},
                {"INDEL_model", dir_.file("indel.txt")},
                {"ignored", 12}};
    }

    // Returns the RuntimeError message, or an empty string when packaging succeeds; other
    // exception types propagate and fail the test.
    std::string packageError(const json& p) {
        try {
            // The third argument is the name the error messages cite, as the cases below expect.
            packageModel("DNAModelTrain", p, "params.json", dir_.file("out.model"));
        } catch (const RuntimeError& e) {
            return e.what();
        }
        return "";
    }

    // Seals raw content as a model file.
    std::string sealed(const std::string& name, const std::string& content) {
        const std::string path = dir_.file(name);
        // EXPECT rather than ASSERT, so the path is still returned when saving fails.
        EXPECT_TRUE(saveModelFile(path, modelFileHeader(), content));
        return path;
    }

    hxtest::TempDir dir_;
};

TEST_F(ModelDocumentTest, PackagedDocumentEqualsPythonJsonAndRoundTrips) {
    json p = params();
    // "ignored" is erased only from Python's input: Python keeps every key, while the package
    // given the full params() must drop it.
    p.erase("ignored");
    hxtest::writeFile(dir_.file("params.json"), p.dump(2));
    hxtest::writeFile(dir_.file("doc.py"), kPythonDocument);
    // Python replaces each model path by the file's text, read with newline='' so no line ending
    // is changed, and writes compact JSON with sorted keys.
    const hxtest::CommandResult py =
        hxtest::run("/usr/bin/python3 " + shellQuote(dir_.file("doc.py")) + " " +
                    shellQuote(dir_.file("params.json")));
    ASSERT_EQ(py.status, 0) << py.err;

    packageModel("DNAModelTrain", params(), "params.json", dir_.file("out.model"));
    std::string header, content;
    ASSERT_TRUE(loadModelFile(dir_.file("out.model"), header, content));
    // The parameter file's other keys stay out of the model.
    EXPECT_EQ(content, py.out);
    // The header is a single line holding the creation date in YYYY-MM-DD form.
    EXPECT_TRUE(
        std::regex_match(header, std::regex("##Created on \\d{4}-\\d{2}-\\d{2} by Halvorix Inc\n")))
        << header;

    json document;
    // snp and indel start at the defaults, so the checks below show loadBaseModel overwriting them
    // with the document's lists.
    Names snp = DNAModelData::defaultSnpFeatures(), indel = DNAModelData::defaultIndelFeatures();
    // loadBaseModel returns the model_ID of the loaded document.
    EXPECT_EQ(loadBaseModel("DNAModelTrain", dir_.file("out.model"), document, snp, indel),
              "m-\xe2\x82\xac-7");
    EXPECT_EQ(snp, (Names{"QUAL", "GC", "REF_ALT_inter"}));
    EXPECT_EQ(indel, (Names{"RPA_0", "RU"}));
    // The loaded document keeps the identity keys and the feature lists only; SNP_model and
    // INDEL_model are not in it.
    const json identity = {{"model_ID", p["model_ID"]},
                           {"algo_name", p["algo_name"]},
                           {"algo_param", p["algo_param"]},
                           {"SNP_features", p["SNP_features"]},
                           {"INDEL_features", p["INDEL_features"]}};
    EXPECT_EQ(document, identity);
}

TEST_F(ModelDocumentTest, PackagingWithoutModelTextsOrListsKeepsThemAbsent) {
    json p = params();
    // INDEL_features is removed as well, and the output then lacks it instead of gaining a default
    // list.
    for (const char* key : {"SNP_model", "INDEL_model", "INDEL_features"}) p.erase(key);
    packageModel("DNAModelTrain", p, "params.json", dir_.file("out.model"));
    std::string header, content;
    ASSERT_TRUE(loadModelFile(dir_.file("out.model"), header, content));
    // Keys come out sorted, "ignored" is still dropped, and the sign stays as raw UTF-8 bytes.
    EXPECT_EQ(content,
              "{\"SNP_features\":[\"QUAL\",\"GC\",\"REF_ALT_inter\"],\"algo_name\":\"Haplotyper\","
              "\"algo_param\":\"--pcr_indel_model none --min_base_qual 10\",\"model_ID\":"
              "\"m-\xe2\x82\xac-7\"}");
}

TEST_F(ModelDocumentTest, PackagingRefusesIncompleteOrMistypedParameters) {
    // drop names a key to erase; key and value name a key to overwrite; nullptr skips either step.
    struct Case {
        const char* drop;
        const char* key;
        json value;
        std::string message;
    };
    // The two model keys must come together, a named file must be readable (a directory is not),
    // model_ID and algo_param are required, and each key must have its type.
    const Case cases[] = {
        {"INDEL_model", nullptr, nullptr, "params.json names SNP_model without INDEL_model"},
        {"SNP_model", nullptr, nullptr, "params.json names INDEL_model without SNP_model"},
        {nullptr, "SNP_model", dir_.file("none.txt"),
         "Cannot read the file " + dir_.file("none.txt") + " named by SNP_model in params.json"},
        {nullptr, "INDEL_model", dir_.path(),
         "Cannot read the file " + dir_.path() + " named by INDEL_model in params.json"},
        {"model_ID", nullptr, nullptr, "params.json lacks \"model_ID\""},
        {"algo_param", nullptr, nullptr, "params.json lacks \"algo_param\""},
        {nullptr, "model_ID", 7, "params.json is invalid: \"model_ID\" must be a string"},
        {nullptr, "SNP_model", json::array(), "\"SNP_model\" must be a string"},
        {nullptr,
         "INDEL_features",
         {"QUAL", 3},
         "params.json is invalid: \"INDEL_features\" must be an array of strings"},
        {nullptr, "SNP_features", "QUAL", "\"SNP_features\" must be an array of strings"},
    };
    for (const Case& c : cases) {
        // Each case starts from fresh parameters, so only one defect is present at a time.
        json p = params();
        if (c.drop) p.erase(c.drop);
        if (c.key) p[c.key] = c.value;
        const std::string message = packageError(p);
        // Every refusal carries the algorithm name as a prefix.
        EXPECT_NE(message.find("DNAModelTrain: "), std::string::npos) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    // A top-level array is refused as not being an object.
    EXPECT_NE(packageError(json::array()).find("does not hold a JSON object"), std::string::npos);
    // A model text that is not UTF-8 cannot go into a JSON document.
    hxtest::writeFile(dir_.file("latin1.txt"), "tree\nname=\xe9\n");
    json p = params();
    p["SNP_model"] = dir_.file("latin1.txt");
    EXPECT_NE(packageError(p).find("Cannot write the model to file " + dir_.file("out.model")),
              std::string::npos)
        << packageError(p);
    // No model file is left behind by a refused package.
    EXPECT_FALSE(hxtest::run("test -e " + shellQuote(dir_.file("out.model"))).status == 0);
}

TEST_F(ModelDocumentTest, LoadingABaseModel) {
    struct Case {
        std::string content;
        // An empty error means the load must succeed with these lists.
        Names snp, indel;
        std::string error;
    };
    const Names defaultsSnp = DNAModelData::defaultSnpFeatures();
    const Names defaultsIndel = DNAModelData::defaultIndelFeatures();
    // The three keys a base model must hold; missing any of them is refused.
    const std::string identity = R"("model_ID":"b1","algo_name":"Haplotyper","algo_param":"")";
    // Without lists the defaults are filled in; an empty SNP_features list stays empty; SNP_model
    // is dropped; truncated text or a non-object is corrupted; wrong types are invalid.
    const Case cases[] = {
        {"{" + identity + "}", defaultsSnp, defaultsIndel, ""},
        {"{" + identity + R"(,"SNP_features":[],"SNP_model":"x"})", {}, defaultsIndel, ""},
        {"{" + identity + R"(,"INDEL_features":["RU"]})", defaultsSnp, {"RU"}, ""},
        {R"({"model_ID":"b1","algo_name":"Haplotyper"})",
         {},
         {},
         "is invalid, some required parameters are missing"},
        {R"({"algo_name":"H","algo_param":""})",
         {},
         {},
         "is invalid, some required parameters are missing"},
        {"{\"model_ID\":", {}, {}, "is corrupted: "},
        {"[1,2]", {}, {}, "is corrupted: "},
        {R"({"model_ID":1,"algo_name":"H","algo_param":""})",
         {},
         {},
         "is invalid: \"model_ID\" must be a string"},
        {"{" + identity + R"(,"SNP_features":"QUAL"})",
         {},
         {},
         "is invalid: \"SNP_features\" must be an array of strings"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // n gives each case its own sealed file.
        const std::string path = sealed("base" + std::to_string(n++) + ".model", c.content);
        // "kept" is placed beforehand to show that loading merges keys into the document instead
        // of replacing it.
        json document = {{"kept", true}};
        Names snp = defaultsSnp, indel = defaultsIndel;
        try {
            const std::string id = loadBaseModel("DNAModelTrain", path, document, snp, indel);
            EXPECT_EQ(c.error, "") << c.content;
            EXPECT_EQ(id, "b1");
            EXPECT_EQ(snp, c.snp) << c.content;
            EXPECT_EQ(indel, c.indel) << c.content;
            // The feature lists are written into the document even when the file lacks them, as
            // the defaults.
            EXPECT_EQ(document.at("SNP_features").get<Names>(), c.snp);
            EXPECT_EQ(document.at("INDEL_features").get<Names>(), c.indel);
            EXPECT_EQ(document.at("algo_name"), "Haplotyper");
            EXPECT_FALSE(document.contains("SNP_model"));
            EXPECT_TRUE(document.at("kept").get<bool>());
        } catch (const RuntimeError& e) {
            const std::string message = e.what();
            EXPECT_NE(c.error, "") << message;
            // Refusals name the model file's path.
            EXPECT_NE(message.find("DNAModelTrain: The model file " + path), std::string::npos)
                << message;
            EXPECT_NE(message.find(c.error), std::string::npos) << message;
        }
    }
    json document;
    Names snp, indel;
    try {
        // A file that cannot be loaded at all gives a different message from a corrupted or
        // invalid one.
        loadBaseModel("DNAModelTrain", dir_.file("missing.model"), document, snp, indel);
        ADD_FAILURE() << "loaded a missing file";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("DNAModelTrain: Failed to load model file " +
                                             dir_.file("missing.model")),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(ModelDocumentTest, SavingToAnUnwritablePathFails) {
    try {
        // The directory "no/such" does not exist, so the save cannot create the file.
        saveModelDocument("DNAModelTrain", dir_.file("no/such/dir.model"), params());
        ADD_FAILURE() << "saved into a missing directory";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("DNAModelTrain: Failed to save the model to file."),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
