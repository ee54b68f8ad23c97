// Filters that keep reads whose mapping quality, or number of bases, lies in a range given
// as "min_...=N,max_...=N".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "readdata/reads/ReadFilter.h"

// Keeps reads with min_map_qual <= mapping quality <= max_map_qual.
class MapQualFilter : public ReadFilter {
public:
    explicit MapQualFilter(std::string name) : ReadFilter(std::move(name)) {}

    Read* apply(Read* read) override;
    bool parse(const char* params) override;
    std::unique_ptr<ReadFilter> clone(FAHandle* reference) const override;
    static void printHelp(const char* name);

    uint32_t min_map_qual = 0;
    uint32_t max_map_qual = 255;
};

// Keeps reads with min_read_len <= number of bases (soft clips included) <= max_read_len.
class ReadLengthFilter : public ReadFilter {
public:
    explicit ReadLengthFilter(std::string name) : ReadFilter(std::move(name)) {}

    Read* apply(Read* read) override;
    bool parse(const char* params) override;
    std::unique_ptr<ReadFilter> clone(FAHandle* reference) const override;
    static void printHelp(const char* name);

    uint32_t min_read_len = 0;
    uint32_t max_read_len = UINT32_MAX;
};
