// Drops reads with too few aligned bases between their soft clips.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "readdata/reads/ReadFilter.h"

// A read whose bases less its leading and trailing soft clips number fewer than
// min_align_len is dropped when it is clipped at both ends, or, with count_both_ends
// false, at either end. Reads without soft clips always pass.
class OverclippingFilter : public ReadFilter {
public:
    explicit OverclippingFilter(std::string name) : ReadFilter(std::move(name)) {}

    Read* apply(Read* read) override;
    bool parse(const char* params) override;
    std::unique_ptr<ReadFilter> clone(FAHandle* reference) const override;
    static void printHelp(const char* name);

    int32_t min_align_len = 30;
    bool count_both_ends = true;
};
