/*
 * Checks the log10-space helpers against direct computation. Covered are the approximate and exact
 * log10 of a sum of powers of ten, normalisation of log10 values, cached logs, factorials,
 * binomials and pow10. Reference values come from std::pow, std::log10 and std::lgamma, with
 * tolerances that allow for the approximation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "base/Log10Math.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// EXPECT_NEAR that also accepts two equal infinities.
void expectClose(double got, double want, double tolerance) {
    // EXPECT_NEAR fails on two equal infinities because their difference is NaN, so those are
    // compared for equality.
    if (std::isinf(want)) {
        EXPECT_EQ(got, want);
    } else {
        EXPECT_NEAR(got, want, tolerance);
    }
}

// This reference sum powers each value directly, so it only works while 10^x fits in a double,
// that is for values well below about 308.
double directLog10Sum(const std::vector<double>& xs) {
    double sum = 0;
    for (double x : xs) sum += std::pow(10.0, x);
    return std::log10(sum);
}

TEST(Log10Math, ApproxSumAgainstDirectComputation) {
    struct Case {
        double a, b, expected;
    } edges[] = {
        {-3.25, -3.25, -3.25 + std::log10(2.0)},
        {-1, -kInf, -1},
        {-kInf, -1, -1},
        {-kInf, -kInf, -kInf},
        {-2, -10, -2},  // a difference of exactly 8
        {-10, -2, -2},
    };
    for (const Case& c : edges) {
        // These edges must hold exactly for doubles. Equal inputs add log10 2, -inf is the
        // identity, and at a gap of 8 the larger value is returned unchanged.
        EXPECT_EQ(approxLog10SumLog10(c.a, c.b), c.expected) << c.a << " " << c.b;
        EXPECT_FLOAT_EQ(approxLog10SumLog10f(float(c.a), float(c.b)), float(c.expected))
            << c.a << " " << c.b;
    }
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> value(-30, 5), gap(0, 9);
    for (int i = 0; i < 20000; ++i) {
        // Gaps run from 0 to 9, so pairs fall on both sides of the gap of 8 seen above, and both
        // argument orders are tried.
        const double a = value(rng), b = a - gap(rng);
        const double exact = directLog10Sum({a, b});
        EXPECT_NEAR(approxLog10SumLog10(a, b), exact, 3e-5) << a << " " << b;
        EXPECT_NEAR(approxLog10SumLog10(b, a), exact, 3e-5) << a << " " << b;
        EXPECT_NEAR(approxLog10SumLog10f(float(a), float(b)), exact, 4e-5) << a << " " << b;
    }
}

TEST(Log10Math, ExactSumAndNormalisation) {
    const std::vector<std::vector<double>> lists = {
        {-1.5}, {-1, -2, -3}, {0, 0, 0, 0}, {-0.3, -kInf, -12.75, -0.31}, {2.5, -300}};
    for (const auto& xs : lists) {
        EXPECT_NEAR(log10SumLog10(xs), directLog10Sum(xs), 1e-14);

        std::vector<double> logs = xs, linear = xs, shifted = xs;
        // true keeps the result in log10 by subtracting the total, and false turns it into linear
        // values summing to 1. The fourth argument instead shifts the values so the largest
        // becomes exactly 0.
        normalizeFromLog10(logs.data(), logs.data() + logs.size(), true);
        normalizeFromLog10(linear.data(), linear.data() + linear.size(), false);
        normalizeFromLog10(shifted.data(), shifted.data() + shifted.size(), true, true);
        const double total = directLog10Sum(xs);
        double sum = 0;
        for (size_t i = 0; i < xs.size(); ++i) {
            // A -inf entry stays -inf after normalisation.
            expectClose(logs[i], xs[i] - total, 1e-14);
            EXPECT_NEAR(linear[i], std::pow(10.0, xs[i] - total), 1e-15);
            sum += linear[i];
        }
        EXPECT_NEAR(sum, 1.0, 1e-15);
        EXPECT_EQ(*std::max_element(shifted.begin(), shifted.end()), 0.0);
    }
    // Values whose powers overflow a double are summed after the shift by the maximum.
    EXPECT_NEAR(log10SumLog10({400, 400}), 400 + std::log10(2.0), 1e-12);
    // A list of only -inf sums to -inf rather than NaN.
    EXPECT_EQ(log10SumLog10({-kInf, -kInf}), -kInf);
}

TEST(Log10Math, CachedLogsFactorialsAndBinomials) {
    // cachedLog10 maps 0 to -inf and negative input to NaN; log10Factorial of a negative number is
    // NaN.
    EXPECT_EQ(cachedLog10(0), -kInf);
    EXPECT_TRUE(std::isnan(cachedLog10(-1)));
    EXPECT_TRUE(std::isnan(log10Factorial(-1)));
    EXPECT_EQ(log10Factorial(0), 0);
    for (int n : {1, 7, 200, 201, 5000, 100000}) {
        EXPECT_NEAR(cachedLog10(n), std::log10(n), 1e-15) << n;
        // The tolerance is relative: 1e-13 times the value once that exceeds 1.
        EXPECT_NEAR(log10Factorial(n), std::lgamma(n + 1.0) / std::log(10.0),
                    1e-13 * std::max(1.0, log10Factorial(n)))
            << n;
    }
    const double before = log10Factorial(5000);
    // After growing the tables to 6000, the cached log of 5999 must still be exact to 1e-15.
    growMathTables(6000);
    EXPECT_NEAR(log10Factorial(5000), before, 1e-9);  // running sum against lgamma
    EXPECT_NEAR(cachedLog10(5999), std::log10(5999), 1e-15);

    // k above n and negative n give NaN; choosing 0 of 5 gives 1, which is 0 in log10.
    EXPECT_TRUE(std::isnan(log10BinomialCoefficient(3, 5)));
    EXPECT_TRUE(std::isnan(log10BinomialCoefficient(-1, 0)));
    EXPECT_EQ(log10BinomialCoefficient(5, 0), 0);
    EXPECT_NEAR(log10BinomialCoefficient(10, 3), std::log10(120.0), 1e-14);

    struct Case {
        int n, k;
        double log10p, expected;
    } cases[] = {
        {10, 3, std::log10(0.2), std::log10(120 * std::pow(0.2, 3) * std::pow(0.8, 7))},
        {4, 4, 0, 0},      // p = 1, every trial succeeds
        {4, 3, 0, -kInf},  // p = 1, a failure is impossible
        {4, 0, -kInf, 0},  // p = 0, no success
        {4, 1, -kInf, -kInf},
        {3, 1, 5e-19, 0 + std::log10(3.0)},  // rounding above 0 counts as p = 1
    };
    // The first case is log10 of 120 × 0.2^3 × 0.8^7. With p of 1 or 0, the result is 0 or -inf
    // depending on whether the outcome is certain or impossible.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " " << c.k << " " << c.log10p);
        expectClose(log10BinomialProbability(c.n, c.k, c.log10p), c.expected, 1e-14);
    }
    // A log10p of 1e-17 lies beyond the rounding allowance that 5e-19 fell within, so it counts as
    // a probability above 1 and gives NaN.
    EXPECT_TRUE(std::isnan(log10BinomialProbability(3, 1, 1e-17)));
    EXPECT_NEAR(pow10(-2.5), std::pow(10.0, -2.5), 1e-18);
    EXPECT_FLOAT_EQ(pow10f(1.5f), 31.622776f);
}

}  // namespace
