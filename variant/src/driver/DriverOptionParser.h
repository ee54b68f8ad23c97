// Parsing and settling the driver's own options.
#pragma once

#include "driver/DriverOptions.h"

// Returned by the steps of start-up when the run goes on; any other value is the exit
// status the process ends with.
inline constexpr int kGoOn = -1;

// "Usage: ..." with the option help and the help topics, on standard error.
void printUsage(const char* programWord);

// Parses the words before the first --algo. Prints what is wrong and returns an exit
// status for a bad option or value, --version and --query_error_format; kGoOn otherwise.
// Exceptions from value parsers propagate.
[[nodiscard]] int parseDriverOptions(DriverCommandLine& cl, DriverOptions& opts);

// After parsing: help topics, extra words, the run mode and the checks that depend on it,
// and the thread-count default. Returns an exit status or kGoOn.
[[nodiscard]] int settleDriverOptions(DriverOptions& opts);

// Value parsers of the options, exposed for their tests. Each returns false for text it
// refuses.
bool parseMemoryCapacity(const char* text, int64_t& bytes);
bool parseTraverseParam(const char* text, uint32_t& shardSize, uint32_t& stepSize);
bool parseIntraStealPolicy(const char* text, int32_t& policy);
bool parseInterStealPolicy(const char* text, int32_t& policy);
