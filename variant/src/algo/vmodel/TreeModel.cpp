/*
 * Parses a text dump of a softmax multiclass gradient-boosting model and evaluates it on rows of
 * doubles. The constructor splits the text into header keys and per-tree key maps, checks that the
 * header describes whole iterations of `num_class` trees, and then has addTree validate each tree
 * and append it to shared flat arrays. In those arrays a child index of 0 or more addresses
 * nodes_, and a negative index c addresses leaves_[~c]. roots_ holds one entry per tree, in file
 * order. rawScores and predict walk every root for a row and add each leaf value to the class
 * given by tree index modulo trees per iteration; predict also applies softmax.
 */
#include "algo/vmodel/TreeModel.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string_view>

#include "base/Exception.h"
#include "base/TextUtil.h"
#include "base/TextFields.h"
#include "base/TextParse.h"

namespace {

// Missing types of numeric splits; 0 (none) reads NaN as 0.
constexpr uint8_t kMissingZero = 1, kMissingNaN = 2;
// Values this close to zero count as zero for the "zero is missing" splits.
constexpr double kZeroThreshold = 1e-35;

[[noreturn]] void fail(const std::string& source, const std::string& problem) {
    throw RuntimeError(source + ": invalid tree model: " + problem);
}

using Keys = std::map<std::string, std::string, std::less<>>;

// The key is looked up without insertion, and `where` prefixes the message with the tree name so
// that a failure points to its tree.
const std::string& required(const Keys& keys, const char* key, const std::string& source,
                            const std::string& where) {
    auto found = keys.find(key);
    if (found == keys.end()) fail(source, where + "lacks \"" + key + "\"");
    return found->second;
}

template <typename T>
T number(std::string_view text, const char* key, const std::string& source,
         const std::string& where) {
    T value{};
    int code;
    if constexpr (std::is_floating_point_v<T>) {
        code = parseReal(text, value);
        // Thresholds may be written as "inf".
        if (code == 34 && std::isinf(value)) code = 0;
    } else {
        code = parseInteger<T>(text, value);
    }
    if (code != 0) fail(source, where + "\"" + key + "\" holds \"" + std::string(text) + "\"");
    return value;
}

// The field count must match exactly. For example, a tree with num_leaves 3 must list 3 leaf_value
// fields and 2 fields for each split array.
template <typename T>
std::vector<T> numbers(const Keys& keys, const char* key, size_t count, const std::string& source,
                       const std::string& where) {
    std::vector<std::string_view> fields;
    splitWhitespaceFields(required(keys, key, source, where), fields);
    if (fields.size() != count) {
        fail(source, printfString("%s\"%s\" has %zu values, %zu expected", where.c_str(), key,
                                   fields.size(), count));
    }
    std::vector<T> values;
    values.reserve(count);
    for (std::string_view field : fields) values.push_back(number<T>(field, key, source, where));
    return values;
}

}  // namespace

struct TreeModel::TreeText {
    std::string name;
    Keys keys;
};

