// The settings of one recalibration table: what collection used, what the table file
// records in its Arguments section and what a partial table carries between runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct QCalArguments {
    int maxQualityScore = 93;
    std::string binary_tag_name;
    std::vector<std::string> covariate;
    std::string default_platform;
    int8_t deletions_default_quality = 45;
    std::string force_platform;
    int indels_context_size = 3;
    int8_t insertions_default_quality = 45;
    int8_t low_quality_tail = 2;
    int maximum_cycle_value = 500;
    int mismatches_context_size = 2;
    int8_t mismatches_default_quality = -1;
    bool no_standard_covs = false;
    int quantizing_levels = 16;
    double prior = -1.0;
    bool run_without_dbsnp = false;
    int min_qual = 6;
    int useTableQuantization = 0;
    int8_t contextLowQualityTail = 2;
};
