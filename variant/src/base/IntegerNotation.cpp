/*
 * Parses a whole string as an integer in C notation. A leading "0x" or "0X" selects base 16, any
 * other leading '0' followed by more text selects base 8, and all other text goes unchanged to
 * parseInteger. On the non-decimal path, from_chars reads the magnitude into the unsigned type
 * that matches T, and the magnitude is then range-checked against T before the sign is applied.
 */
#include "base/IntegerNotation.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "base/TextParse.h"

template <typename T>
int parseIntegerInCNotation(std::string_view text, T& out) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "integers only");
    std::string_view digits = text;
    // For an unsigned T the '-' is not stripped, so "-0x1" does not start with '0' and reaches
    // parseInteger as decimal text.
    const bool negative = std::is_signed_v<T> && !digits.empty() && digits[0] == '-';
    if (negative) digits.remove_prefix(1);
    int base = 10;
    // A lone "0" stays decimal. "017" is octal 15, and "08" fails because from_chars stops at the
    // 8.
    if (digits.size() > 1 && digits[0] == '0') {
        const bool hex = digits[1] == 'x' || digits[1] == 'X';
        base = hex ? 16 : 8;
        digits.remove_prefix(hex ? 2 : 1);
    }
    if (base == 10) return parseInteger(text, out);
    // from_chars would take a second sign; the notation has none after the prefix.
    if (digits.empty() || digits[0] == '-') return EINVAL;
    using Magnitude = std::make_unsigned_t<T>;
    Magnitude magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (ec == std::errc::result_out_of_range) return ERANGE;
    if (ec != std::errc() || end != digits.data() + digits.size()) return EINVAL;
    const Magnitude largest = Magnitude(std::numeric_limits<T>::max());
    if (negative) {
        // A negative value may reach one past the positive limit. For int32_t, "-0x80000000" gives
        // a magnitude of largest + 1, which is allowed.
        if (magnitude > largest + 1) return ERANGE;
        out = T(Magnitude(0) - magnitude);
    } else {
        if (magnitude > largest) return ERANGE;
        out = T(magnitude);
    }
    return 0;
}

template int parseIntegerInCNotation<int32_t>(std::string_view, int32_t&);
template int parseIntegerInCNotation<uint32_t>(std::string_view, uint32_t&);
template int parseIntegerInCNotation<long>(std::string_view, long&);
template int parseIntegerInCNotation<unsigned long>(std::string_view, unsigned long&);
template int parseIntegerInCNotation<long long>(std::string_view, long long&);
template int parseIntegerInCNotation<unsigned long long>(std::string_view, unsigned long long&);
