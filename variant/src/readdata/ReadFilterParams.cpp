/*
 * Parses range-checked unsigned option values and formats range messages.
 */
#include "readdata/ReadFilterParams.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

// Returns 22 when no digits are read, leaving result unchanged. Returns 34 outside [lower, upper],
// setting result to the nearer bound. Base 0 accepts hex and octal prefixes.
int parseUnsignedInRange(const char* text, uint32_t lower, uint32_t upper, uint32_t& result) {
    char* end = nullptr;
    errno = 0;
    unsigned long long value = text ? strtoull(text, &end, 0) : 0;
    if (!text || end == text) return 22;
    if (errno == ERANGE || value > upper) {
        result = upper;
        return 34;
    }
    if (value < lower) {
        result = lower;
        return 34;
    }
    result = uint32_t(value);
    return 0;
}

std::string formatRangeText(long long lower, long long upper) {
    return "out of range [" + std::to_string(lower) + ", " + std::to_string(upper) + "]";
}
