// Numeric parameter helpers shared by the read filters.
#pragma once

#include <cstdint>
#include <string>

// Reads the whole text as an unsigned number (decimal, "0x" hexadecimal or a leading "0"
// octal). Returns 22 when it is not a number; 34 when the value lies outside [lower, upper],
// storing the nearer bound (a negative value counts as above); otherwise 0 with the value
// stored.
[[nodiscard]] int parseUnsignedInRange(const char* text, uint32_t lower, uint32_t upper,
                                       uint32_t& result);

// "out of range [<lower>, <upper>]", for the filters' range messages.
std::string formatRangeText(long long lower, long long upper);

// Reads the value of key into result with parseUnsignedInRange, logging the fault line of
// the key=value filters through readFilterLog(): "<filter>: Invalid <key> value <value>" when it
// holds no number, "<filter>: <key> val <value> is out of range [lower, upper]" when the
// number lies outside the range. False after a fault.
[[nodiscard]] bool parseUnsignedParam(const std::string& filter, const std::string& key,
                                      const std::string& value, uint32_t lower, uint32_t upper,
                                      uint32_t& result);

// The help block of a key=value filter: "<name> option:", then the option line
// "--read_filter <name>,<paramList>" between empty lines.
void printKeyValueFilterHelp(const char* name, const char* paramList);
