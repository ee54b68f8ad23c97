#include "readdata/filter/OverclippingFilter.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "base/TextParse.h"
#include "readdata/reads/Read.h"
#include "readdata/filter/ReadFilterParams.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/reads/ReadUtils.h"

namespace {

TemplateReadFilterBuilder<OverclippingFilter> gBuilder("OverclippingFilter", true);

// The leading integer of text, 0 without digits, held to the int range (where atoi's
// result would be undefined).
int32_t leadingInt(const char* text) {
    long long value = strtoll(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return int32_t(value);
}

}  // namespace

Read* OverclippingFilter::apply(Read* read) {
    int32_t leading, trailing;
    getLeadingSoftClip(*read, leading, trailing);
    if (int64_t(read->len) - leading - trailing >= min_align_len) return read;
    int clippedEnds = (leading > 0) + (trailing > 0);
    return clippedEnds >= (count_both_ends ? 2 : 1) ? nullptr : read;
}

bool OverclippingFilter::parse(const char* params) {
    if (!params) return true;
    std::map<std::string, std::string> items;
    parseKeyValueMap(params, ",", "=", items);
    bool ok = true;
    for (const auto& [key, value] : items) {
        if (key == "min_align_len") {
            min_align_len = leadingInt(value.c_str());
            if (min_align_len < 0) {
                fprintf(stderr, "%s: min_align_len need be non-negative\n", name.c_str());
                ok = false;
            }
        } else if (key == "count_both_ends") {
            if (parseBool(value.c_str(), count_both_ends) != 0) {
                fprintf(stderr, "%s: Unknown count_both_ends val %s\n", name.c_str(),
                        value.c_str());
                ok = false;
            }
        } else {
            fprintf(stderr, "%s: Unknown option %s\n", name.c_str(), key.c_str());
            ok = false;
        }
    }
    return ok;
}

std::unique_ptr<ReadFilter> OverclippingFilter::clone(FAHandle*) const {
    return std::make_unique<OverclippingFilter>(*this);
}

void OverclippingFilter::printHelp(const char* name) {
    printKeyValueFilterHelp(name, "min_align_len=INT,count_both_ends=true/false");
}
