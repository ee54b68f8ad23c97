/*
 * Converts object-key paths to and from percent-encoded form: the encoder escapes each byte
 * outside letters, digits, "-._~" and "/", and the decoder turns valid escapes back into bytes.
 */
#include "base/PercentEncoding.h"

#include <cctype>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percentEncodePath(const std::string& path) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        // The c < 128 test keeps every byte from 128 up escaped, even where the locale counts it
        // as a letter.
        if (isalnum(c) && c < 128) {
            out += char(c);
        } else if (c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += char(c);
        } else {
            out += '%';
            // The high nibble comes first, then the low one: byte 0xC3 gives 12 and 3, so "%C3",
            // and a space gives "%20".
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

std::string percentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        int hi, lo;
        if (text[i] == '%' && i + 2 < text.size() && (hi = hexValue(text[i + 1])) >= 0 &&
            (lo = hexValue(text[i + 2])) >= 0) {
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}
