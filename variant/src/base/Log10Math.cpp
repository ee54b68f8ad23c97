/*
 * Builds and serves base-10 logarithm tables: log10(n) and log10(n!) up to a size that
 * growMathTables extends, and the log10(1 + 10^-d) table that approxLog10SumLog10 reads.
 * TableBuilder fills all of them during static initialisation. Lookups past the cached range fall
 * back to direct computation. The sum and normalisation routines subtract the largest value before
 * raising ten to each power, so that very negative logs do not all underflow to zero.
 */
#include "base/Log10Math.h"

#include <algorithm>
#include <limits>

namespace log10_tables {
double sumTable[kSumTableSize];
float sumTableF[kSumTableSize];
}  // namespace log10_tables

namespace {

constexpr int kInitialTableSize = 201;
constexpr double kLog10E = 0.4342944819032518;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Built before any ordinary static initialiser (the vectors first, in declaration order),
// so that registries and other start-up code may already use these functions.
__attribute__((init_priority(200))) std::vector<double> gLog10;           // log10(n)
__attribute__((init_priority(200))) std::vector<double> gLog10Factorial;  // log10(n!)

struct TableBuilder {
    TableBuilder() {
        growMathTables(kInitialTableSize);
        for (int k = 0; k < log10_tables::kSumTableSize; ++k) {
            const double v = std::log10(1.0 + std::pow(10.0, -k / 10000.0));
            log10_tables::sumTable[k] = v;
            log10_tables::sumTableF[k] = static_cast<float>(v);
        }
    }
};
__attribute__((init_priority(200))) TableBuilder gTableBuilder;

}  // namespace

void growMathTables(int n) {
    const int have = static_cast<int>(gLog10.size());
    if (n <= have) return;
    gLog10.resize(n);
    gLog10Factorial.resize(n);
    for (int i = have; i < n; ++i) {
        // Entry 0 is -infinity for log10 and 0 for the factorial, since 0! = 1. Each later
        // factorial entry adds log10(i), so entry 3 is log10 2 + log10 3 = log10 6.
        gLog10[i] = i == 0 ? -std::numeric_limits<double>::infinity() : std::log10(i);
        gLog10Factorial[i] = i == 0 ? 0.0 : gLog10Factorial[i - 1] + gLog10[i];
    }
}

double cachedLog10(int n) {
    if (n < 0) return kNaN;
    if (n < static_cast<int>(gLog10.size())) return gLog10[n];
    return std::log10(n);
}

double log10Factorial(int n) {
    if (n < 0) return kNaN;
    if (n < static_cast<int>(gLog10Factorial.size())) return gLog10Factorial[n];
    // lgamma(n + 1) is ln(n!), and multiplying by log10(e) converts it to base 10.
    return std::lgamma(n + 1.0) * kLog10E;
}

double log10BinomialCoefficient(int n, int k) {
    if (n < k || n < 0 || k < 0) return kNaN;
    return log10Factorial(n) - log10Factorial(k) - log10Factorial(n - k);
}

double log10BinomialProbability(int n, int k, double log10p) {
    if (log10p > 1e-18) return kNaN;
    const double log10q = log10p > 0 ? 0.0 : std::log10(1.0 - std::pow(10.0, log10p));
    double result = log10BinomialCoefficient(n, k);
    // A term with no trials contributes log10(1) even when its probability is 0.
    if (n - k != 0) result += (n - k) * log10q;
    if (k != 0) result += k * log10p;
    return result;
}

double log10SumLog10(const double* begin, const double* end) {
    const double m = *std::max_element(begin, end);
    // When every input is -infinity (all probabilities zero), this returns -infinity and avoids
    // -infinity minus -infinity in the loop.
    if (m == -std::numeric_limits<double>::infinity()) return m;
    double sum = 0;
    // Scaling by the maximum makes the largest term 1. For {0, 0}, sum is 2 and the result is
    // log10 2, about 0.301.
    for (const double* p = begin; p != end; ++p) sum += std::pow(10.0, *p - m);
    return m + std::log10(sum);
}

void normalizeFromLog10(double* begin, double* end, bool takeLog, bool subtractMaxOnly) {
    const double m = *std::max_element(begin, end);
    if (subtractMaxOnly) {
        for (double* p = begin; p != end; ++p) *p -= m;
        return;
    }
    double sum = 0;
    for (const double* p = begin; p != end; ++p) sum += std::pow(10.0, *p - m);
    // s is the log10 of the total, computed as in log10SumLog10, so in the !takeLog case the
    // values end up summing to 1.
    const double s = m + std::log10(sum);
    for (double* p = begin; p != end; ++p) *p = takeLog ? *p - s : std::pow(10.0, *p - s);
}
