/*
 * Converts an XGBoost booster document for a multiclass softmax objective into the LightGBM text
 * model format. xgboostModelText checks the learner and writes the header. For each tree, readTree
 * takes the node arrays out of the document, TextTree::emit rewrites them in preorder with leaves
 * as ~index, and appendList prints the arrays. thresholdBelowFloat turns XGBoost's strict "<" on
 * floats into a "<=" on doubles. That conversion depends on inputs being clamped by
 * xgboostFeatureValue. Every problem, including a JSON document of the wrong shape, ends in a
 * RuntimeError thrown by fail.
 */
#include "algo/vmodel/XgboostModelText.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "base/Exception.h"

namespace {

constexpr int kNumerical = 0;
// decision_type bits: 1 categorical, 2 missing goes left, 8 the missing value is NaN.
constexpr int kCategorical = 1, kDefaultLeft = 2, kMissingNaN = 8;

[[noreturn]] void fail(const std::string& problem) {
    throw RuntimeError("XGBoost model conversion: " + problem);
}

// One XGBoost tree, its arrays taken out of the document once.
struct XTree {
    std::vector<int> left, right, feature, type, defaultLeft;
    std::vector<float> condition;
    std::vector<std::vector<uint32_t>> categories;  // per node, empty unless categorical
};

template <typename T>
std::vector<T> array(const nlohmann::json& tree, const char* key) {
    const nlohmann::json& value = tree.at(key);
    // A missing key makes at() throw a json exception, which xgboostModelText reports as a wrongly
    // shaped document.
    if (!value.is_array()) fail(std::string("\"") + key + "\" is not an array");
    std::vector<T> out;
    out.reserve(value.size());
    for (const nlohmann::json& item : value) {
        // A float32 leaf or threshold: JSON writes it in full, UBJSON as float32.
        if (item.is_null()) out.push_back(std::numeric_limits<T>::quiet_NaN());
        else out.push_back(T(item.get<double>()));
    }
    return out;
}

XTree readTree(const nlohmann::json& tree) {
    XTree x;
    x.left = array<int>(tree, "left_children");
    x.right = array<int>(tree, "right_children");
    x.feature = array<int>(tree, "split_indices");
    x.defaultLeft = array<int>(tree, "default_left");
    x.condition = array<float>(tree, "split_conditions");
    const size_t n = x.left.size();
    // Without split_type, every node is treated as numerical.
    x.type = tree.contains("split_type") ? array<int>(tree, "split_type") : std::vector<int>(n, kNumerical);
    if (x.right.size() != n || x.feature.size() != n || x.defaultLeft.size() != n ||
        x.condition.size() != n || x.type.size() != n || n == 0) {
        fail("a tree's node arrays differ in length");
    }
    x.categories.resize(n);
    if (tree.contains("categories_nodes")) {
        const auto nodes = array<int>(tree, "categories_nodes");
        const auto segments = array<int64_t>(tree, "categories_segments");
        const auto sizes = array<int64_t>(tree, "categories_sizes");
        const auto categories = array<int64_t>(tree, "categories");
        if (segments.size() != nodes.size() || sizes.size() != nodes.size())
            fail("a tree's category arrays differ in length");
        for (size_t i = 0; i < nodes.size(); ++i) {
            // Each node's list is the categories[segment, segment + size) slice, and that slice
            // must lie inside the categories array.
            if (nodes[i] < 0 || size_t(nodes[i]) >= n || segments[i] < 0 || sizes[i] < 0 ||
                size_t(segments[i] + sizes[i]) > categories.size()) {
                fail("a tree's category list is out of range");
            }
            std::vector<uint32_t>& bits = x.categories[size_t(nodes[i])];
            for (int64_t j = segments[i]; j < segments[i] + sizes[i]; ++j) {
                const int64_t category = categories[size_t(j)];
                if (category < 0 || category > INT32_MAX) fail("a category is out of range");
                // Category c sets bit c & 31 of word c >> 5. For example, 37 sets bit 5 of word 1,
                // and the set grows to hold its highest category.
                const size_t word = size_t(category) >> 5;
                if (bits.size() <= word) bits.resize(word + 1, 0);
                bits[word] |= 1u << (category & 31);
            }
        }
    }
    return x;
}

// The arrays of one text tree, nodes in preorder so that every child follows its parent.
struct TextTree {
    std::vector<int> feature, decision, left, right;
    std::vector<double> threshold, leaves;
    std::vector<std::vector<uint32_t>> catSets;

    int addNode(int f, double t, int d) {
        feature.push_back(f);
        threshold.push_back(t);
        decision.push_back(d);
        left.push_back(0);
        right.push_back(0);
        return int(feature.size()) - 1;
    }

