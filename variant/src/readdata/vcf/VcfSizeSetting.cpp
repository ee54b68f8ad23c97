/*
 * Splits a size setting into a positive number and a power-of-two scale; both outputs are written
 * only on success.
 */
#include "readdata/vcf/VcfSizeSetting.h"

#include <string_view>

#include "base/TextParse.h"

bool parseVcfSizeSetting(const char* text, int64_t& value, int64_t& scale) {
    if (!text) return false;
    std::string_view all(text);
    // Example: "64k" gives the digits "64", number 64 and scale 1024; "64kb" gives the same, since
    // text after the letter is not read.
    size_t digitsEnd = all.find_first_not_of("-0123456789");
    if (digitsEnd == std::string_view::npos) digitsEnd = all.size();
    int64_t number = 0;
    if (parseInteger(all.substr(0, digitsEnd), number) != 0 || number <= 0) return false;
    switch (digitsEnd < all.size() ? all[digitsEnd] : '\0') {
        case '\0':
            scale = 1;
            break;
        case 'k':
        case 'K':
            scale = int64_t(1) << 10;
            break;
        case 'm':
        case 'M':
            scale = int64_t(1) << 20;
            break;
        case 'g':
        case 'G':
            scale = int64_t(1) << 30;
            break;
        default:
            return false;
    }
    value = number;
    return true;
}
