// The tree predictor: a model written by hand from the text format's description against
// values worked out by hand, refusals of broken texts, and boosters trained by XGBoost whose
// converted text must reproduce XGBoost's own probabilities on every row.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "XgboostOracleScript.h"
#include "algo/vmodel/TreeModel.h"
#include "algo/vmodel/XgboostModelText.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

// NaN stands for a missing feature value in the rows below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Class 0: x0 <= 1.5 (missing left) gives 0.5, else categories {1, 3, 33} of x1 give -1, others
// 2. Class 1: x2 <= -0.25 (missing right) gives 0.25, else -0.75. Class 2: one leaf 0.1.
// Class 3: x0 <= 0 with no missing type (NaN reads as 0) gives 1, else -1.
const char kHandModel[] = R"(tree
version=v3
num_class=4
num_tree_per_iteration=4
label_index=0
max_feature_idx=2
objective=multiclass num_class:4
feature_names=a b c

Tree=0
num_leaves=3
num_cat=1
split_feature=0 1
split_gain=1 1
threshold=1.5 0
decision_type=10 9
left_child=-1 -2
right_child=1 -3
leaf_value=0.5 -1 2
cat_boundaries=0 2
cat_threshold=10 2
is_linear=0
shrinkage=1

Tree=1
num_leaves=2
num_cat=0
split_feature=2
threshold=-0.25
decision_type=8
left_child=-1
right_child=-2
leaf_value=0.25 -0.75
shrinkage=1

Tree=2
num_leaves=1
num_cat=0
split_feature=
threshold=
leaf_value=0.10000000000000001

Tree=3
num_leaves=2
num_cat=0
split_feature=0
threshold=0
decision_type=0
left_child=-1
right_child=-2
leaf_value=1 -1


end of trees

feature_importances:
a=1

parameters:
[objective: multiclass]
end of parameters
)";

// Each row is checked three ways: raw per-class scores against the hand-worked leaves,
// probabilities against the softmax of those scores, and a one-row predict against the same row
// inside a batch.
TEST(TreeModelTest, HandWrittenModelFollowsEverySplitKind) {
    const TreeModel model(kHandModel, "hand.txt");
    EXPECT_EQ(model.classCount(), 4);
    EXPECT_EQ(model.featuresUsed(), 3);
    struct Case {
        std::vector<double> row;
        double raw[4];
    } cases[] = {
        {{1.5, 3, -0.25}, {0.5, 0.25, 0.1, -1}},     // values on thresholds go left
        {{kNaN, 33, kNaN}, {0.5, -0.75, 0.1, 1}},    // default left, default right, NaN as 0
        {{2, 33, 5}, {-1, -0.75, 0.1, -1}},          // listed category in the second word
        {{2, 2, -1}, {2, 0.25, 0.1, -1}},            // unlisted category
        {{2, kNaN, -kInf}, {2, 0.25, 0.1, -1}},      // missing category goes right
        {{kInf, 64, 0}, {2, -0.75, 0.1, -1}},        // category beyond the set's words
        {{-kInf, -1, 0}, {0.5, -0.75, 0.1, 1}},
        {{1.75, -1, 0}, {2, -0.75, 0.1, -1}},        // negative category goes right
    };
    std::vector<double> all;
    for (const Case& c : cases) all.insert(all.end(), c.row.begin(), c.row.end());
    // The batch holds 8 rows of 3 values, so all.size() is 24. That makes 24 / 3 = 8 rows and 4 *
    // 24 / 3 = 32 outputs, four class probabilities per row.
    std::vector<double> batch(4 * all.size() / 3);
    // The arguments are the row-major values, the row count, the column count and an output of
    // classCount() entries per row.
    model.predict(all.data(), all.size() / 3, 3, batch.data());
    size_t index = 0;
    for (const Case& c : cases) {
        double raw[4], probs[4];
        model.rawScores(c.row.data(), raw);
        model.predict(c.row.data(), 1, 3, probs);
        double sum = 0;
        // The expected probability of class k is exp(raw k) over the sum of exp over all four raw
        // scores.
        for (double r : c.raw) sum += std::exp(r);
        for (int k = 0; k < 4; ++k) {
            EXPECT_DOUBLE_EQ(raw[k], c.raw[k]) << "row " << c.row[0] << "," << c.row[1] << " class " << k;
            EXPECT_NEAR(probs[k], std::exp(c.raw[k]) / sum, 1e-15);
            // The batch result must equal the single-row result exactly, not just closely, because
            // the same trees give the same sums whether or not the rows are walked together.
            EXPECT_EQ(batch[4 * index + size_t(k)], probs[k]);  // rows walked together
        }
        ++index;
    }
}

