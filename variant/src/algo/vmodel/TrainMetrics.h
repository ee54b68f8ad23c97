// The validation metrics of tree training and the early-stopping rule. The metrics are the
// weighted multiclass log-loss and error rate of gradient-boosting practice:
//   logloss = sum_i w_i * -ln(max(p_i[y_i], 1e-15)) / sum_i w_i
//   error   = sum_i w_i * [some class k != y_i has p_i[k] >= p_i[y_i]] / sum_i w_i
// (a tie with the true class counts as an error); without weights every w_i is 1.
#pragma once

#include <cstddef>
#include <vector>

constexpr int kTrainMetricCount = 2;
// Names in evaluation order; smaller is better for both.
extern const char* const kTrainMetricNames[kTrainMetricCount];

// Softmax of `classes` raw scores per row, in place.
void softmaxRows(double* scores, size_t rows, int classes);

double multiLogloss(const double* probs, const float* labels, const float* weights, size_t rows, int classes);
double multiError(const double* probs, const float* labels, const float* weights, size_t rows, int classes);

// Tracks the best round of each metric. A metric improves only when strictly better; the
// first metric, in evaluation order, that has gone `patience` rounds without improving
// stops the training, whose model then keeps that metric's rounds 0..best.
class EarlyStopping {
public:
    explicit EarlyStopping(int patience);

    // Takes round `round`'s metric values (kTrainMetricCount); true when training must stop.
    bool update(int round, const double* values);
    // The round the stopping metric was best at; valid after update returned true.
    int bestRound() const { return best_[size_t(stopper_)]; }
    int stoppingMetric() const { return stopper_; }

private:
    int patience_;
    int stopper_ = -1;
    std::vector<double> bestValue_;
    std::vector<int> best_;
};
