#include "readdata/vcf/VcfTextRecord.h"

#include <cstdlib>

namespace {

constexpr int64_t kDefaultMaxLen = 1048576;
constexpr int64_t kMaxMaxLen = 1073741824;

}  // namespace

int32_t parseVcfMaxLen(const char* text) {
    if (!text) return int32_t(kDefaultMaxLen);
    char* end = nullptr;
    long long value = strtoll(text, &end, 10);
    if (value <= 0) return int32_t(kDefaultMaxLen);
    long long scale = 1;
    switch (*end) {
        case '\0':
            break;
        case 'K':
        case 'k':
            scale = 1024;
            break;
        case 'M':
        case 'm':
            scale = 1048576;
            break;
        case 'G':
        case 'g':
            scale = 1073741824;
            break;
        default:
            return int32_t(kDefaultMaxLen);
    }
    if (value >= kMaxMaxLen / scale) return int32_t(kMaxMaxLen);
    return int32_t(value * scale);
}

int32_t vcfMaxLen() {
    static const int32_t value = parseVcfMaxLen(getenv("VCF_MAX_LEN"));
    return value;
}
