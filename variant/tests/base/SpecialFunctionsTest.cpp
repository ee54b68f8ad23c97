#include <gtest/gtest.h>

#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/SpecialFunctions.h"

namespace {

const std::string kDollars(72, '$');

double relativeGap(double got, double want, double scale) { return std::fabs(got - want) / scale; }

TEST(Digamma, MatchesBoostOverItsRange) {
    EXPECT_NEAR(DPSI(1), -0.5772156649015329, 1e-16);
    EXPECT_NEAR(DPSI(0.5), -1.9635100260214235, 1e-15);

    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<double> xs = {1e-300, 1e-8,   0.1, 1.4616321449683623, 2,   9.999,
                              10,     10.001, 1e3, 94906265,           1e9, 1e300};
    for (int i = 0; i < 4000; ++i) xs.push_back(std::pow(10, -8 + 16 * unit(rng)));
    for (double x : xs) {
        const double want = boost::math::digamma(x);
        EXPECT_LE(relativeGap(DPSI(x), want, std::max(std::fabs(want), 1.0)), 1e-13) << x;
        EXPECT_EQ(dpsiStatus(), 0);
    }
    // Negative arguments away from the poles, on both sides of the reflection at -10.
    for (int i = 0; i < 4000; ++i) {
        const double x = -60 * unit(rng);
        const double frac = x - std::floor(x);
        if (frac < 0.01 || frac > 0.99) continue;
        const double want = boost::math::digamma(x);
        EXPECT_LE(relativeGap(DPSI(x), want, std::max(std::fabs(want), 1.0)), 1e-13) << x;
    }
}

struct FatalCase {
    double x;
    const char* stderrText;
    const char* message;
};

TEST(Digamma, FatalArgumentsReportAndThrow) {
    const FatalCase cases[] = {
        {0, " SUBPROGRAM DPSI REPORTS ERROR NO.    1\nError: X is 0.0 \n",
         "Error: DPSI reports error 1: X is 0.0\n"},
        {-2,
         " SUBPROGRAM DPSI REPORTS ERROR NO.    2\nError: X is a negative integer \n"
         "Error: X\t = -2 \n",
         "Error: DPSI reports error 2: X is a negative integer, X = -2\n"},
        {-40,
         " SUBPROGRAM DPSI REPORTS ERROR NO.    2\nError: X is a negative integer \n"
         "Error: X\t = -40 \n",
         "Error: DPSI reports error 2: X is a negative integer, X = -40\n"},
    };
    for (const FatalCase& c : cases) {
        testing::internal::CaptureStderr();
        std::string message;
        try {
            DPSI(c.x);
        } catch (const InvalidArgument& e) {
            message = e.what();
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(err, " \n" + kDollars + "\n" + c.stderrText + kDollars + "\n \n");
        EXPECT_EQ(dpsiStatus(), c.x == 0 ? 1 : 2);
        EXPECT_EQ(dpsiErrorEstimate(), -1);
    }
    // The function stays usable afterwards.
    EXPECT_NEAR(DPSI(1), -0.5772156649015329, 1e-16);
}

TEST(Digamma, NearANegativeIntegerWarnsAndReturns) {
    const double x = -2 + 1e-9;
    testing::internal::CaptureStderr();
    const double got = DPSI(x);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dpsiStatus(), -3);
    EXPECT_GT(dpsiErrorEstimate(), 1.4901161193847656e-08);
    EXPECT_NEAR(got, boost::math::digamma(x), 1e-6 * std::fabs(got));
    const std::string expectedStart =
        " \n" + kDollars +
        "\n SUBPROGRAM DPSI REPORTS ERROR NO.   -3\n"
        "Desired precision not achieved because X is too near a negative integer \n"
        "or a zero of PSI(x) \nTOL\t = 1.49012e-08 \nERR\t = ";
    EXPECT_EQ(err.substr(0, expectedStart.size()), expectedStart);
    const std::string expectedEnd = " \nX\t = -2 \n" + kDollars + "\n \n";
    ASSERT_GE(err.size(), expectedEnd.size());
    EXPECT_EQ(err.substr(err.size() - expectedEnd.size()), expectedEnd);
}

TEST(Digamma, ChebyshevHelpersReportBadTermCountsWithoutThrowing) {
    const std::vector<double> zeros(1001, 0.0);
    const std::vector<double> one{1e-3};
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* body;
    } cases[] = {
        {"DCSEVL 0", [&] { EXPECT_EQ(DCSEVL(zeros.data(), 0, 0.5), 0); },
         " SUBPROGRAM DCSEVL REPORTS ERROR NO.    1\nNUMBER OF TERMS .LE. 0 \n\tARG =     0\n"},
        {"DCSEVL 1001", [&] { EXPECT_EQ(DCSEVL(zeros.data(), 1001, 0.5), 0); },
         " SUBPROGRAM DCSEVL REPORTS ERROR NO.    2\nNUMBER OF TERMS .GT. 1000 \n"
         "\tARG =  1001\n"},
        {"DINITS 0", [&] { EXPECT_EQ(DINITS(one.data(), 0, 1e-17), 0); },
         " SUBPROGRAM DINITS REPORTS ERROR NO.    1\nNumber of coefficients < 1 \n"
         "\tNOS =     0\n"},
        {"DINITS 1", [&] { EXPECT_EQ(DINITS(one.data(), 1, 1e-17), 1); },
         " SUBPROGRAM DINITS REPORTS ERROR NO.    2\nRequested accuracy ETA is too small. \n"
         "ETA\t = 1e-17 \n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(c.call()) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  " \n" + kDollars + "\n" + c.body + kDollars + "\n \n")
            << c.what;
    }
    // Series of 1 + 2 T1 + 3 T2 at t = 0.5: 1/2 + 2 * 0.5 + 3 * (2 * 0.25 - 1).
    const double c[] = {1, 2, 3};
    EXPECT_DOUBLE_EQ(DCSEVL(c, 3, 0.5), 0.5 + 1 - 1.5);
    const double tail[] = {1, 1e-3, 1e-10, 1e-20};
    EXPECT_EQ(DINITS(tail, 4, 1e-12), 3);
}

TEST(InverseErfc, MatchesBoostOverItsRange) {
    EXPECT_EQ(inverseErfc(1), 0);
    EXPECT_NEAR(inverseErfc(0.5), 0.476936276204470, 1e-15);

    std::vector<double> xs = {1e-310, 5e-324,  4.9e-16, 5e-16, 5.1e-16, 0.0025, 0.0024999,
                              0.2,    0.19999, 0.20001, 1.8,   1.80001, 0.5,    1.5};
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 3000; ++i) {
        xs.push_back(2 * unit(rng));
        const double tailX = std::pow(10, -300 * unit(rng));
        xs.push_back(tailX);
        xs.push_back(2 - tailX);
        xs.push_back(std::pow(10, -16 * unit(rng)));
    }
    for (double x : xs) {
        if (!(x > 0 && x < 2)) continue;
        const double want = boost::math::erfc_inv(x);
        EXPECT_LE(relativeGap(inverseErfc(x), want, std::fabs(want)), 1e-13) << x;
        if (2 - (2 - x) == x) {
            EXPECT_EQ(inverseErfc(2 - x), -inverseErfc(x)) << x;
        }
    }
}

}  // namespace