TreeModel::TreeModel(const std::string& text, const std::string& source) {
    Keys header;
    std::vector<TreeText> trees;
    bool ended = false, first = true;
    size_t at = 0;
    // Reading stops at "end of trees"; anything after that line is ignored.
    while (at < text.size() && !ended) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos) eol = text.size();
        std::string_view line = trimSpace(std::string_view(text).substr(at, eol - at));
        at = eol + 1;
        // The first line, after trimming, must be exactly "tree"; it carries no key.
        if (first) {
            if (line != "tree") fail(source, "the text does not begin with \"tree\"");
            first = false;
            continue;
        }
        if (line.empty()) continue;
        if (line == "end of trees") {
            ended = true;
            continue;
        }
        const size_t eq = line.find('=');
        // Lines without '=' are skipped, so unknown content does not stop parsing.
        if (eq == std::string_view::npos) continue;
        std::string key(line.substr(0, eq));
        std::string value(trimSpace(line.substr(eq + 1)));
        // A "Tree=" line opens a new tree; every later key belongs to it until the next one, and
        // keys before the first tree form the header.
        if (key == "Tree") {
            trees.push_back({"tree " + value + ": ", {}});
        } else if (trees.empty()) {
            header[key] = value;
        } else {
            trees.back().keys[key] = value;
        }
    }
    // `first` is still set only when no line was read, that is, the text was empty.
    if (first) fail(source, "the text is empty");
    if (!ended) fail(source, "\"end of trees\" is missing");

    const std::string top;
    classes_ = number<int>(required(header, "num_class", source, top), "num_class", source, top);
    auto perIteration = header.find("num_tree_per_iteration");
    // When the header omits num_tree_per_iteration, it is taken to equal num_class, which is the
    // only value the check below accepts.
    treesPerIteration_ = perIteration == header.end()
                             ? classes_
                             : number<int>(perIteration->second, "num_tree_per_iteration", source, top);
    const std::string& objective = required(header, "objective", source, top);
    // The objective must start with "multiclass " followed by a space and at least two classes,
    // with one tree per class in each iteration.
    if (classes_ < 2 || treesPerIteration_ != classes_ || !startsWith(objective, "multiclass ") ||
        startsWith(objective, "multiclassova")) {
        fail(source, printfString("a softmax multiclass model is expected, not objective \"%s\" "
                                   "with %d classes and %d trees per iteration",
                                   objective.c_str(), classes_, treesPerIteration_));
    }
    const int maxFeature =
        number<int>(required(header, "max_feature_idx", source, top), "max_feature_idx", source, top);
    // Because trees are assigned to classes by index modulo the class count, a partial last
    // iteration would leave some classes short a tree.
    if (trees.empty() || trees.size() % size_t(classes_) != 0) {
        fail(source, printfString("%zu trees do not make whole iterations of %d classes",
                                   trees.size(), classes_));
    }
    for (const TreeText& tree : trees) addTree(tree, source);
    // Every split must read a column the model declares. With max_feature_idx 9, rows need 10
    // columns, and a split on feature 10 fails here.
    if (featuresUsed_ > maxFeature + 1) {
        fail(source, printfString("a split reads feature %d beyond max_feature_idx %d",
                                   featuresUsed_ - 1, maxFeature));
    }
}

