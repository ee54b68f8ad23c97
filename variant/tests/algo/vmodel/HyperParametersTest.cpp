// The hyper-parameter file, its checks, the parameters of each model and their XGBoost form.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "algo/vmodel/HyperParameters.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

// Collects the key/value pairs into a map, so order is ignored and a repeated key keeps its last
// value.
ParameterMap xgboostMap(const ParameterMap& parameters) {
    ParameterMap out;
    for (const auto& [key, value] : xgboostParameters(parameters)) out[key] = value;
    return out;
}

TEST(HyperParametersTest, FileValuesChecksAndModelParameters) {
    struct Case {
        const char* name;
        const char* json;
        std::vector<std::string> invalid;  // lines of the SNP map, then of the INDEL map
        ParameterMap snp, indel;           // expected model parameters (a subset)
    } cases[] = {
        {"sections override the top level", R"({"num_trees": 500, "SNP": {"num_trees": 800}})", {},
         {{"num_trees", "800"}}, {{"num_trees", "500"}}},
        {"a quoted number is text", R"({"learning_rate": "0.1"})",
         {"A: Invalid learning_rate value \"0.1\"", "A: Invalid learning_rate value \"0.1\""}, {}, {}},
        {"range limits", R"({"learning_rate": 0, "bagging_fraction": 1.5, "num_trees": 0, "bagging_freq": 0})",
         {"A: Invalid bagging_fraction value 1.5", "A: Invalid learning_rate value 0", "A: Invalid num_trees value 0",
          "A: Invalid bagging_fraction value 1.5", "A: Invalid learning_rate value 0", "A: Invalid num_trees value 0"},
         {}, {}},
        {"upper limits pass", R"({"bagging_fraction": 1, "feature_fraction": 1, "num_leaves": 2147483647, "bagging_freq": 0})",
         {}, {{"bagging_fraction", "1"}, {"num_leaves", "2147483647"}, {"bagging_freq", "0"}}, {}},
        {"beyond 32 bits", R"({"INDEL": {"early_stopping_round": 2147483648, "num_leaves": -3}})",
         {"A: Invalid early_stopping_round value 2147483648", "A: Invalid num_leaves value -3"}, {}, {}},
        {"keys the file may not set are ignored", R"({"max_depth": 3, "objective": "binary", "min_data_in_leaf": 1})", {},
         {{"max_depth", "-1"}, {"objective", "multiclass"}, {"min_data_in_leaf", "20"}},
         {{"max_depth", "7"}, {"objective", "multiclass"}}},
        {"an empty object keeps the defaults", "{}", {},
         {{"num_trees", "10000"}, {"early_stopping_round", "1000"}, {"learning_rate", "0.05"}, {"num_leaves", "21"},
          {"feature_fraction", "0.6"}, {"bagging_freq", "5"}, {"bagging_fraction", "0.8"}, {"seed", "2019"},
          {"min_child_weight", "10"}, {"reg_alpha", "0.5"}, {"reg_lambda", "0.07"}, {"num_threads", "3"}},
         {{"min_child_weight", "1"}, {"reg_alpha", "1.3"}, {"reg_lambda", "3"}, {"max_depth", "7"}}},
        {"the seed is passed on as written", R"({"seed": "x", "SNP": null, "INDEL": []})", {}, {{"seed", "\"x\""}},
         {{"seed", "\"x\""}}},
    };
    hxtest::TempDir dir;
    const std::string path = dir.file("hp.json");
    // One file is rewritten for each case, and fresh maps are loaded each time.
    for (const Case& c : cases) {
        hxtest::writeFile(path, c.json);
        ParameterMap snp, indel;
        loadHyperParameters("A", path, snp, indel);
        // The error lines come SNP first, then INDEL. Within one map they are in key order, not
        // file order: for example, bagging_fraction comes before learning_rate.
        std::vector<std::string> invalid = invalidHyperParameters("A", snp);
        for (const std::string& line : invalidHyperParameters("A", indel)) invalid.push_back(line);
        EXPECT_EQ(invalid, c.invalid) << c.name;
        // The fourth argument sets num_threads, which is why the defaults case expects "3". The
        // flags are empty, so no column is categorical.
        const ParameterMap snpModel = modelParameters(false, snp, {}, 3), indelModel = modelParameters(true, indel, {}, 3);
        for (const auto& [key, value] : c.snp) EXPECT_EQ(snpModel.at(key), value) << c.name << " SNP " << key;
        for (const auto& [key, value] : c.indel) EXPECT_EQ(indelModel.at(key), value) << c.name << " INDEL " << key;
    }
}

