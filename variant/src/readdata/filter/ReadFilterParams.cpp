/*
 * Parameter helpers shared by the read filters. parseUnsignedInRange checks a number against
 * bounds, parseUnsignedParam turns its result code into logged messages, and
 * printKeyValueFilterHelp writes a filter's usage to stderr.
 */
#include "readdata/filter/ReadFilterParams.h"

#include <cerrno>
#include <cstdio>

#include "base/IntegerNotation.h"
#include "readdata/filter/ReadFilterLog.h"

int parseUnsignedInRange(const char* text, uint32_t lower, uint32_t upper, uint32_t& result) {
    if (!text) return EINVAL;
    long long value = 0;
    const int rc = parseIntegerInCNotation(text, value);
    if (rc == EINVAL) return EINVAL;
    // A negative number counts as above the range, as it would wrap round.
    if (rc == ERANGE || value < 0 || (unsigned long long)value > upper) {
        // On ERANGE the result still receives the nearer bound: with [0, 255], both "300" and "-1"
        // give 255, so callers must test the returned code, not the value.
        result = upper;
        return ERANGE;
    }
    if (value < lower) {
        // With [2, 10], "1" gives 2 and ERANGE.
        result = lower;
        return ERANGE;
    }
    result = uint32_t(value);
    return 0;
}

std::string formatRangeText(long long lower, long long upper) {
    return "out of range [" + std::to_string(lower) + ", " + std::to_string(upper) + "]";
}

bool parseUnsignedParam(const std::string& filter, const std::string& key, const std::string& value,
                        uint32_t lower, uint32_t upper, uint32_t& result) {
    // Every nonzero code other than EINVAL counts as a range error and is reported with the
    // bounds, for example "out of range [0, 255]".
    switch (parseUnsignedInRange(value.c_str(), lower, upper, result)) {
        case 0:
            return true;
        case EINVAL:
            readFilterLog().log(Logger::kError, "%s: Invalid %s value %s", filter.c_str(),
                                key.c_str(), value.c_str());
            return false;
        default:
            readFilterLog().log(Logger::kError, "%s: %s val %s is %s", filter.c_str(), key.c_str(),
                                value.c_str(), formatRangeText(lower, upper).c_str());
            return false;
    }
}

void printKeyValueFilterHelp(const char* name, const char* paramList) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,%s\n", name, paramList);
    fprintf(stderr, "\n");
}
