// Reading a likelihood model's parameters from the caller's name-to-value map.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Each sets the field from params[key] when the key is present and returns true; for an
// invalid value it prints "PairHMM param <key> value <value> is not a number", "... is not an
// integer" or "... is out of range" on standard error, keeps the field and returns false.
// Integers must lie within 1e-9 of a whole number; doubles must be finite.
bool readPairHMMParam(const std::map<std::string, double>& params, const char* key, uint8_t& field);
bool readPairHMMParam(const std::map<std::string, double>& params, const char* key, int32_t& field);
bool readPairHMMParam(const std::map<std::string, double>& params, const char* key, double& field);
