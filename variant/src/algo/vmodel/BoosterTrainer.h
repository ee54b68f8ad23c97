// One training of one tree model with XGBoost: reads the training, validation and test
// matrices and weights, grows one tree per class per round, evaluates each round on the
// validation rows and stops early, and returns the kept rounds as model text.
//   BoosterTrainer trainer(parameters, files);  // six paths: train, its weights, valid, ..., test
//   trainer.train();
//   std::string text = trainer.modelText(featureNames);
// Messages begin "Model Training: "; every failure throws RuntimeError.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "algo/vmodel/HyperParameters.h"
#include "algo/vmodel/TrainMetrics.h"

// A matrix file read back: one label and `columns` values per row, row-major, as floats for
// XGBoost (values beyond the float range clamped to it, NaN missing).
struct TrainingMatrix {
    std::vector<float> labels;
    std::vector<float> values;
    size_t columns = 0;
    size_t rows() const { return labels.size(); }
};

// Reads a matrix file; RuntimeError "<what> <path>: <problem>" for a file that cannot be read,
// a field that is not a number, a label outside 0..classes-1 or rows of unequal width.
TrainingMatrix readTrainingMatrix(const std::string& path, int classes, const std::string& what);

// Appends one weight per line until the end or an empty line; RuntimeError "Model Training:
// Error loading weights <path>..." when the file cannot be read or a line is not a number.
void readWeights(const std::string& path, std::vector<float>& weights);

class BoosterTrainer {
public:
    BoosterTrainer(const ParameterMap& parameters, const std::vector<std::string>& files);
    ~BoosterTrainer();
    BoosterTrainer(const BoosterTrainer&) = delete;
    BoosterTrainer& operator=(const BoosterTrainer&) = delete;

    void train();
    // The model text of the kept rounds; `featureNames` names the matrix columns.
    std::string modelText(const std::vector<std::string>& featureNames) const;

    // Validation metrics of every round trained, in kTrainMetricNames order.
    const std::vector<std::array<double, kTrainMetricCount>>& history() const { return history_; }
    int keptRounds() const { return kept_; }
    bool hasTestData() const { return hasTest_; }

private:
    void evaluate(int round);

    int trees_ = 0;
    int patience_ = 0;
    int classes_ = 0;
    bool hasTest_ = false;
    void* train_ = nullptr;
    void* valid_ = nullptr;
    void* booster_ = nullptr;
    std::vector<float> validLabels_, validWeights_;
    std::vector<double> margins_, probs_;
    std::vector<std::array<double, kTrainMetricCount>> history_;
    int kept_ = 0;
};
