/*
 * Reads VCF_MAX_LEN once per process, capping scaled values.
 */
#include "readdata/vcf/VcfTextRecord.h"

#include <cstdlib>

#include "readdata/vcf/VcfSizeSetting.h"

namespace {

constexpr int64_t kDefaultMaxLen = 1048576;
constexpr int64_t kMaxMaxLen = 1073741824;

}  // namespace

int32_t parseVcfMaxLen(const char* text) {
    int64_t value = 0, scale = 1;
    if (!parseVcfSizeSetting(text, value, scale)) return int32_t(kDefaultMaxLen);
    // Compares with the cap divided by scale, so value * scale never overflows: "2G" gives 2 >= 1
    // and returns 1 GiB.
    if (value >= kMaxMaxLen / scale) return int32_t(kMaxMaxLen);
    return int32_t(value * scale);
}

int32_t vcfMaxLen() {
    static const int32_t value = parseVcfMaxLen(getenv("VCF_MAX_LEN"));
    return value;
}
