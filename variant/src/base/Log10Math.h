// Arithmetic on base-10 logarithms of probabilities: sums of powers of ten, exact and by
// table, normalisation, cached log10(n) and log10(n!), binomial terms and powers of ten.
#pragma once

#include <cmath>
#include <vector>

namespace log10_tables {
// Entry k is log10(1 + 10^(-k / 10000)): a difference of up to 8 in steps of 1e-4.
constexpr int kSumTableSize = 80001;
extern double sumTable[kSumTableSize];
extern float sumTableF[kSumTableSize];
}  // namespace log10_tables

// Extends the log10(n) and log10(n!) tables to n entries (never shrinks). Call during
// set-up, before threads read the tables.
void growMathTables(int n);

// log10(n); NaN for n < 0 and -infinity for 0.
double cachedLog10(int n);
// log10(n!); NaN for n < 0.
double log10Factorial(int n);
// log10 of n choose k; NaN when n < k or either is negative.
double log10BinomialCoefficient(int n, int k);
// log10 of the probability of k successes in n trials of probability 10^log10p; NaN when
// log10p is above 1e-18.
double log10BinomialProbability(int n, int k, double log10p);

// log10 of the sum of 10^x over a non-empty range.
double log10SumLog10(const double* begin, const double* end);
inline double log10SumLog10(const std::vector<double>& values) {
    return log10SumLog10(values.data(), values.data() + values.size());
}

// Makes a non-empty range of log10 values into normalised probabilities: with
// subtractMaxOnly the largest value is just subtracted; otherwise the log10 of the total
// is subtracted (takeLog) or every value becomes its share of the total (!takeLog).
void normalizeFromLog10(double* begin, double* end, bool takeLog, bool subtractMaxOnly = false);

inline double pow10(double x) { return std::pow(10.0, x); }
inline float pow10f(float x) { return std::pow(10.0f, x); }

// log10(10^a + 10^b) by one table lookup; within 3e-5 of the exact value.
inline double approxLog10SumLog10(double a, double b) {
    const double big = a > b ? a : b;
    const double small = a > b ? b : a;
    const double d = big - small;
    // Also taken for -infinity operands, whose difference is infinite or NaN.
    if (!(d < 8.0)) return big;
    return big + log10_tables::sumTable[static_cast<int>(d * 10000.0 + 0.5)];
}

inline float approxLog10SumLog10f(float a, float b) {
    const float big = a > b ? a : b;
    const float small = a > b ? b : a;
    const double d = static_cast<double>(big - small);
    if (!(d < 8.0)) return big;
    return big + log10_tables::sumTableF[static_cast<int>(d * 10000.0 + 0.5)];
}
