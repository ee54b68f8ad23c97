// The hyper-parameters of the SNP and INDEL tree models: the JSON file that sets them, its
// value checks, and the parameter set each model is trained with. Parameters keep the
// gradient-boosting names of the file ("num_leaves", "bagging_fraction"...); the
// trainer maps them to XGBoost's own (xgboostParameters).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

// Key to value text; a value is the compact JSON text of the file's value, so a string keeps
// its quotes and never passes a number check.
using ParameterMap = std::map<std::string, std::string>;

// Reads `path`: top-level keys go to both maps, then the "SNP" and "INDEL" objects to their
// own map, replacing top-level values. RuntimeError "<algo>: Hyper parameter file <path> is
// not readable" or "<algo>: Failed to parse hyper parameter file <path>: <problem>", also when
// the top level or a section is neither an object, null nor an empty array.
void loadHyperParameters(const std::string& algoName, const std::string& path, ParameterMap& snp,
                         ParameterMap& indel);

// One "<algo>: Invalid <key> value <value>" line per value of a checked key that fails its
// check, in key order.
std::vector<std::string> invalidHyperParameters(const std::string& algoName, const ParameterMap& values);

// flags[i] = 1 when names[i] is a categorical feature of the catalogue, else 0.
std::vector<int> markCategoricalFeatures(const std::vector<std::string>& names);

// A parameter's value read as the file's integers are (its leading integer, base by prefix);
// InvalidArgument when it is missing or holds none.
long long integerParameter(const ParameterMap& parameters, const char* key);

// The parameters one model trains with: the defaults, the categorical columns, the INDEL
// overrides for the indel model, then the file's values of the keys it may set.
ParameterMap modelParameters(bool indel, const ParameterMap& hyper, const std::vector<int>& categorical,
                             int threads);

// The XGBoost parameters of a model's parameters, in a fixed order; the caller reads
// "num_trees", "early_stopping_round" and "categorical_feature" itself. InvalidArgument
// when an integer value the mapping needs is not one.
std::vector<std::pair<std::string, std::string>> xgboostParameters(const ParameterMap& parameters);
