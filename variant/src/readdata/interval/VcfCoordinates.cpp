/*
 * Checks the numbers that place VCF records and interval lines against one range, returning errno
 * codes and leaving the output untouched on failure.
 */
#include "readdata/interval/VcfCoordinates.h"

#include <cerrno>
#include <cstring>

#include "base/Exception.h"
#include "base/TextParse.h"

int parseCoordinate(std::string_view text, int64_t low, int64_t& out) {
    int64_t value = 0;
    int code = parseInteger(text, value);
    if (code != 0) return code;
    // The upper bound is tested first, so a too-large value is ERANGE whatever low is.
    if (value > kMaxVcfCoordinate) return ERANGE;
    if (value < low) return EINVAL;
    out = value;
    return 0;
}

int parseVcfPos(std::string_view text, int64_t& pos) { return parseCoordinate(text, 1, pos); }

int parseVcfContigLength(std::string_view text, int64_t& length) {
    return parseCoordinate(text, 1, length);
}

int findVcfInfoEnd(std::string_view info, int64_t pos, bool& found, int64_t& end) {
    found = false;
    for (size_t at = 0; at + 4 <= info.size(); ++at) {
        at = info.find("END=", at);
        if (at == std::string_view::npos) return 0;
        // An END= inside another key, as in XEND=5, is skipped and the search goes on one byte
        // later; only the first END= at the start or after ';' is parsed, up to the next ';'.
        if (at != 0 && info[at - 1] != ';') continue;
        std::string_view value = info.substr(at + 4);
        value = value.substr(0, value.find(';'));
        found = true;
        return parseCoordinate(value, pos, end);
    }
    return 0;
}

void throwBadVcfValue(const char* field, std::string_view value, const std::string& file,
                      int64_t where, bool isOffset) {
    std::string shown(value.substr(0, 64));
    throw RuntimeError(formatMessage("Invalid VCF %s '%s' in %s at %s %lld", field, shown.c_str(),
                                     file.c_str(), isOffset ? "byte offset" : "line",
                                     static_cast<long long>(where)));
}