    int emit(const XTree& x, int n, int depth) {
        // The depth limit also ends recursion when child links form a cycle.
        if (n < 0 || size_t(n) >= x.left.size() || depth > 4096) fail("a tree's child is out of range");
        const size_t i = size_t(n);
        // A left child of -1 marks a leaf, and its split_conditions entry holds the leaf value.
        if (x.left[i] == -1) {
            leaves.push_back(double(x.condition[i]));
            // The first leaf becomes -1 and the second -2, matching the "< 0 is a leaf" rule for
            // children.
            return ~int(leaves.size() - 1);
        }
        if (x.type[i] == kNumerical) {
            const int node = addNode(x.feature[i], thresholdBelowFloat(x.condition[i]),
                                     kMissingNaN | (x.defaultLeft[i] ? kDefaultLeft : 0));
            // Children are emitted after their parent is added, which gives preorder. The links
            // are stored by index afterwards because the recursion grows the vectors.
            const int l = emit(x, x.left[i], depth + 1);
            const int r = emit(x, x.right[i], depth + 1);
            left[size_t(node)] = l;
            right[size_t(node)] = r;
            return node;
        }
        if (!x.defaultLeft[i]) {
            // Missing values go to the listed side, where a categorical split never sends
            // them: a guard split sends them there first.
            const int guard = addNode(x.feature[i], std::numeric_limits<double>::infinity(), kMissingNaN);
            const int l = emitCategorical(x, i, depth);
            // x.right's subtree is emitted twice, once under the guard and once under the
            // categorical split, because each text node has a single parent.
            const int r = emit(x, x.right[i], depth + 1);
            left[size_t(guard)] = l;
            right[size_t(guard)] = r;
            return guard;
        }
        return emitCategorical(x, i, depth);
    }

    int emitCategorical(const XTree& x, size_t i, int depth) {
        catSets.push_back(x.categories[i]);
        // The threshold of a categorical node is the index of its set, and cat_boundaries locates
        // that set.
        const int node = addNode(x.feature[i], double(catSets.size() - 1), kCategorical | kMissingNaN);
        // The text format sends listed categories left, and here they lead to x.right, so the
        // children are swapped. Unlisted categories, and missing values when default_left is set,
        // reach x.left.
        const int l = emit(x, x.right[i], depth + 1);
        const int r = emit(x, x.left[i], depth + 1);
        left[size_t(node)] = l;
        right[size_t(node)] = r;
        return node;
    }
};

template <typename T>
void appendList(std::string& out, const char* key, const std::vector<T>& values) {
    out += key;
    out += '=';
    char buffer[64];
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ' ';
        // %.17g prints enough digits for a double to read back exactly, so thresholds and leaf
        // values keep their bits.
        if constexpr (std::is_floating_point_v<T>) snprintf(buffer, sizeof buffer, "%.17g", double(values[i]));
        else snprintf(buffer, sizeof buffer, "%lld", (long long)values[i]);
        out += buffer;
    }
    out += '\n';
}

int intParameter(const nlohmann::json& value, const char* key) {
    // XGBoost keeps its parameters as strings.
    try {
        // A non-numeric string makes stoi throw, and a JSON value of another type makes get throw.
        // Both errors derive from std::exception.
        return value.is_string() ? std::stoi(value.get<std::string>()) : value.get<int>();
    } catch (const std::exception&) {
        fail(std::string("\"") + key + "\" is not a number");
    }
}

}  // namespace

double xgboostFeatureValue(double value) {
    // Clamping to the finite float range keeps every value below an overflowed threshold (returned
    // as +inf) and at or above -FLT_MAX (returned as -inf).
    if (value > FLT_MAX) return FLT_MAX;
    if (value < -FLT_MAX) return -FLT_MAX;
    return value;
}

double thresholdBelowFloat(float threshold) {
    if (std::isnan(threshold) || threshold == -HUGE_VALF) fail("a threshold is not a number above -inf");
    // XGBoost's cut above a column's largest value may overflow: every clamped value lies
    // below it. Nothing clamped lies below the lowest float, and -inf is the closest.
    if (threshold == HUGE_VALF) return HUGE_VAL;
    if (threshold == -FLT_MAX) return -HUGE_VAL;
    const float below = std::nextafter(threshold, -std::numeric_limits<float>::infinity());
    // Halfway between two floats is a double; ties round to the float with the even mantissa.
    const double middle = (double(below) + double(threshold)) / 2;
    // middle is the exact halfway point between the two floats. A double equal to it rounds to
    // whichever float has the even mantissa, so if that float is threshold, the result steps one
    // double lower. Either way, v <= result exactly when float(v) < threshold.
    return float(middle) < threshold ? middle : std::nextafter(middle, -HUGE_VAL);
}

