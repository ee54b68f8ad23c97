// A multiclass gradient-boosted tree ensemble read from LightGBM's public text model format
// ("tree", header keys, "Tree=<i>" blocks, "end of trees"): tree i adds to class i modulo
// the trees per iteration, and the class sums become probabilities by softmax. Numeric
// splits send a value <= the threshold left, a missing value its node's default way;
// categorical splits send the listed categories left. The parsed trees are read-only, so
// every engine shares one model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TreeModel {
public:
    // Parses a model text. Throws RuntimeError naming `source` and the problem for a text
    // that is not a softmax multiclass model of this format or whose trees do not hold.
    TreeModel(const std::string& text, const std::string& source);

    int classCount() const { return classes_; }
    // One more than the highest feature index a split reads; 0 for a model without splits.
    int featuresUsed() const { return featuresUsed_; }
    size_t treeCount() const { return roots_.size(); }

    // Class probabilities of `rows` row-major rows of `columns` doubles each, classCount()
    // per row. The caller makes sure columns >= featuresUsed().
    void predict(const double* rows, size_t rowCount, size_t columns, double* out) const;
    // The summed tree outputs of one row, one per class.
    void rawScores(const double* row, double* out) const;

private:
    // Children: >= 0 an internal node of nodes_, < 0 the leaf ~child of leaves_.
    // 24 bytes, so that a tree's nodes stay few cache lines.
    struct Node {
        // Categorical splits: the index of their set in catSets_.
        double threshold;
        int32_t feature;
        int32_t child[2];  // left, right
        // Categorical, or missing type other than NaN: the slow path.
        uint8_t slowPath;
        uint8_t categorical;
        uint8_t missing;  // 0 none (NaN reads as 0), 1 zero, 2 NaN
        uint8_t defaultRight;
    };
    // The words [begin, begin + words) of catBits_.
    struct CatSet {
        uint32_t begin;
        uint32_t words;
    };

    struct TreeText;
    void addTree(const TreeText& tree, const std::string& source);
    int32_t leafOf(const double* row, int32_t node) const;
    int32_t slowChild(const Node& node, double value) const;
    int32_t step(int32_t at, const double* row) const;

    int classes_ = 0;
    int treesPerIteration_ = 0;
    int featuresUsed_ = 0;
    std::vector<Node> nodes_;
    std::vector<double> leaves_;
    std::vector<uint32_t> catBits_;
    std::vector<CatSet> catSets_;
    std::vector<int32_t> roots_;
};
