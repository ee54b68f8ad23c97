// The trial state of the adaptive block compression of one block content id. A descriptor
// keeps one per content id as the model; each container encodes with its own copy.
#pragma once

#include <cstdint>

// Block content ids 0 (core) to 46 each have a record.
constexpr int kCramMetricsIds = 47;

// Trial methods: GZIP_RLE, GZIP, RANS0, RANS1, BZIP2, LZMA.
constexpr int kCramTrialMethods = 6;

struct cram_metrics {
    int32_t trial = 1;        // trial blocks left in this cycle
    int32_t next_trial = 50;  // blocks until the next cycle
    int32_t sz[kCramTrialMethods] = {};      // accumulated compressed sizes
    int32_t method = 0;  // method and gzip strategy for the blocks between trials
    int32_t strat = 0;
    int32_t losses[kCramTrialMethods] = {};  // trial cycles lost since the method last won
    double excess[kCramTrialMethods] = {};   // accumulated relative excess over the winner
    int32_t revised_set = 0;                 // methods still allowed (0 = not yet set)
};