void TreeModel::addTree(const TreeText& tree, const std::string& source) {
    const std::string& where = tree.name;
    const Keys& keys = tree.keys;
    auto linear = keys.find("is_linear");
    // A linear tree is refused outright; an absent is_linear or a value of "0" means a plain tree.
    if (linear != keys.end() && linear->second != "0") fail(source, where + "linear trees are not supported");
    const int leafCount = number<int>(required(keys, "num_leaves", source, where), "num_leaves", source, where);
    if (leafCount < 1) fail(source, where + "\"num_leaves\" must be at least 1");
    const std::vector<double> leafValues = numbers<double>(keys, "leaf_value", size_t(leafCount), source, where);
    // Leaf values of all trees share one array, so this tree's leaf i is stored at leafBase + i.
    const int32_t leafBase = int32_t(leaves_.size());
    leaves_.insert(leaves_.end(), leafValues.begin(), leafValues.end());
    if (leafCount == 1) {
        // A tree with a single leaf has no nodes, and its root is the encoded leaf itself.
        roots_.push_back(~leafBase);
        return;
    }

    const size_t splits = size_t(leafCount - 1);
    const auto feature = numbers<int32_t>(keys, "split_feature", splits, source, where);
    const auto threshold = numbers<double>(keys, "threshold", splits, source, where);
    const auto decision = numbers<int32_t>(keys, "decision_type", splits, source, where);
    const auto left = numbers<int32_t>(keys, "left_child", splits, source, where);
    const auto right = numbers<int32_t>(keys, "right_child", splits, source, where);
    auto catCountText = keys.find("num_cat");
    const int catCount = catCountText == keys.end() ? 0 : number<int>(catCountText->second, "num_cat", source, where);
    if (catCount < 0) fail(source, where + "\"num_cat\" is negative");
    std::vector<int32_t> catBoundaries;
    std::vector<uint32_t> catWords;
    if (catCount > 0) {
        // For this tree, set s covers cat_threshold words from boundaries[s] up to
        // boundaries[s+1], so the boundaries must start at 0 and never fall.
        catBoundaries = numbers<int32_t>(keys, "cat_boundaries", size_t(catCount) + 1, source, where);
        if (catBoundaries[0] != 0 || !std::is_sorted(catBoundaries.begin(), catBoundaries.end()))
            fail(source, where + "\"cat_boundaries\" must rise from 0");
        catWords = numbers<uint32_t>(keys, "cat_threshold", size_t(catBoundaries.back()), source, where);
    }

    const int32_t nodeBase = int32_t(nodes_.size());
    const uint32_t catBase = uint32_t(catBits_.size());
    // Bit words of all trees share one array, and catBase shifts this tree's word offsets into it.
    catBits_.insert(catBits_.end(), catWords.begin(), catWords.end());
    // Every child is a later node or a leaf, each reached once: the walk always ends.
    std::vector<bool> reached(splits, false), leafReached(size_t(leafCount), false);
    // Node 0 is the root. Because every node child must have a larger index than its parent,
    // checking nodes in order finds any node that no parent reached before it is used.
    reached[0] = true;
    auto child = [&](size_t parent, int32_t c) -> int32_t {
        if (c >= 0) {
            // A node child must be a later node of this tree that no other parent has claimed;
            // this rules out cycles and shared subtrees.
            if (size_t(c) >= splits || size_t(c) <= parent || reached[size_t(c)])
                fail(source, printfString("%snode %zu has a bad child %d", where.c_str(), parent, c));
            reached[size_t(c)] = true;
            return nodeBase + c;
        }
        const int32_t leaf = ~c;
        // Each leaf index must be in range and reached exactly once, so a leaf cannot be the
        // target of two parents.
        if (leaf >= leafCount || leafReached[size_t(leaf)])
            fail(source, printfString("%snode %zu has a bad leaf %d", where.c_str(), parent, c));
        leafReached[size_t(leaf)] = true;
        return ~(leafBase + leaf);
    };
    for (size_t i = 0; i < splits; ++i) {
        if (!reached[i]) fail(source, printfString("%snode %zu has no parent", where.c_str(), i));
        if (feature[i] < 0) fail(source, printfString("%snode %zu reads a negative feature", where.c_str(), i));
        Node node{};
        node.feature = feature[i];
        node.threshold = threshold[i];
        node.categorical = decision[i] & 1;
        // Bit 0 of decision_type marks a categorical split, bit 1 set sends missing values left
        // (so defaultRight is cleared), and bits 2 and 3 give the missing type.
        node.defaultRight = !((decision[i] >> 1) & 1);
        node.missing = uint8_t((decision[i] >> 2) & 3);
        // Only numeric splits whose missing values are NaN take the fast branchless step;
        // categorical splits and splits with the none or zero missing types go through slowChild.
        node.slowPath = node.categorical || node.missing != kMissingNaN;
        if (node.missing > kMissingNaN || decision[i] < 0 || decision[i] > 15)
            fail(source, printfString("%snode %zu has decision type %d", where.c_str(), i, decision[i]));
        if (node.categorical) {
            const double index = threshold[i];
            // A categorical threshold is the whole-number index of the tree's category set. It is
            // replaced by the index of that set's entry in the model-wide catSets_.
            if (!(index >= 0 && index < catCount) || index != std::floor(index))
                fail(source, printfString("%snode %zu names category set %g of %d", where.c_str(), i, index, catCount));
            const size_t set = size_t(index);
            node.threshold = double(catSets_.size());
            catSets_.push_back({catBase + uint32_t(catBoundaries[set]),
                                uint32_t(catBoundaries[set + 1] - catBoundaries[set])});
        } else if (std::isnan(threshold[i])) {
            fail(source, printfString("%snode %zu has no threshold", where.c_str(), i));
        }
        node.child[0] = child(i, left[i]);
        node.child[1] = child(i, right[i]);
        featuresUsed_ = std::max(featuresUsed_, feature[i] + 1);
        nodes_.push_back(node);
    }
    roots_.push_back(nodeBase);
}

// Decides the child for splits that need more than a numeric comparison. The result is a node
// index or an encoded leaf, like the Node children.
int32_t TreeModel::slowChild(const Node& node, double value) const {
    if (node.categorical) {
        // Missing, negative and unlisted categories all go right.
        bool listed = false;
        // Only values in the uint32_t range can name a category. The category is truncated, so for
        // example 37 tests bit 5 of the set's word 1, and words beyond the set mean the category
        // is not listed.
        if (value >= 0 && value < 4294967296.0) {
            const uint32_t category = uint32_t(value);
            const uint32_t word = category >> 5;
            const CatSet& set = catSets_[size_t(node.threshold)];
            listed = word < set.words && (catBits_[set.begin + word] >> (category & 31)) & 1u;
        }
        return node.child[listed ? 0 : 1];
    }
    // With missing types none and zero, NaN reads as 0. For the zero type, anything within 1e-35
    // of zero then takes the default direction instead of the threshold test.
    if (std::isnan(value)) value = 0;
    if (node.missing == kMissingZero && std::fabs(value) <= kZeroThreshold) return node.child[node.defaultRight];
    return node.child[value <= node.threshold ? 0 : 1];
}

