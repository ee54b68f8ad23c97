/*
 * Splits at one character, joins with one, reads key/value pairs into a map, and formats
 * printf-style text into a std::string of any length.
 */
#include "base/TextUtil.h"

#include <cstdarg>
#include <cstdio>

std::vector<std::string> splitAtChar(std::string_view text, char c) {
    std::vector<std::string> pieces;
    size_t pos = 0;
    for (;;) {
        size_t hit = text.find(c, pos);
        if (hit == std::string_view::npos) break;
        pieces.emplace_back(text.substr(pos, hit - pos));
        pos = hit + 1;
    }
    pieces.emplace_back(text.substr(pos));
    return pieces;
}

std::string joinStrings(const std::vector<std::string>& pieces, char c) {
    std::string out;
    for (const std::string& piece : pieces) {
        if (!out.empty()) out += c;
        out += piece;
    }
    return out;
}

void parseKeyValuePairs(std::string_view text, std::map<std::string, std::string>& map, char sep,
                        char kv) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(sep, pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(pos, end - pos);
        size_t cut = piece.find(kv);
        if (cut == std::string_view::npos) {
            map.emplace(std::string(piece), std::string());
        } else {
            map.emplace(std::string(piece.substr(0, cut)), std::string(piece.substr(cut + 1)));
        }
        // Stepping past sep also ends the loop on a trailing sep: for "a=1," pos becomes 4, the
        // size.
        pos = end + 1;
    }
}

std::string printfString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // vsnprintf consumes a va_list, so a copy is kept for the second pass when the text does not
    // fit.
    va_copy(again, args);
    char buffer[256];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::string text;
    // n is the full length the text needs; a 300-character result takes the second branch with a
    // 301-byte string whose terminator byte is then cut off.
    if (n > 0 && size_t(n) < sizeof buffer) {
        text.assign(buffer, size_t(n));
    } else if (n > 0) {
        text.resize(size_t(n) + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(size_t(n));
    }
    va_end(again);
    return text;
}
