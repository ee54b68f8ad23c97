// Filters on the flag word against fixed values: "mask:v1[,v2,...]" keeps the reads whose
// flags under the mask equal one of the values. The presets select reads by the own bits
// for malformed records and bad CIGARs.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "readdata/reads/ReadFilter.h"

// Keeps reads whose (flag word & mask) is one of the values. Without parameters the mask
// is 0 and there are no values, so every read is dropped.
class ReadFlagFilter : public ReadFilter {
public:
    explicit ReadFlagFilter(std::string name) : ReadFilter(std::move(name)) {}

    Read* apply(Read* read) override;
    // The parameters replace the mask and add to the values.
    bool parse(const char* params) override;
    std::unique_ptr<ReadFilter> clone(FAHandle* reference) const override;
    static void printHelp(const char* name);

    uint32_t mask = 0;
    std::set<uint32_t> values;

protected:
    ReadFlagFilter(std::string name, uint32_t mask, std::set<uint32_t> values)
        : ReadFilter(std::move(name)), mask(mask), values(std::move(values)) {}
};

// Keeps reads marked malformed or with an N operation in their CIGAR (or both).
class MalformedReadFilter : public ReadFlagFilter {
public:
    explicit MalformedReadFilter(std::string name);
    std::unique_ptr<ReadFilter> clone(FAHandle* reference) const override;
};

// Keeps reads marked neither malformed nor with an N operation.
class WellformedReadFilter : public ReadFlagFilter {
public:
    explicit WellformedReadFilter(std::string name);
    std::unique_ptr<ReadFilter> clone(FAHandle* reference) const override;
};

// Keeps reads whose CIGAR fails the structure checks.
class BadCigarReadFilter : public ReadFlagFilter {
public:
    explicit BadCigarReadFilter(std::string name);
    std::unique_ptr<ReadFilter> clone(FAHandle* reference) const override;
};

// Keeps reads whose CIGAR passes the structure checks.
class GoodCigarReadFilter : public ReadFlagFilter {
public:
    explicit GoodCigarReadFilter(std::string name);
    std::unique_ptr<ReadFilter> clone(FAHandle* reference) const override;
};
