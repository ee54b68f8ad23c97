/*
 * Computes the digamma function psi(x), plus the Chebyshev helpers it uses. For |x| <= 10, DPSI
 * evaluates a series for psi(1 + f) with f in [0, 1) and steps to x by the recurrence. Above 10 it
 * uses an asymptotic series. Below -0.5 the reflection term b scales the error estimate, and
 * beyond -10 it also gives the value. Each call sets a per-thread status and error estimate, read
 * by dpsiStatus and dpsiErrorEstimate, and reports problems through the mathError functions.
 * DINITS fixes both series' term counts on the first DPSI call.
 */
#include <algorithm>
#include <cmath>

#include "base/SpecialFunctionReport.h"
#include "base/SpecialFunctions.h"

namespace {

// Coefficients printed by scripts/special-function-coefficients.py.

// Chebyshev series of psi(1 + f), f in [0, 1], in t = 2f - 1.
const double kPsiCoefficients[42] = {
    -0.038057080835217923,   0.49141539302938714,     -0.056815747821244732,
    0.008357821225914313,    -0.0013332328579943426,  0.00022031328706930824,
    -3.7040238178456881e-05, 6.2837936548549899e-06,  -1.0712639085061849e-06,
    1.8312839465484164e-07,  -3.1353509361808512e-08, 5.3728087762007769e-09,
    -9.2116814159784279e-10, 1.5798126521481822e-10,  -2.7098646132380443e-11,
    4.6487228599096836e-12,  -7.975272563830369e-13,  1.3682723857476993e-13,
    -2.3475156060658973e-14, 4.0276307155603541e-15,  -6.9102518531179036e-16,
    1.1856047138863349e-16,  -2.0341689616261561e-17, 3.4900749686463045e-18,
    -5.9880146934976708e-19, 1.0273801628080589e-19,  -1.7627049424561072e-20,
    3.0243228018156919e-21,  -5.1889168302092312e-22, 8.9027730345845717e-23,
    -1.5274742899426727e-23, 2.6207314798962083e-24,  -4.4964642738220702e-25,
    7.7147129596345091e-26,  -1.3236354761887701e-26, 2.270999436240822e-27,
    -3.8964190215374775e-28, 6.6851981388856447e-29,  -1.1469986654912999e-29,
    1.9679385886589647e-30,  -3.3764488189354991e-31, 5.7930703192562739e-32,
};

// Chebyshev series of psi(x) - ln(x) + 1/(2x) for x >= 10, in t = 2 (10/x)^2 - 1.
const double kAsymptoticCoefficients[16] = {
    -0.00083271079106929076, -0.00041625184219273934, 1.0343156097874129e-07,
    -1.2146818413590415e-10, 3.1136943199835616e-13,  -1.3646133719317704e-15,
    9.0205175131541653e-18,  -8.3154299742159149e-20, 1.0122425707390725e-21,
    -1.5627024943562249e-23, 2.9654271680890388e-25,  -6.746868867657015e-27,
    1.8034531169718486e-28,  -5.5690161824485178e-30, 1.9586792261075126e-31,
    -7.7519589214980005e-33,
};

constexpr double kEps = 2.220446049250313e-16;  // 2^-52
constexpr double kRel = kEps;                   // relative error assumed for the argument
constexpr double kSeriesAccuracy = 1.1102230246251566e-17;
constexpr double kXBig = 94906265.62425154;  // beyond it the asymptotic series adds nothing
constexpr double kPi = 3.141592653589793;

struct TermCounts {
    int psi;
    int asymptotic;
};

const TermCounts& termCounts() {
    static const TermCounts counts{DINITS(kPsiCoefficients, 42, kSeriesAccuracy),
                                   DINITS(kAsymptoticCoefficients, 16, kSeriesAccuracy)};
    return counts;
}

// These are per thread, so concurrent calls keep separate results. Status 0 is success, 1 a zero
// argument, 2 a negative integer, and -3 lost precision.
thread_local int tStatus = 0;
thread_local double tErr = 0;

// pi / tan(pi x), with the period taken off first so that pi x does not lose the
// fraction of a large argument.
double reflectionTerm(double x) { return kPi / std::tan(kPi * (x - std::round(x))); }

double failNegativeInteger(double x) {
    tStatus = 2;
    tErr = -1;
    mathErrorReport("DPSI", 2, 2, "X is a negative integer", ',');
    mathErrorValue("X", x, '.');
    return 0;
}

}  // namespace

int dpsiStatus() { return tStatus; }

double dpsiErrorEstimate() { return tErr; }

