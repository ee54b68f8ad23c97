/*
 * Implements OverclippingFilter. apply counts a read's bases outside its leading and trailing soft
 * clips and drops a short read, by returning null, when it is clipped at enough ends. parse fills
 * the public fields that apply consults.
 */
#include "readdata/filter/OverclippingFilter.h"

#include <map>

#include "base/TextParse.h"
#include "readdata/filter/ReadFilterLog.h"
#include "readdata/filter/ReadFilterParams.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadUtils.h"

namespace {

TemplateReadFilterBuilder<OverclippingFilter> gBuilder("OverclippingFilter", true);

}  // namespace

Read* OverclippingFilter::apply(Read* read) {
    int32_t leading, trailing;
    getLeadingSoftClip(*read, leading, trailing);
    // The int64_t arithmetic keeps the subtraction from wrapping. Reads with enough aligned bases
    // always pass, however they are clipped.
    if (int64_t(read->len) - leading - trailing >= min_align_len) return read;
    int clippedEnds = (leading > 0) + (trailing > 0);
    // With the defaults, 100 bases with clips of 40 and 35 leave 25, below 30, at two clipped
    // ends, so the read is dropped. Clips of 75 and 0 also leave 25 but clip one end, so the read
    // is kept unless count_both_ends is false.
    return clippedEnds >= (count_both_ends ? 2 : 1) ? nullptr : read;
}

bool OverclippingFilter::parse(const char* params) {
    if (!params) return true;
    std::map<std::string, std::string> items;
    parseKeyValueMap(params, ",", "=", items);
    bool ok = true;
    for (const auto& [key, value] : items) {
        if (key == "min_align_len") {
            int32_t length = 0;
            // parseInteger fills a 32-bit int, so only the sign needs its own check below.
            if (parseInteger(value, length) != 0) {
                readFilterLog().log(Logger::kError, "%s: Invalid %s value %s", name.c_str(),
                                    key.c_str(), value.c_str());
                ok = false;
            } else if (length < 0) {
                readFilterLog().log(Logger::kError, "%s: min_align_len need be non-negative",
                                    name.c_str());
                ok = false;
            } else {
                min_align_len = length;
            }
        } else if (key == "count_both_ends") {
            if (parseBool(value.c_str(), count_both_ends) != 0) {
                readFilterLog().log(Logger::kError, "%s: Unknown count_both_ends val %s",
                                    name.c_str(), value.c_str());
                ok = false;
            }
        } else {
            readFilterLog().log(Logger::kError, "%s: Unknown option %s", name.c_str(), key.c_str());
            ok = false;
        }
    }
    return ok;
}

// The copy keeps both parameters; the reference is unused.
std::unique_ptr<ReadFilter> OverclippingFilter::clone(FAHandle*) const {
    return std::make_unique<OverclippingFilter>(*this);
}

void OverclippingFilter::printHelp(const char* name) {
    printKeyValueFilterHelp(name, "min_align_len=INT,count_both_ends=true/false");
}
