#include "readdata/vcf/VcfLineSpan.h"

#include <cstring>

namespace {

constexpr int kRefColumn = 3;
constexpr int kInfoColumn = 7;

// The number at p (optional sign, then digits) as atoi reads it, up to `end`.
int64_t readNumber(const char* p, const char* end) {
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    int64_t value = 0;
    while (p < end && *p >= '0' && *p <= '9' && value < (int64_t(1) << 40)) {
        value = value * 10 + (*p++ - '0');
    }
    return negative ? -value : value;
}

// The END value of an INFO column [info, end); false when the key is not there.
bool findEnd(const char* info, const char* end, int64_t* value) {
    for (const char* p = info; end - p >= 4; ++p) {
        p = static_cast<const char*>(memchr(p, 'E', size_t(end - p)));
        if (!p || end - p < 4) return false;
        if (memcmp(p, "END=", 4) == 0 && (p == info || p[-1] == ';')) {
            *value = readNumber(p + 4, end);
            return true;
        }
    }
    return false;
}

}  // namespace

int64_t vcfLineEnd(const char* line, size_t length, int64_t start) {
    const char* end = line + length;
    while (end > line && (end[-1] == '\n' || end[-1] == '\r')) --end;
    // Field boundaries up to INFO.
    const char* field = line;
    int64_t refLength = 0;
    for (int column = 0; field <= end; ++column) {
        const char* tab = static_cast<const char*>(memchr(field, '\t', size_t(end - field)));
        const char* fieldEnd = tab ? tab : end;
        if (column == kRefColumn) refLength = fieldEnd - field;
        if (column == kInfoColumn) {
            int64_t value;
            if (findEnd(field, fieldEnd, &value)) return value;
            break;
        }
        if (!tab) break;
        field = tab + 1;
    }
    return start + refLength;
}
