// Numbers appended to a text exactly as printf prints them in the C locale ("%d", "%.Nf",
// "%.Ng"), without printf's cost: writers of many small values (VCF records) call these once per
// value.
#pragma once

#include <charconv>
#include <string>
#include <type_traits>

// "%d", "%ld", "%u", "%zu"... of any integer.
template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
inline void appendDecimal(std::string& text, T value) {
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// "%.*f" of value with the given number of decimals (at least 0): correctly rounded, ties to
// even on the exact binary value, "-0.00" for negative values that round to zero, "nan", "-nan",
// "inf" and "-inf" for the special values.
void appendFixed(std::string& text, double value, int decimals);

// "%.*g" of value with the given number of significant digits (0 counts as 1).
void appendGeneral(std::string& text, double value, int digits);
