// Option steps the variant callers of this folder share: choosing and ordering the called
// samples, and handing the pair-HMM its "name=value" settings.
#pragma once

#include <string>
#include <vector>

class PairHMM;
class VariantCallAlgo;

// Rebuilds the called samples in the order named; every name given twice or not among the
// inputs is logged, then one InvalidArgument "<algo>: invalid sample list" is raised.
void selectCalledSamples(VariantCallAlgo& algo, const std::vector<std::string>& names);

// Comma-separated "name=value" items (a later name wins) for PairHMM::setParam; InvalidArgument
// for a malformed item or settings the model refuses. Nothing for an empty text.
void applyPairHMMParams(const std::string& algoName, const std::string& text, PairHMM& hmm);

// Numeric option values are C integer literals (0x10 reads as 16) or reals; anything else,
// or a value outside [low, high], is refused with "<algo>: invalid <option> <value>" rather
// than read as 0.
int intOptionInRange(const std::string& algo, const char* option, const char* value, int low,
                     int high);
int intOption(const std::string& algo, const char* option, const char* value);
double realOption(const std::string& algo, const char* option, const char* value);
