// Direct number printing against the C library's printf, which it must match byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/DecimalText.h"

namespace {

// "%.*" reads the precision as an int argument placed before the value.
std::string printed(const char* format, int precision, double value) {
    // %.6f of the largest double takes 317 characters (309 integer digits, sign, point, six
    // decimals), which fits in 512.
    char text[512];
    snprintf(text, sizeof text, format, precision, value);
    return text;
}

// Values where rounding is easy to get wrong: exact binary ties, decimal halves that are not
// exact in binary, carries into a new digit, the borders of %g's styles, specials and extremes;
// then random values of every scale and random bit patterns.
std::vector<double> trickyValues() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // For example, 0.125 and 2.5 are exact binary ties, 1.005 is a decimal half that binary cannot
    // hold exactly, and 0.9995 carries into a new digit at low precision.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  nan,
                                  -nan,
                                  inf,
                                  -inf,
                                  0.125,
                                  0.375,
                                  -0.125,
                                  2.5,
                                  3.5,
                                  0.5,
                                  1.5,
                                  -0.5,
                                  0.005,
                                  1.005,
                                  -0.001,
                                  -0.0049,
                                  0.9995,
                                  0.99995,
                                  9.9995,
                                  999.5,
                                  99950.0,
                                  0.00099995,
                                  0.0001,
                                  0.000099999,
                                  1e-5,
                                  4.9e-324,
                                  2.2250738585072014e-308,
                                  1e15,
                                  1e16,
                                  9007199254740993.0,
                                  1e22,
                                  1e23,
                                  1.7976931348623157e308,
                                  -1.7976931348623157e308,
                                  123456789012345678.0,
                                  2147483647.0,
                                  59.87,
                                  0.3333333333};
    // A fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937_64 random(20261214);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int i = 0; i < 200000; ++i) {
        double v;
        // The five kinds of value take turns by i % 5, so each kind gives 40000 values.
        switch (i % 5) {
            case 0:
                v = unit(random) * 1000;
                break;
            case 1:  // decimal halves at several scales
                // Gives (k + 0.5) / 10^e with k from −1000000 to 1000000 and e from 0 to 6; for
                // example, k = 12 and e = 2 give 0.125.
                v = (double(int64_t(random() % 2000001) - 1000000) + 0.5) /
                    std::pow(10.0, double(random() % 7));
                break;
            case 2:  // dyadic values, many of them exact ties
                // The divisor is a power of two from 1 to 2048, so the quotient is exact and often
                // sits exactly on a rounding tie.
                v = double(int64_t(random() % 200001) - 100000) / double(1 << (random() % 12));
                break;
            case 3: {
                // Any bit pattern is allowed here, so NaNs, infinities and subnormals turn up too.
                uint64_t bits = random();
                memcpy(&v, &bits, sizeof v);
                break;
            }
            default:
                // Magnitudes below 2^70 and down to around 2^-70 and smaller.
                v = std::ldexp(unit(random), int(random() % 140) - 70);
                break;
        }
        values.push_back(v);
    }
    return values;
}

TEST(DecimalText, FixedAndGeneralMatchPrintf) {
    const std::vector<double> values = trickyValues();
    int failures = 0;
    for (double v : values) {
        // After ten mismatches no more precisions are tried, which keeps the failure output short.
        for (int precision = 0; precision <= 6 && failures < 10; ++precision) {
            std::string fixed, general;
            appendFixed(fixed, v, precision);
            appendGeneral(general, v, precision);
            std::string expectFixed = printed("%.*f", precision, v);
            std::string expectGeneral = printed("%.*g", precision, v);
            failures += fixed != expectFixed || general != expectGeneral;
            EXPECT_EQ(fixed, expectFixed) << "%." << precision << "f of " << v;
            EXPECT_EQ(general, expectGeneral) << "%." << precision << "g of " << v;
        }
    }
    // Precision beyond the direct path, and text appended after what is there.
    std::string text = "x=";
    // A precision of 25 goes beyond the values tested above, and the result must follow the
    // existing "x=".
    appendFixed(text, 1.0 / 3, 25);
    EXPECT_EQ(text, "x=" + printed("%.*f", 25, 1.0 / 3));
}

TEST(DecimalText, IntegersOfEveryWidth) {
    std::string text;
    // The magnitude of the smallest int32 has no positive int32 counterpart, so negation cannot be
    // done in int32.
    appendDecimal(text, std::numeric_limits<int32_t>::min());
    text += ' ';
    appendDecimal(text, std::numeric_limits<int64_t>::max());
    text += ' ';
    appendDecimal(text, std::numeric_limits<uint64_t>::max());
    text += ' ';
    appendDecimal(text, size_t(0));
    EXPECT_EQ(text, "-2147483648 9223372036854775807 18446744073709551615 0");
}

}  // namespace
