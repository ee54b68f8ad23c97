// One counting cell of the recalibration tables and its empirical-quality estimate.
// Errors are fixed-point integers (24 fraction bits) so that sums over threads, shards and
// partial tables are exact in any order.
#pragma once

#include <cstdint>
#include <string>

constexpr int kErrorFractionBits = 24;
constexpr double kErrorUnit = 1.0 / (1 << kErrorFractionBits);

struct QCalDataUnit {
    double reported = 0;
    double empirical = -1.0;
    int64_t observations = 0;
    int64_t errors = 0;

    QCalDataUnit() = default;
    // From table texts: the leading number of each (0 when there is none).
    QCalDataUnit(const std::string& reportedText, const std::string& observationsText,
                 const std::string& errorsText);

    double errorCount() const { return errors * kErrorUnit; }

    // The most likely Phred quality (0 to 60, capped at maxQuality) of a binomial error
    // rate given these counts, under a Gaussian prior around priorMean. Cached in empirical.
    double empiricalQuality(int maxQuality, double priorMean);
};
static_assert(sizeof(QCalDataUnit) == 32, "cells are 32 bytes");

// The estimate's tables: prior[d] for d = 0..40, -Q/10 and log10(1 - 10^(-Q/10)) for
// Q = 0..60.
constexpr int kPriorTableSize = 41;
constexpr int kEstimateQualities = 61;
extern const double* const qualPriorTable;
extern const double* const qualLog10ErrorTable;
extern const double* const qualLog10CorrectTable;
