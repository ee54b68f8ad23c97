/*
 * Reads the JSON hyper-parameter file into an SNP map and an INDEL map, reports values of the
 * checked keys that fail their checks, and builds the parameter set each model trains with. That
 * set is built from fixed defaults, then the indel overrides, then the file's values, and can then
 * be translated to XGBoost's parameter names. loadHyperParameters fills the maps that
 * invalidHyperParameters checks and modelParameters reads. Every value travels as text, and
 * numeric reads go through leadingInteger or the range parsers at the point of use.
 */
#include "algo/vmodel/HyperParameters.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "algo/vmodel/DNAModelData.h"
#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/io/IOHandle.h"

namespace {

// The starting parameter set of both models, in the file's gradient-boosting names.
// xgboostParameters reads max_depth, min_child_weight, min_split_gain, reg_alpha and reg_lambda
// from here or from the indel overrides, because the file cannot set them.
const std::pair<const char*, const char*> kDefaults[] = {
    {"objective", "multiclass"},   {"num_class", "4"},
    {"boosting", "gbdt"},          {"metric", "multi_logloss,multi_error"},
    {"num_trees", "10000"},        {"early_stopping_round", "1000"},
    {"learning_rate", "0.05"},     {"num_leaves", "21"},
    {"feature_fraction", "0.6"},   {"bagging_freq", "5"},
    {"bagging_fraction", "0.8"},   {"min_data_in_leaf", "20"},
    {"max_depth", "-1"},           {"min_child_weight", "10"},
    {"min_split_gain", "0"},       {"reg_alpha", "0.5"},
    {"reg_lambda", "0.07"},        {"seed", "2019"},
    {"verbosity", "-1"},
};

// These are applied after the defaults and before the file's values. None of these keys is in
// kSettableKeys, so the indel model always trains with exactly these four values.
const std::pair<const char*, const char*> kIndelOverrides[] = {
    {"max_depth", "7"}, {"min_child_weight", "1"}, {"reg_alpha", "1.3"}, {"reg_lambda", "3"}};

// The only keys the file changes; the others are read and ignored.
const char* const kSettableKeys[] = {"early_stopping_round", "num_trees", "learning_rate", "num_leaves",
                                     "feature_fraction", "bagging_freq", "bagging_fraction", "seed"};

// The leading integer of a text, in the base its prefix names (0x hex, 0 octal), as the
// file's values have always been read: "1000.0" reads 1000.
bool leadingInteger(const std::string& text, long long& out) {
    // Leading whitespace is skipped, but `begin` keeps the sign, so the parser sees "-5" and not
    // "5".
    size_t n = text.find_first_not_of(" \t\n\v\f\r");
    if (n == std::string::npos) return false;
    const size_t begin = n;
    if (text[n] == '+' || text[n] == '-') ++n;
    const bool hex = text.compare(n, 2, "0x") == 0 || text.compare(n, 2, "0X") == 0;
    const size_t digits = n + (hex ? 2 : 0);
    // The digit run stops at the first character outside the base's digits. "1000.0" becomes
    // "1000", "1e5" becomes "1", and "0x1F" keeps "0x1F" so the parser can read its prefix.
    const size_t end = text.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789", digits);
    // The parse target is 32-bit, so a digit run beyond its range makes the whole read fail rather
    // than wrap.
    int32_t value = 0;
    if (parseIntegerAnyBase(std::string_view(text).substr(begin, (end == std::string::npos ? text.size() : end) - begin),
                            value) != 0)
        return false;
    out = value;
    return true;
}

// Accepts a leading integer from `low` to INT_MAX. Callers pass 1 for tree, leaf and stopping
// counts, so "0" fails for those, and 0 for bagging_freq, where 0 turns bagging off.
bool integerInRange(const std::string& text, long long low) {
    long long value = 0;
    return leadingInteger(text, value) && value >= low && value <= INT_MAX;
}

// Accepts values in the range 0 to 1 except 0 itself: "1" and "0.05" pass, while "0" fails and so
// does "1.5" because it is out of range.
bool fractionAboveZero(const std::string& text) {
    double value = 0;
    return parseDoubleInRange(text.c_str(), 0, 1, value) == 0 && value != 0;
}

// Reads the whole file into memory in 64 KiB blocks. An empty path is refused before any open so
// that it gets the same "not readable" message.
std::string readText(const std::string& algoName, const std::string& path) {
    const std::string unreadable = algoName + ": Hyper parameter file " + path + " is not readable";
    if (path.empty()) throw RuntimeError(unreadable);
    std::unique_ptr<IOHandle> in = IOHandle::open(path, "r");
    if (!in) throw RuntimeError(unreadable + ": " + IOHandle::openErrorText(path));
    std::string text;
    char block[65536];
    int64_t n;
    while ((n = in->read(block, sizeof block)) > 0) text.append(block, size_t(n));
    // A negative read count or a handle error after the loop means the text is partial, so it is
    // discarded rather than parsed.
    if (n < 0 || in->errorCode() != 0) throw RuntimeError(unreadable + ": " + in->errorText());
    in->close();
    return text;
}

// Copies the members of `value` into `to`; null and an empty array hold none.
void addMembers(const nlohmann::json& value, ParameterMap& to, const std::string& failure, const char* where) {
    // Each member is stored as its compact JSON text. The number 0.05 is kept as "0.05", while the
    // string "abc" keeps its quotes and so fails every numeric check.
    if (value.is_null() || (value.is_array() && value.empty())) return;
    if (!value.is_object()) throw RuntimeError(failure + where + " is not a JSON object");
    for (const auto& [key, member] : value.items()) to[key] = member.dump();
}

// Only reads from the map, so a missing key is an InvalidArgument and never an inserted empty
// value.
const std::string& required(const ParameterMap& parameters, const char* key) {
    const auto found = parameters.find(key);
    if (found == parameters.end()) throw InvalidArgument(std::string("Model Training: missing parameter ") + key);
    return found->second;
}

}  // namespace