TEST(TreeModelTest, BrokenTextsAreRefusedNamingTheSource) {
    // Each case swaps one exact substring of the hand model, so a case breaks only the one
    // property it targets.
    auto replaced = [](const std::string& from, const std::string& to) {
        std::string text = kHandModel;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string cases[] = {
        "",
        "model\n",
        replaced("end of trees", "end"),
        replaced("objective=multiclass num_class:4", "objective=binary"),
        replaced("left_child=-1 -2", "left_child=-1 0"),              // a loop
        replaced("left_child=-1 -2", "left_child=-1 -3"),             // a leaf used twice
        replaced("right_child=1 -3", "right_child=-2 -3"),            // a node without parent
        replaced("leaf_value=0.5 -1 2", "leaf_value=0.5 x 2"),
        replaced("leaf_value=0.5 -1 2", "leaf_value=0.5 -1"),
        replaced("threshold=1.5 0", "threshold=1.5 1"),               // no such category set
        replaced("max_feature_idx=2", "max_feature_idx=1"),
        replaced("Tree=3\nnum_leaves=2", "Tree=3\nnum_leaves=0"),
        replaced("Tree=3", "Tree=3\nis_linear=1"),
    };
    // A text that constructs without throwing is a failure. The refusal must be a RuntimeError
    // whose message carries the source name passed in, followed by the fixed prefix.
    for (const std::string& text : cases) {
        try {
            TreeModel model(text, "m.txt");
            ADD_FAILURE() << "accepted:\n" << text;
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find("m.txt: invalid tree model: "), std::string::npos) << e.what();
        }
    }
}

// float(below) < t while the next double up rounds to at least t, so below is the largest double
// that compares under t as a float. For a double x, x <= below then gives the same split as
// float(x) < t.
TEST(TreeModelTest, ThresholdsBelowFloatsSplitDoublesLikeFloatComparison) {
    const float thresholds[] = {0.1f, -0.1f, 1.0f, 3.0f, 1e-30f, -1e30f, 16777217.0f, 0.0f,
                                std::numeric_limits<float>::denorm_min(), 3.4e38f};
    for (float t : thresholds) {
        const double below = thresholdBelowFloat(t);
        EXPECT_LT(float(below), t) << t;
        EXPECT_GE(float(std::nextafter(below, kInf)), t) << t;
    }
    // An infinite threshold stays infinite, and feature values are clamped to plus or minus the
    // largest float with NaN kept, as the Python side does before building its DMatrix.
    EXPECT_EQ(thresholdBelowFloat(std::numeric_limits<float>::infinity()), kInf);
    EXPECT_EQ(xgboostFeatureValue(kInf), double(std::numeric_limits<float>::max()));
    EXPECT_EQ(xgboostFeatureValue(-1e300), -double(std::numeric_limits<float>::max()));
    EXPECT_TRUE(std::isnan(xgboostFeatureValue(kNaN)));
}

// The whole file is read as raw doubles in host byte order. Any trailing bytes short of a full
// double are dropped by the integer division.
std::vector<double> readDoubles(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<double> values(bytes.size() / sizeof(double));
    memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
    return values;
}

// Each case is seed:rounds:depth. The script writes model.ubj, rows.f64 and probs.f64 into a
// directory named after the seed, which mkdir creates before the script runs.
TEST(TreeModelTest, ConvertedBoostersMatchXgboostPredictions) {
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("oracle.py"), kXgboostOracleScript);
    struct Case {
        int seed, rounds, depth;
    } cases[] = {{3, 100, 6}, {11, 30, 2}, {17, 5, 1}};
    std::string caseArgs, dirs;
    for (const Case& c : cases) {
        caseArgs += " " + std::to_string(c.seed) + ":" + std::to_string(c.rounds) + ":" + std::to_string(c.depth);
        dirs += " " + hxtest::shellQuote(dir.file(std::to_string(c.seed)));
    }
    const hxtest::CommandResult r = hxtest::run("mkdir" + dirs + " && /usr/bin/python3 " +
                                                hxtest::shellQuote(dir.file("oracle.py")) + " " +
                                                hxtest::shellQuote(dir.path()) + caseArgs);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const Case& c : cases) {
        const std::string caseDir = dir.file(std::to_string(c.seed));
        const std::string ubj = hxtest::readFile(caseDir + "/model.ubj");
        const nlohmann::json booster = nlohmann::json::from_ubjson(ubj);
        // The UBJSON booster is converted to the tree text and parsed. There is one tree per class
        // per round, so 4 * rounds trees.
        const TreeModel model(xgboostModelText(booster, {}), "converted");
        ASSERT_EQ(model.treeCount(), size_t(4 * c.rounds));
        const std::vector<double> rows = readDoubles(caseDir + "/rows.f64");
        const std::vector<double> expected = readDoubles(caseDir + "/probs.f64");
        // Rows have six columns, and the expected file holds four probabilities per row.
        const size_t columns = 6, n = rows.size() / columns;
        ASSERT_EQ(expected.size(), 4 * n);
        ASSERT_GT(n, 600u);  // split-point rows were added
        std::vector<double> probs(4 * n);
        model.predict(rows.data(), n, columns, probs.data());
        // Only the largest absolute difference is asserted, so a failure names its row (worst / 4)
        // and class (worst % 4) instead of flooding the output.
        size_t worst = 0;
        for (size_t i = 0; i < probs.size(); ++i) {
            if (std::fabs(probs[i] - expected[i]) > std::fabs(probs[worst] - expected[worst])) worst = i;
        }
        EXPECT_NEAR(probs[worst], expected[worst], 1e-6)
            << "seed " << c.seed << " row " << worst / 4 << " class " << worst % 4;
    }
}

}  // namespace
