/*
 * Implements two range filters that share one parser. parseBounds reads a min key and a max key
 * into the filter's fields. Each apply returns the read when its value lies in [min, max] and null
 * otherwise.
 */
#include "readdata/filter/RangeReadFilters.h"

#include <cstdio>
#include <map>

#include "base/TextParse.h"
#include "readdata/filter/ReadFilterLog.h"
#include "readdata/filter/ReadFilterParams.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/reads/Read.h"

namespace {

TemplateReadFilterBuilder<MapQualFilter> gMapQualBuilder("MapQualFilter", false);
TemplateReadFilterBuilder<ReadLengthFilter> gReadLengthBuilder("ReadLengthFilter", false);

// Reads "<minKey>=N,<maxKey>=N" (either may be missing) with both values in [0, upper];
// prints one line per fault, and the order fault when the rest was sound.
bool parseBounds(const std::string& filter, const char* params, const char* minKey,
                 const char* maxKey, uint32_t upper, uint32_t& min, uint32_t& max) {
    // min and max arrive holding their current values, so a missing key keeps its default, and
    // null params leaves both unchanged.
    if (!params) return true;
    std::map<std::string, std::string> items;
    parseKeyValueMap(params, ",", "=", items);
    bool ok = true;
    for (const auto& [key, value] : items) {
        if (key == minKey) {
            // &= keeps the loop going after an error, so every bad key is logged.
            ok &= parseUnsignedParam(filter, key, value, 0, upper, min);
        } else if (key == maxKey) {
            ok &= parseUnsignedParam(filter, key, value, 0, upper, max);
        } else {
            readFilterLog().log(Logger::kError, "%s: Unknown option %s", filter.c_str(),
                                key.c_str());
            ok = false;
        }
    }
    // The order check runs only when every key parsed, since a failed parse can leave a clamped
    // bound behind. min_map_qual=30,max_map_qual=20 fails here, while max_map_qual=20 alone passes
    // against the default min of 0.
    if (ok && min > max) {
        readFilterLog().log(Logger::kError, "%s: %s %u is larger than %s %u", filter.c_str(),
                            minKey, min, maxKey, max);
        ok = false;
    }
    return ok;
}

}  // namespace

Read* MapQualFilter::apply(Read* read) {
    return read->mapq >= min_map_qual && read->mapq <= max_map_qual ? read : nullptr;
}

bool MapQualFilter::parse(const char* params) {
    return parseBounds(name, params, "min_map_qual", "max_map_qual", 255, min_map_qual,
                       max_map_qual);
}

std::unique_ptr<ReadFilter> MapQualFilter::clone(FAHandle*) const {
    return std::make_unique<MapQualFilter>(*this);
}

void MapQualFilter::printHelp(const char* name) {
    printKeyValueFilterHelp(name, "min_map_qual=INT,max_map_qual=INT");
}

Read* ReadLengthFilter::apply(Read* read) {
    // len is cast to match the unsigned bounds.
    uint32_t len = uint32_t(read->len);
    return len >= min_read_len && len <= max_read_len ? read : nullptr;
}

bool ReadLengthFilter::parse(const char* params) {
    // With UINT32_MAX as the upper bound, only negative or overflowing text falls out of range.
    return parseBounds(name, params, "min_read_len", "max_read_len", UINT32_MAX, min_read_len,
                       max_read_len);
}

std::unique_ptr<ReadFilter> ReadLengthFilter::clone(FAHandle*) const {
    return std::make_unique<ReadLengthFilter>(*this);
}

void ReadLengthFilter::printHelp(const char* name) {
    printKeyValueFilterHelp(name, "min_read_len=INT,max_read_len=INT");
}
