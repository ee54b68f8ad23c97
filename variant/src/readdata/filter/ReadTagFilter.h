// Selects reads by one auxiliary field given as SAM text: "[-]TAG:TYPE:VALUE".
#pragma once

#include <memory>
#include <string>

#include "readdata/reads/ReadFilter.h"

// Keeps the reads whose field matches the tag text "TAG:TYPE:VALUE"; with a leading "-",
// drops exactly those. An empty value ("NM:i:") matches any field of that tag and type
// letter; a value must equal the field's SAM text (integers print as type "i", floats with six
// decimals). Only reads loaded from a file (BAMRead) can match.
class ReadTagFilter : public ReadFilter {
public:
    explicit ReadTagFilter(std::string name) : ReadFilter(std::move(name)) {}

    Read* apply(Read* read) override;
    bool parse(const char* params) override;
    std::unique_ptr<ReadFilter> clone(FAHandle* reference) const override;
    static void printHelp(const char* name);
    bool matches(const Read* read) const;

    // "TAG:TYPE:VALUE", without the sign.
    std::string spec;
    bool invert = false;
};