// Walks one row from node `at` until a negative index appears and returns the leaf's position in
// leaves_.
inline int32_t TreeModel::leafOf(const double* row, int32_t at) const {
    while (at >= 0) {
        const Node& node = nodes_[size_t(at)];
        const double value = row[node.feature];
        if (__builtin_expect(node.slowPath, 0)) {
            at = slowChild(node, value);
            continue;
        }
        // Chosen without a branch: which way a value goes is what the data decides.
        const unsigned right = std::isnan(value) ? node.defaultRight : unsigned(!(value <= node.threshold));
        at = node.child[right];
    }
    return ~at;
}

// `out` must hold classes_ values. Tree t adds to class t modulo trees per iteration, so with 3
// classes trees 0, 3 and 6 all feed class 0.
void TreeModel::rawScores(const double* row, double* out) const {
    std::fill(out, out + classes_, 0.0);
    for (size_t t = 0; t < roots_.size(); ++t)
        out[t % size_t(treesPerIteration_)] += leaves_[size_t(leafOf(row, roots_[t]))];
}

// One step of a walk that may have ended (a leaf, < 0), without a branch on the data.
inline int32_t TreeModel::step(int32_t at, const double* row) const {
    // A walk that has already ended reads node 0 only so that the step stays branch-free, and it
    // keeps its leaf index unchanged.
    const Node& node = nodes_[size_t(at < 0 ? 0 : at)];
    const double value = row[node.feature];
    int32_t next;
    if (__builtin_expect(node.slowPath, 0)) {
        next = slowChild(node, value);
    } else {
        next = node.child[std::isnan(value) ? node.defaultRight : unsigned(!(value <= node.threshold))];
    }
    return at < 0 ? at : next;
}

// `rows` is row-major with `columns` values per row, and `out` receives rowCount times classes_
// softmax probabilities, matching what rawScores followed by softmaxRows would give.
void TreeModel::predict(const double* rows, size_t rowCount, size_t columns, double* out) const {
    const size_t k = size_t(classes_);
    std::fill(out, out + rowCount * k, 0.0);
    // Every tree goes over a block of rows while its nodes are in cache, four rows at a time
    // so that their walks overlap.
    constexpr size_t kBlock = 64;
    for (size_t first = 0; first < rowCount; first += kBlock) {
        const size_t last = std::min(rowCount, first + kBlock);
        for (size_t t = 0; t < roots_.size(); ++t) {
            const int32_t root = roots_[t];
            // `sum` points at the current tree's class within the block's first row; moving it by
            // k moves to the same class in the next row.
            double* sum = out + first * k + t % size_t(treesPerIteration_);
            const double* row = rows + first * columns;
            size_t r = first;
            for (; r + 4 <= last; r += 4, sum += 4 * k, row += 4 * columns) {
                int32_t a0 = root, a1 = root, a2 = root, a3 = root;
                // Leaves are negative: the sign bit of the AND is clear while one walk goes on.
                while ((a0 & a1 & a2 & a3) >= 0) {
                    a0 = step(a0, row);
                    a1 = step(a1, row + columns);
                    a2 = step(a2, row + 2 * columns);
                    a3 = step(a3, row + 3 * columns);
                }
                sum[0] += leaves_[size_t(~a0)];
                sum[k] += leaves_[size_t(~a1)];
                sum[2 * k] += leaves_[size_t(~a2)];
                sum[3 * k] += leaves_[size_t(~a3)];
            }
            // Rows left over when the block size is not a multiple of four are walked one at a
            // time.
            for (; r < last; ++r, sum += k, row += columns) *sum += leaves_[size_t(leafOf(row, root))];
        }
    }
    for (size_t r = 0; r < rowCount; ++r) {
        double* p = out + r * k;
        // Subtracting the row maximum before exp keeps the softmax from overflowing, as in
        // softmaxRows.
        const double top = *std::max_element(p, p + k);
        double total = 0;
        for (size_t c = 0; c < k; ++c) total += p[c] = std::exp(p[c] - top);
        for (size_t c = 0; c < k; ++c) p[c] /= total;
    }
}
