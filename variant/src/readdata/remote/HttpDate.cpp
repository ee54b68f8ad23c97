#include "readdata/remote/HttpDate.h"

#include <cctype>
#include <cstring>
#include <ctime>

namespace {

bool parseWhole(const char* text, const char* format, int64_t& seconds) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    const char* end = strptime(text, format, &tm);
    if (!end) return false;
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (*end != '\0') return false;
    seconds = int64_t(timegm(&tm));
    return true;
}

}  // namespace

int64_t parseHttpDate(const std::string& text) {
    // A two-digit RFC 850 year is tried before the four-digit one: "%y" stops after two
    // digits, so "1994" falls through to "%Y".
    static const char* const kForms[] = {"%a, %d %b %Y %H:%M:%S %Z", "%A, %d-%b-%y %H:%M:%S %Z",
                                         "%A, %d-%b-%Y %H:%M:%S %Z", "%a %b %e %H:%M:%S %Y"};
    for (const char* form : kForms) {
        int64_t seconds;
        if (parseWhole(text.c_str(), form, seconds)) return seconds;
    }
    return -1;
}
