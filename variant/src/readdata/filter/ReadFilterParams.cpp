#include "readdata/filter/ReadFilterParams.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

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

bool parseUnsignedParam(const std::string& filter, const std::string& key, const std::string& value,
                        uint32_t lower, uint32_t upper, uint32_t& result) {
    switch (parseUnsignedInRange(value.c_str(), lower, upper, result)) {
        case 0:
            return true;
        case 22:
            fprintf(stderr, "%s: Invalid %s value %s\n", filter.c_str(), key.c_str(),
                    value.c_str());
            return false;
        default:
            fprintf(stderr, "%s: %s val %s is %s\n", filter.c_str(), key.c_str(), value.c_str(),
                    formatRangeText(lower, upper).c_str());
            return false;
    }
}

void printKeyValueFilterHelp(const char* name, const char* paramList) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,%s\n", name, paramList);
    fprintf(stderr, "\n");
}
