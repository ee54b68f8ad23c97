/*
 * Implements the cutting and number reading declared in the header. forEachPiece is the one
 * cutting loop behind splitInPlace and splitString, and forEachKeyValue passes each piece through
 * splitFirst to the map and list builders. The strtod-based readers accept trailing text, while
 * the from_chars-based readers require the whole text to be consumed.
 */
#include "base/TextParse.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <string>
#include <type_traits>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Calls emit(begin, length, separatorOffset) for every piece of the cut described in the
// header; separatorOffset is npos for a last piece that no separator ends.
template <typename Emit>
void forEachPiece(std::string_view text, std::string_view separator, Emit emit) {
    // find with an empty separator matches at pos every time and would never advance, so the text
    // is emitted whole or not at all.
    if (separator.empty()) {
        if (!text.empty()) emit(size_t{0}, text.size(), std::string_view::npos);
        return;
    }
    size_t pos = 0;
    for (;;) {
        size_t hit = text.find(separator, pos);
        if (hit == std::string_view::npos) break;
        emit(pos, hit - pos, hit);
        pos = hit + separator.size();
    }
    // A separator at the very end leaves pos equal to the size, so "a," cut at "," gives only "a".
    if (pos < text.size()) emit(pos, text.size() - pos, std::string_view::npos);
}

template <typename Add>
void forEachKeyValue(std::string_view text, std::string_view itemSeparator,
                     std::string_view keyValueSeparator, Add add) {
    std::string key, value;
    forEachPiece(text, itemSeparator, [&](size_t begin, size_t length, size_t) {
        splitFirst(text.substr(begin, length), keyValueSeparator, key, value);
        add(key, value);
    });
}

}  // namespace

void splitInPlace(char* text, std::string_view separator, std::vector<char*>& pieces) {
    if (!text) return;
    forEachPiece(std::string_view(text), separator, [&](size_t begin, size_t, size_t sep) {
        // Later searches start after the whole separator, so this write into the same buffer does
        // not disturb the cut; the separator's other characters stay behind the terminator.
        if (sep != std::string_view::npos) text[sep] = '\0';
        pieces.push_back(text + begin);
    });
}

void splitString(std::string_view text, std::string_view separator,
                 std::vector<std::string>& pieces) {
    forEachPiece(text, separator, [&](size_t begin, size_t length, size_t) {
        pieces.emplace_back(text.substr(begin, length));
    });
}

void splitFirst(std::string_view text, std::string_view separator, std::string& first,
                std::string& rest) {
    // An empty separator counts as absent; otherwise it would match at offset 0 and leave first
    // empty.
    size_t hit = separator.empty() ? std::string_view::npos : text.find(separator);
    if (hit == std::string_view::npos) {
        first.assign(text);
        rest.clear();
    } else {
        first.assign(text.substr(0, hit));
        rest.assign(text.substr(hit + separator.size()));
    }
}

void parseKeyValueMap(std::string_view text, std::string_view itemSeparator,
                      std::string_view keyValueSeparator, std::map<std::string, std::string>& map) {
    forEachKeyValue(text, itemSeparator, keyValueSeparator,
                    [&](const std::string& key, const std::string& value) { map[key] = value; });
}

void parseKeyValueList(std::string_view text, std::string_view itemSeparator,
                       std::string_view keyValueSeparator,
                       std::vector<std::pair<std::string, std::string>>& list) {
    forEachKeyValue(
        text, itemSeparator, keyValueSeparator,
        [&](const std::string& key, const std::string& value) { list.emplace_back(key, value); });
}

// The whole text must match, so "1", "yes" or "true " all return EINVAL.
int parseBool(const char* text, bool& out) {
    if (!text) return EINVAL;
    if (strcasecmp(text, "true") == 0) {
        out = true;
        return 0;
    }
    if (strcasecmp(text, "false") == 0) {
        out = false;
        return 0;
    }
    return EINVAL;
}

int parseDouble(const char* text, double& out) {
    if (!text) {
        out = 0;
        return EINVAL;
    }
    char* end = nullptr;
    errno = 0;
    double value = strtod(text, &end);
    // Only positive overflow returns +HUGE_VAL; negative overflow falls through and is clamped to
    // -DBL_MAX below.
    if (errno == ERANGE && value == HUGE_VAL) {
        out = DBL_MAX;
        return ERANGE;
    }
    if (end == text) {
        out = value;
        return EINVAL;
    }
    // errno set with a zero result marks underflow, e.g. "1e-400" gives 0 with ERANGE.
    int code = (errno != 0 && value == 0) ? ERANGE : 0;
    if (value > DBL_MAX) {
        value = DBL_MAX;
        code = ERANGE;
    } else if (value < -DBL_MAX) {
        value = -DBL_MAX;
        code = ERANGE;
    }
    out = value;
    return code;
}