double DCSEVL(const double* coefficients, int n, double t) {
    if (n < 1) {
        mathErrorReport("DCSEVL", 1, 0, "NUMBER OF TERMS .LE. 0", ',');
        mathErrorInteger("ARG", n, '.');
        return 0;
    }
    // Too many terms is reported, but the series is still evaluated.
    if (n > 1000) {
        mathErrorReport("DCSEVL", 2, 0, "NUMBER OF TERMS .GT. 1000", ',');
        mathErrorInteger("ARG", n, '.');
    }
    double b0 = 0, b1 = 0, b2 = 0;
    const double twoT = 2 * t;
    // Clenshaw recurrence from the highest term down. (b0 - b2) / 2 equals c0 / 2 plus the
    // remaining terms, so the first coefficient counts at half weight.
    for (int i = n - 1; i >= 0; --i) {
        b2 = b1;
        b1 = b0;
        b0 = twoT * b1 - b2 + coefficients[i];
    }
    return (b0 - b2) / 2;
}

int DINITS(const double* coefficients, int n, double eta) {
    if (n < 1) {
        mathErrorReport("DINITS", 1, 0, "Number of coefficients < 1", ',');
        mathErrorInteger("NOS", n, '.');
        return 0;
    }
    double sum = 0;
    int i = n - 1;
    // Sums magnitudes from the last coefficient backwards until they exceed eta. For example, {1,
    // 1e-10, 1e-20} with eta 1e-17 stops at index 1 and keeps 2 terms.
    for (; i > 0; --i) {
        sum += std::fabs(coefficients[i]);
        if (sum > eta) break;
    }
    int count = i + 1;
    // Reported when nothing could be dropped, that is, when the last coefficient alone exceeds
    // eta.
    if (count == n || n == 1) {
        mathErrorReport("DINITS", 2, 0, "Requested accuracy ETA is too small.", ',');
        mathErrorValue("ETA", eta, '.');
    }
    return count;
}

double DPSI(double x) {
    const TermCounts& counts = termCounts();
    tStatus = 0;
    const double y = std::fabs(x);
    double psi, b;
    if (y <= 10) {
        if (x == 0) {
            tStatus = 1;
            tErr = -1;
            mathErrorReport("DPSI", 1, 2, "X is 0.0", '.');
            return 0;
        }
        // The cast truncates toward zero. For negative x, n is lowered by one so that f = x - n
        // lies in (0, 1). For example, x = -2.5 gives n = -3 and f = 0.5.
        int n = static_cast<int>(x);
        if (x < 0) {
            if (x == n) return failNegativeInteger(x);
            n -= 1;
        }
        const double f = x - n;
        psi = DCSEVL(kPsiCoefficients, counts.psi, 2 * f - 1);
        // For x in [1, 2), the series value is psi(x) itself.
        if (n == 1) {
            tErr = kEps;
            return psi;
        }
        if (n > 1) {
            // Upward recurrence psi(z + 1) = psi(z) + 1/z from 1 + f. For example, x = 5.3 adds
            // 1/1.3 through 1/4.3.
            for (int i = 1; i < n; ++i) psi += 1 / (f + i);
        } else {
            // Downward recurrence to x. For x in (0, 1) this subtracts only 1/x. For x = -2.5 it
            // subtracts 1/x through 1/(x + 3).
            for (int i = 0; i <= -n; ++i) psi -= 1 / (x + i);
        }
        // From -0.5 up, the default error kEps is used. Below that, b is computed only to scale
        // the error near a pole.
        if (x >= -0.5) {
            tErr = kEps;
            return psi;
        }
        b = reflectionTerm(x);
    } else {
        // Uses trunc because an int cannot hold such a large x.
        if (x < 0 && x == std::trunc(x)) return failNegativeInteger(x);
        const double ratio = 10 / y;
        const double a =
            y < kXBig ? DCSEVL(kAsymptoticCoefficients, counts.asymptotic, 2 * ratio * ratio - 1)
                      : 0;
        // For positive x: psi(x) = ln x - 1/(2x) + a.
        if (x > 0) {
            tErr = kEps;
            return std::log(x) - 0.5 / x + a;
        }
        // Reflection: psi(x) = psi(1 - x) - pi / tan(pi x), where psi(1 + y) = ln y + 1/(2y) + a.
        // Here -0.5 / x is that 1/(2y), since x = -y.
        b = reflectionTerm(x);
        psi = std::log(y) - 0.5 / x + a - b;
    }
    // Reflection near a pole: the argument's own rounding is magnified by b^2.
    tErr = std::max(std::fabs(kRel * x * b * b / psi), kEps);
    // 2^-26, about 1.5e-8: roughly half the digits of a double.
    const double tol = std::sqrt(kEps);
    if (tErr > tol) {
        tStatus = -3;
        mathErrorReport("DPSI", -3, 1,
                        "Desired precision not achieved because X is too near a negative integer",
                        ',');
        mathErrorText("or a zero of PSI(x)", ',');
        mathErrorValue("TOL", tol, ',');
        mathErrorValue("ERR", tErr, ',');
        mathErrorValue("X", x, '.');
    }
    return psi;
}