std::string xgboostModelText(const nlohmann::json& booster, const std::vector<std::string>& featureNames) {
    try {
        const nlohmann::json& learner = booster.at("learner");
        const std::string objective = learner.at("objective").at("name").get<std::string>();
        // Both objectives give the same summed scores, which the text format's softmax turns into
        // probabilities.
        if (objective != "multi:softprob" && objective != "multi:softmax")
            fail("objective \"" + objective + "\" is not multiclass");
        const nlohmann::json& parameters = learner.at("learner_model_param");
        const int classes = intParameter(parameters.at("num_class"), "num_class");
        const int features = intParameter(parameters.at("num_feature"), "num_feature");
        if (classes < 2) fail("fewer than two classes");
        // An empty name list means generated names Column_0, Column_1, and so on.
        if (!featureNames.empty() && int(featureNames.size()) != features)
            fail(std::to_string(featureNames.size()) + " feature names for " + std::to_string(features) + " features");
        const nlohmann::json& model = learner.at("gradient_booster").at("model");
        const nlohmann::json& trees = model.at("trees");
        const nlohmann::json& treeInfo = model.at("tree_info");
        // For example, 3 classes need 3, 6, 9 and so on trees, with one tree_info entry per tree.
        if (trees.size() != treeInfo.size() || trees.empty() || trees.size() % size_t(classes) != 0)
            fail("the trees do not make whole iterations");

        std::string out = "tree\nversion=v3\n";
        const std::string k = std::to_string(classes);
        // With num_tree_per_iteration equal to the class count, tree t adds to class t % k.
        out += "num_class=" + k + "\nnum_tree_per_iteration=" + k + "\nlabel_index=0\n";
        out += "max_feature_idx=" + std::to_string(features - 1) + "\nobjective=multiclass num_class:" + k + "\n";
        out += "feature_names=";
        for (int f = 0; f < features; ++f) {
            const std::string name = featureNames.empty() ? "Column_" + std::to_string(f) : featureNames[size_t(f)];
            // Names share one space-separated key=value line, so a blank or '=' would split it.
            if (name.empty() || name.find_first_of(" \t\n\r=") != std::string::npos)
                fail("feature name \"" + name + "\" is empty or holds a blank or '='");
            out += (f ? " " : "") + name;
        }
        out += "\nfeature_infos=";
        for (int f = 0; f < features; ++f) out += f ? " none" : "none";
        out += "\n\n";

        for (size_t t = 0; t < trees.size(); ++t) {
            // With 3 classes, tree 4 must belong to class 1, so the document's tree order matches
            // the round-robin the text format assumes.
            if (treeInfo[t].get<int64_t>() != int64_t(t % size_t(classes)))
                fail("tree " + std::to_string(t) + " does not belong to class " + std::to_string(t % size_t(classes)));
            const XTree x = readTree(trees[t]);
            TextTree tree;
            tree.emit(x, 0, 0);
            // Guard nodes reuse their categorical split's feature, so they pass this check as
            // well.
            for (int f : tree.feature)
                if (f < 0 || f >= features) fail("tree " + std::to_string(t) + " splits on feature " + std::to_string(f));
            // Boundaries accumulate word counts. For example, sets of 2 and 1 words give 0 2 3.
            std::vector<int> boundaries{0};
            std::vector<uint32_t> words;
            for (const auto& set : tree.catSets) {
                words.insert(words.end(), set.begin(), set.end());
                boundaries.push_back(int(words.size()));
            }
            out += "Tree=" + std::to_string(t) + "\nnum_leaves=" + std::to_string(tree.leaves.size()) +
                   "\nnum_cat=" + std::to_string(tree.catSets.size()) + "\n";
            appendList(out, "split_feature", tree.feature);
            appendList(out, "threshold", tree.threshold);
            appendList(out, "decision_type", tree.decision);
            appendList(out, "left_child", tree.left);
            appendList(out, "right_child", tree.right);
            appendList(out, "leaf_value", tree.leaves);
            // The cat_boundaries and cat_threshold lines are written only for trees that hold
            // categorical splits.
            if (!tree.catSets.empty()) {
                appendList(out, "cat_boundaries", boundaries);
                appendList(out, "cat_threshold", words);
            }
            out += "is_linear=0\nshrinkage=1\n\n\n";
        }
        out += "end of trees\n\nparameters:\n[objective: multiclass]\n";
        out += "[num_class: " + k + "]\nend of parameters\n\npandas_categorical:null\n";
        return out;
    } catch (const nlohmann::json::exception& e) {
        fail(std::string("the booster document does not have the expected shape: ") + e.what());
    }
}