TEST(HyperParametersTest, UnreadableAndMalformedFilesNameFileAndKey) {
    hxtest::TempDir dir;
    const std::string path = dir.file("hp.json");
    struct Case {
        // The null case must stay first: it relies on no file having been written yet.
        const char* json;  // null: no file
        std::string message;
    } cases[] = {
        {nullptr, "A: Hyper parameter file " + path + " is not readable"},
        {"{\"num_trees\": ", "A: Failed to parse hyper parameter file " + path + ": "},
        {"[1, 2]", "A: Failed to parse hyper parameter file " + path + ": the top level is not a JSON object"},
        {"{\"SNP\": 5}", "A: Failed to parse hyper parameter file " + path + ": the value of key \"SNP\" is not a JSON object"},
        {"{\"INDEL\": [\"x\"]}",
         "A: Failed to parse hyper parameter file " + path + ": the value of key \"INDEL\" is not a JSON object"},
    };
    for (const Case& c : cases) {
        if (c.json) hxtest::writeFile(path, c.json);
        ParameterMap snp, indel;
        try {
            loadHyperParameters("A", path, snp, indel);
            ADD_FAILURE() << c.message << ": no error";
        } catch (const RuntimeError& e) {
            // `rfind(message, 0) == 0` checks only that the message starts with the expected text.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
    ParameterMap snp, indel;
    // An empty path must also fail to load.
    EXPECT_THROW(loadHyperParameters("A", "", snp, indel), RuntimeError);
}

TEST(HyperParametersTest, CategoricalColumnsAndXgboostMapping) {
    // Only "DB" at column 3 and "RU" at column 40 are expected to be marked. `categorical_feature`
    // lists the marked indices comma-separated, or is empty when none are marked.
    std::vector<std::string> names(41, "QUAL");
    names[3] = "DB";
    names[40] = "RU";
    const std::vector<int> flags = markCategoricalFeatures(names);
    EXPECT_EQ(modelParameters(false, {}, flags, 1).at("categorical_feature"), "3,40");
    EXPECT_EQ(modelParameters(false, {}, markCategoricalFeatures({"QUAL", "MQ"}), 1).at("categorical_feature"), "");
    EXPECT_TRUE(markCategoricalFeatures({}).empty());

    // The mapping of every parameter that has a counterpart.
    const ParameterMap snp = xgboostMap(modelParameters(false, {{"num_leaves", "31"}, {"seed", "7"}}, {}, 4));
    // The whole map is compared, so any extra key fails. num_leaves becomes max_leaves,
    // learning_rate becomes eta, feature_fraction becomes colsample_bytree, bagging_fraction
    // becomes subsample, reg_alpha and reg_lambda become alpha and lambda, and num_threads becomes
    // nthread. The SNP default max_depth of −1 appears as 0.
    const ParameterMap expected = {
        {"objective", "multi:softprob"}, {"num_class", "4"}, {"tree_method", "hist"}, {"grow_policy", "lossguide"},
        {"max_leaves", "31"}, {"max_depth", "0"}, {"eta", "0.05"}, {"colsample_bytree", "0.6"}, {"subsample", "0.8"},
        {"min_child_weight", "10"}, {"gamma", "0"}, {"alpha", "0.5"}, {"lambda", "0.07"}, {"seed", "7"},
        {"nthread", "4"}, {"verbosity", "0"}};
    EXPECT_EQ(snp, expected);
    const ParameterMap indel = xgboostMap(modelParameters(true, {{"bagging_freq", "0"}}, {}, 1));
    EXPECT_EQ(indel.at("max_depth"), "7");
    // With bagging_freq at 0, subsample is 1 even though bagging_fraction keeps its default of
    // 0.8.
    EXPECT_EQ(indel.at("subsample"), "1");  // no bagging
    EXPECT_EQ(indel.at("alpha"), "1.3");
    EXPECT_EQ(indel.at("lambda"), "3");
    EXPECT_EQ(indel.at("min_child_weight"), "1");
}

}  // namespace
