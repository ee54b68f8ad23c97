#include "base/DecimalText.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// 10^-1 ... 10^-4 as doubles lie just above the real powers, so a >= kNegativePow10[k] holds
// exactly when a is at least the real 10^-k.
constexpr double kNegativePow10[] = {1, 1e-1, 1e-2, 1e-3, 1e-4};
constexpr uint64_t kIntPow10[] = {1ull,
                                  10ull,
                                  100ull,
                                  1000ull,
                                  10000ull,
                                  100000ull,
                                  1000000ull,
                                  10000000ull,
                                  100000000ull,
                                  1000000000ull,
                                  10000000000ull,
                                  100000000000ull,
                                  1000000000000ull,
                                  10000000000000ull,
                                  100000000000000ull,
                                  1000000000000000ull,
                                  10000000000000000ull};
// The direct path handles this many decimals; more go the exact way.
constexpr int kMaxDirectDecimals = 17;

double pow10(int exponent) { return exponent >= 0 ? kPow10[exponent] : kNegativePow10[-exponent]; }

// "nan", "inf" with their sign, as printf writes them; false for a finite value.
bool appendSpecial(std::string& text, double value) {
    if (std::isfinite(value)) return false;
    if (std::signbit(value)) text += '-';
    text += std::isnan(value) ? "nan" : "inf";
    return true;
}

// n = a * 10^q rounded to the nearest integer, for a >= 0 and q <= kMaxDirectDecimals. The
// double product is off by at most half its last bit: false when that could put it on the
// other side of a half (or on an exact tie), or when it passes 2^53.
bool roundScaled(double a, int q, uint64_t& n) {
    double s = a * kPow10[q];
    if (!(s < 0x1p53)) return false;
    double whole = std::floor(s);
    double fraction = s - whole;
    if (std::fabs(fraction - 0.5) <= s * 0x1p-52) return false;
    n = uint64_t(whole) + (fraction > 0.5 ? 1 : 0);
    return true;
}

// n / 10^q with exactly q decimals (no point for q = 0).
void appendScaled(std::string& text, uint64_t n, int q) {
    char digits[48];
    char* end = digits + sizeof digits;
    char* p = end;
    for (int i = 0; i < q; ++i) {
        *--p = char('0' + n % 10);
        n /= 10;
    }
    if (q > 0) *--p = '.';
    do {
        *--p = char('0' + n % 10);
        n /= 10;
    } while (n);
    text.append(p, end);
}

// The library's exact conversion, which prints as printf does.
void appendExact(std::string& text, double value, std::chars_format format, int precision) {
    size_t old = text.size();
    // Fixed notation of the largest double: a sign, 309 digits, the point and the decimals.
    text.resize(old + 320 + size_t(precision));
    char* begin = &text[old];
    std::to_chars_result r = std::to_chars(begin, &text[0] + text.size(), value, format, precision);
    text.resize(old + size_t(r.ptr - begin));
}

}  // namespace

void appendFixed(std::string& text, double value, int decimals) {
    if (decimals < 0) decimals = 0;
    if (appendSpecial(text, value)) return;
    uint64_t n;
    if (decimals <= kMaxDirectDecimals && roundScaled(std::fabs(value), decimals, n)) {
        if (std::signbit(value)) text += '-';
        appendScaled(text, n, decimals);
        return;
    }
    appendExact(text, value, std::chars_format::fixed, decimals);
}

void appendGeneral(std::string& text, double value, int digits) {
    int p = digits > 0 ? digits : 1;
    if (appendSpecial(text, value)) return;
    double a = std::fabs(value);
    if (a == 0) {
        text += std::signbit(value) ? "-0" : "0";
        return;
    }
    // Fixed style applies when the exponent x of the value rounded to p digits has
    // -4 <= x < p: then the text is the value with p - 1 - x decimals, trailing zeros dropped.
    if (p <= 15 && a >= kNegativePow10[4] && a < kPow10[p]) {
        int x = p - 1;
        while (x > -4 && a < pow10(x)) --x;
        int q = p - 1 - x;
        uint64_t n;
        bool ok = roundScaled(a, q, n);
        if (ok && n >= kIntPow10[p]) {
            // Rounding carried into a new digit: one decimal fewer.
            --q;
            ok = q >= 0 && roundScaled(a, q, n);
        }
        if (ok && n >= kIntPow10[p - 1] && n < kIntPow10[p]) {
            while (q > 0 && n % 10 == 0) {
                n /= 10;
                --q;
            }
            if (std::signbit(value)) text += '-';
            appendScaled(text, n, q);
            return;
        }
    }
    appendExact(text, value, std::chars_format::general, p);
}
