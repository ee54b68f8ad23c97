// Cutting option strings and header lines into pieces, and reading booleans and numbers
// with errno-style result codes (0, EINVAL 22, ERANGE 34) instead of exceptions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Cuts the text at every occurrence of the separator (a whole string, leftmost first, no
// overlaps). Empty pieces between separators or before a leading one are kept; a trailing
// separator adds no empty last piece and an empty text gives no piece. An empty separator
// does not cut: a non-empty text is one piece.
//
// splitInPlace ends each piece by writing a zero byte over the first character of the
// separator that follows it; the pieces point into the text.
void splitInPlace(char* text, std::string_view separator, std::vector<char*>& pieces);
// The same cut, appending copies of the pieces.
void splitString(std::string_view text, std::string_view separator,
                 std::vector<std::string>& pieces);

// Cuts at the first occurrence of the separator. Without one, first is the whole text and
// rest is empty.
void splitFirst(std::string_view text, std::string_view separator, std::string& first,
                std::string& rest);

// Items cut as by splitString, each item cut by splitFirst into key and value (an item
// without the key-value separator is a key with an empty value). In the map a later key
// replaces the value of an earlier one; the list keeps every pair in order.
void parseKeyValueMap(std::string_view text, std::string_view itemSeparator,
                      std::string_view keyValueSeparator, std::map<std::string, std::string>& map);
void parseKeyValueList(std::string_view text, std::string_view itemSeparator,
                       std::string_view keyValueSeparator,
                       std::vector<std::pair<std::string, std::string>>& list);

// "true" or "false" in any case; anything else returns 22 and leaves out unchanged.
[[nodiscard]] int parseBool(const char* text, bool& out);

// strtod with codes: 22 when no number was read (out = 0), 34 when the value overflowed
// or was infinite (out = the largest finite double of that sign) or underflowed to 0,
// else 0. Text after the number is ignored.
[[nodiscard]] int parseDouble(const char* text, double& out);

// As parseDouble, but a value outside [low, high] is clamped to the nearer bound with code
// 34, an underflow to 0 is clamped into the range with code 34, and NaN returns 22.
[[nodiscard]] int parseDoubleInRange(const char* text, double low, double high, double& out);

// The whole text as a decimal integer of type T: an optional '-' (signed types only), then
// digits and nothing else (no blanks, no '+', no base prefix). 22 for empty text, no
// digits or anything after them, 34 when the value does not fit T; out is set only on 0.
// Every number read from an input file goes through here or parseReal.
template <typename T>
[[nodiscard]] int parseInteger(std::string_view text, T& out);

// The whole text as a C integer literal that fits 32 bits: an optional sign, then "0x"/"0X"
// and hex digits, "0" and octal digits, or decimal digits, and nothing else (no blanks).
// Codes and out as parseInteger.
[[nodiscard]] int parseIntegerAnyBase(std::string_view text, int32_t& out);

// The whole text as a decimal floating-point number (as strtod reads one, but no leading
// blanks and nothing after it); 22 when it is not one, 34 when it overflows; out is set
// only on 0.
[[nodiscard]] int parseReal(std::string_view text, double& out);

// True when the text begins (ends) with the given prefix (suffix).
inline bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
inline bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.substr(text.size() - suffix.size()) == suffix;
}