// The value must start with an integer; any text after the digit run is ignored, as in
// leadingInteger.
long long integerParameter(const ParameterMap& parameters, const char* key) {
    long long value = 0;
    if (!leadingInteger(required(parameters, key), value))
        throw InvalidArgument(std::string("Model Training: ") + key + " is not an integer");
    return value;
}

void loadHyperParameters(const std::string& algoName, const std::string& path, ParameterMap& snp,
                         ParameterMap& indel) {
    const std::string text = readText(algoName, path);
    const std::string failure = algoName + ": Failed to parse hyper parameter file " + path + ": ";
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw RuntimeError(failure + e.what());
    }
    // Top-level members are collected once and copied into both maps, so a top-level value applies
    // to both models unless a section replaces it.
    ParameterMap shared;
    addMembers(document, shared, failure, "the top level");
    // The sections are removed from the shared map, so their dumped object text never reaches
    // either model as a parameter.
    shared.erase("SNP");
    shared.erase("INDEL");
    snp = shared;
    indel = shared;
    // A null or empty-array document leaves both maps empty. Only an object can hold sections, and
    // `contains` is checked first so that operator[] never inserts a key.
    if (!document.is_object()) return;
    if (document.contains("SNP")) addMembers(document["SNP"], snp, failure, "the value of key \"SNP\"");
    if (document.contains("INDEL")) addMembers(document["INDEL"], indel, failure, "the value of key \"INDEL\"");
}

std::vector<std::string> invalidHyperParameters(const std::string& algoName, const ParameterMap& values) {
    std::vector<std::string> lines;
    for (const auto& [key, value] : values) {
        bool valid = true;
        // Keys outside these three groups, including seed, are never checked and are always valid.
        if (key == "num_trees" || key == "num_leaves" || key == "early_stopping_round") {
            valid = integerInRange(value, 1);
        } else if (key == "bagging_freq") {
            valid = integerInRange(value, 0);
        } else if (key == "learning_rate" || key == "feature_fraction" || key == "bagging_fraction") {
            valid = fractionAboveZero(value);
        }
        if (!valid) lines.push_back(algoName + ": Invalid " + key + " value " + value);
    }
    return lines;
}

std::vector<int> markCategoricalFeatures(const std::vector<std::string>& names) {
    const std::unordered_set<std::string> categorical(DNAModelData::categoricalFeatureNames.begin(),
                                                      DNAModelData::categoricalFeatureNames.end());
    std::vector<int> flags;
    for (const std::string& name : names) flags.push_back(categorical.count(name) ? 1 : 0);
    return flags;
}

// Later steps overwrite earlier ones, and this order sets precedence: defaults, then threads and
// categorical columns, then indel overrides, then the file. A file value therefore wins only for a
// key in kSettableKeys.
ParameterMap modelParameters(bool indel, const ParameterMap& hyper, const std::vector<int>& categorical,
                             int threads) {
    ParameterMap parameters;
    for (const auto& [key, value] : kDefaults) parameters[key] = value;
    parameters["num_threads"] = std::to_string(threads);
    std::string columns;
    for (size_t i = 0; i < categorical.size(); ++i)
        if (categorical[i]) columns += (columns.empty() ? "" : ",") + std::to_string(i);
    parameters["categorical_feature"] = columns;
    if (indel)
        for (const auto& [key, value] : kIndelOverrides) parameters[key] = value;
    // Keys the file holds outside this list, such as max_depth, are ignored here even though they
    // were read and possibly checked.
    for (const char* key : kSettableKeys) {
        const auto found = hyper.find(key);
        if (found != hyper.end()) parameters[key] = found->second;
    }
    return parameters;
}

std::vector<std::pair<std::string, std::string>> xgboostParameters(const ParameterMap& parameters) {
    // num_leaves caps leaves of loss-guided trees, as in leaf-wise growth; a negative depth
    // means no depth limit (0 for XGBoost). XGBoost has no counterpart of min_data_in_leaf
    // and draws its row sample every round, so bagging is either on (bagging_freq > 0) or off.
    const long long depth = integerParameter(parameters, "max_depth");
    // With bagging_freq 0, subsample is set to "1" below and bagging_fraction is ignored.
    const bool bagging = integerParameter(parameters, "bagging_freq") > 0;
    // The entries are emitted in a fixed order. max_depth -1 becomes "0", and value texts such as
    // learning_rate are passed through unchanged from the parameter map.
    return {
        {"objective", "multi:softprob"},
        {"num_class", std::to_string(integerParameter(parameters, "num_class"))},
        {"tree_method", "hist"},
        {"grow_policy", "lossguide"},
        {"max_leaves", std::to_string(integerParameter(parameters, "num_leaves"))},
        {"max_depth", std::to_string(depth < 0 ? 0 : depth)},
        {"eta", required(parameters, "learning_rate")},
        {"colsample_bytree", required(parameters, "feature_fraction")},
        {"subsample", bagging ? required(parameters, "bagging_fraction") : "1"},
        {"min_child_weight", required(parameters, "min_child_weight")},
        {"gamma", required(parameters, "min_split_gain")},
        {"alpha", required(parameters, "reg_alpha")},
        {"lambda", required(parameters, "reg_lambda")},
        {"seed", required(parameters, "seed")},
        {"nthread", required(parameters, "num_threads")},
        {"verbosity", "0"},
    };
}
