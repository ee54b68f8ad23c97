/*
 * Provides the evaluation side of tree training. softmaxRows turns each row of raw class scores
 * into probabilities, and the two metrics average a per-row loss through weightedMean.
 * EarlyStopping takes both metric values each round and decides when to stop. Scores and
 * probabilities are laid out row-major, `classes` values per row.
 */
#include "algo/vmodel/TrainMetrics.h"

#include <algorithm>
#include <cmath>
#include <limits>

const char* const kTrainMetricNames[kTrainMetricCount] = {"multi_logloss", "multi_error"};

namespace {

constexpr double kSmallestProbability = 1e-15;

// A null weights pointer gives every row weight 1, so both metrics become plain means.
double weightOf(const float* weights, size_t i) { return weights ? double(weights[i]) : 1.0; }

// The weighted mean of per-row losses.
template <typename Loss>
double weightedMean(const double* probs, const float* labels, const float* weights, size_t rows, int classes,
                    Loss loss) {
    double sum = 0, total = 0;
    for (size_t i = 0; i < rows; ++i) {
        const double w = weightOf(weights, i);
        sum += w * loss(probs + i * size_t(classes), int(labels[i]));
        total += w;
    }
    return sum / total;
}

}  // namespace

void softmaxRows(double* scores, size_t rows, int classes) {
    for (size_t i = 0; i < rows; ++i) {
        double* row = scores + i * size_t(classes);
        // Subtracting the row's maximum keeps exp from overflowing, so the largest score maps to
        // exp(0) = 1. For example, scores {1, 2} become about {0.269, 0.731}.
        const double top = *std::max_element(row, row + classes);
        double sum = 0;
        for (int k = 0; k < classes; ++k) sum += row[k] = std::exp(row[k] - top);
        for (int k = 0; k < classes; ++k) row[k] /= sum;
    }
}

double multiLogloss(const double* probs, const float* labels, const float* weights, size_t rows, int classes) {
    return weightedMean(probs, labels, weights, rows, classes, [](const double* p, int label) {
        // The clamp keeps a zero probability finite: p = 0 costs -ln(1e-15), about 34.5.
        return -std::log(std::max(p[label], kSmallestProbability));
    });
}

double multiError(const double* probs, const float* labels, const float* weights, size_t rows, int classes) {
    return weightedMean(probs, labels, weights, rows, classes, [classes](const double* p, int label) {
        for (int k = 0; k < classes; ++k)
            if (k != label && p[k] >= p[label]) return 1.0;
        return 0.0;
    });
}

EarlyStopping::EarlyStopping(int patience)
    : patience_(patience),
      bestValue_(kTrainMetricCount, std::numeric_limits<double>::infinity()),
      best_(kTrainMetricCount, 0) {}

// Metrics are checked in order, and the first stale one returns at once, so later metrics are not
// updated that round. For example, with patience 3 and a best at round 5, round 8 stops (8 - 5 >=
// 3) and the best round is 5.
bool EarlyStopping::update(int round, const double* values) {
    for (int j = 0; j < kTrainMetricCount; ++j) {
        if (values[j] < bestValue_[size_t(j)]) {
            bestValue_[size_t(j)] = values[j];
            best_[size_t(j)] = round;
        } else if (round - best_[size_t(j)] >= patience_) {
            stopper_ = j;
            return true;
        }
    }
    return false;
}