int parseDoubleInRange(const char* text, double low, double high, double& out) {
    if (!text) return EINVAL;
    char* end = nullptr;
    errno = 0;
    out = strtod(text, &end);
    // Positive overflow is clamped only when it exceeds high; a high of +infinity keeps the
    // infinity.
    if (errno == ERANGE && out == HUGE_VAL) {
        if (out > high) out = high;
        return ERANGE;
    }
    if (errno != 0 && out == 0) {  // underflow: the value counts as 0, clamped into range
        if (0 < low) {
            out = low;
        } else if (0 > high) {
            out = high;
        }
        return ERANGE;
    }
    // A NaN would pass both bound checks below, so it counts as no number.
    if (end == text || std::isnan(out)) return EINVAL;
    // Negative overflow and "-inf" also end up here and are clamped to low.
    if (out < low) {
        out = low;
        return ERANGE;
    }
    if (out > high) {
        out = high;
        return ERANGE;
    }
    return 0;
}

template <typename T>
int parseInteger(std::string_view text, T& out) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "integers only");
    if (text.empty()) return EINVAL;
    T value{};
    // from_chars in base 10 takes no leading blank or '+', and no '-' for unsigned types, so such
    // text returns EINVAL.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec == std::errc::result_out_of_range) return ERANGE;
    // Trailing characters count as failure: "12x" returns EINVAL although 12 was read.
    if (ec != std::errc() || end != text.data() + text.size()) return EINVAL;
    out = value;
    return 0;
}

// The template body exists only in this file, so callers elsewhere can link against these types
// alone.
template int parseInteger<int8_t>(std::string_view, int8_t&);
template int parseInteger<uint8_t>(std::string_view, uint8_t&);
template int parseInteger<int16_t>(std::string_view, int16_t&);
template int parseInteger<uint16_t>(std::string_view, uint16_t&);
template int parseInteger<int32_t>(std::string_view, int32_t&);
template int parseInteger<uint32_t>(std::string_view, uint32_t&);
template int parseInteger<long>(std::string_view, long&);
template int parseInteger<unsigned long>(std::string_view, unsigned long&);
template int parseInteger<long long>(std::string_view, long long&);
template int parseInteger<unsigned long long>(std::string_view, unsigned long long&);

int parseIntegerAnyBase(std::string_view text, int32_t& out) {
    bool negative = false;
    // The sign is taken off here because the magnitude below is read as an unsigned number.
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // More than two characters are required, so "0x" alone takes the octal branch and fails at
    // 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    // Digits only from here: a second sign or a blank is no number.
    if (text.empty() || !isxdigit(static_cast<unsigned char>(text[0]))) return EINVAL;
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (ec == std::errc::result_out_of_range) return ERANGE;
    if (ec != std::errc() || end != text.data() + text.size()) return EINVAL;
    // A negative value may reach one past INT32_MAX: "-0x80000000" gives INT32_MIN, while
    // "0x80000000" returns ERANGE.
    const uint64_t limit = negative ? uint64_t(INT32_MAX) + 1 : uint64_t(INT32_MAX);
    if (magnitude > limit) return ERANGE;
    // Negating in int64_t lets 2147483648 become INT32_MIN without overflowing int32_t.
    out = negative ? int32_t(-int64_t(magnitude)) : int32_t(magnitude);
    return 0;
}

int parseReal(std::string_view text, double& out) {
    if (text.empty()) return EINVAL;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return EINVAL;
    if (ec == std::errc::result_out_of_range) {
        // from_chars also says "out of range" for a value that underflows to 0 or a
        // denormal; only overflow is an error.
        value = std::strtod(std::string(text).c_str(), nullptr);
        // E.g. "1e400" becomes infinity and returns ERANGE, while "1e-400" is accepted as 0.
        if (std::isinf(value)) return ERANGE;
    } else if (ec != std::errc()) {
        return EINVAL;
    }
    out = value;
    return 0;
}
