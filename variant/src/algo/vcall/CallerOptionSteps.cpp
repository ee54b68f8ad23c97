/*
 * Parses and applies caller options shared across callers, reporting every bad value as
 * InvalidArgument prefixed with the algorithm name. selectCalledSamples rewrites samples,
 * sampleIndex and outputIndex together, so the three agree on the names it accepts.
 */
#include "algo/vcall/CallerOptionSteps.h"

#include <map>

#include "algo/vcalgo/VariantCallAlgo.h"
#include "algo/vcall/PairHMM.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/TextParse.h"

void selectCalledSamples(VariantCallAlgo& algo, const std::vector<std::string>& names) {
    const Logger logger(algo.name.c_str());
    // Taken as a copy, since samples is cleared next and names are still looked up in the old
    // list.
    const std::vector<std::string> inputs = algo.samples;
    algo.samples.clear();
    algo.sampleIndex.clear();
    // outputIndex maps each input sample to its output position. -1 means the sample is not
    // called, and a value of 0 or more marks a name already taken.
    algo.outputIndex.assign(inputs.size(), -1);
    bool failed = false;
    for (const std::string& sample : names) {
        int input = -1;
        // There is no break, so if the inputs repeat a name, the last match is used.
        for (size_t i = 0; i < inputs.size(); ++i)
            if (inputs[i] == sample) input = int(i);
        if (input >= 0 && algo.outputIndex[size_t(input)] >= 0) {
            logger.log(Logger::kError, "%s: sample name %s is already specified",
                       algo.name.c_str(), sample.c_str());
            failed = true;
        } else if (input < 0) {
            logger.log(Logger::kError, "%s: sample name %s is not in input", algo.name.c_str(),
                       sample.c_str());
            failed = true;
        } else {
            algo.outputIndex[size_t(input)] = int(algo.samples.size());
            algo.sampleIndex.push_back(input);
            algo.samples.push_back(sample);
        }
    }
    // The throw comes only after every name is checked, so all bad names get logged. On failure,
    // algo keeps the names accepted so far.
    if (failed) throw InvalidArgument(formatMessage("%s: invalid sample list", algo.name.c_str()));
}

void applyPairHMMParams(const std::string& algoName, const std::string& text, PairHMM& hmm) {
    if (text.empty()) return;
    std::map<std::string, double> params;
    std::vector<std::string> pieces;
    splitString(text, ",", pieces);
    for (const std::string& piece : pieces) {
        const size_t eq = piece.find('=');
        double value = 0;
        // Rejects an item with no '=', with nothing after it, or with a value parseReal refuses.
        // An empty name before '=' is kept.
        if (eq == std::string::npos || eq + 1 >= piece.size() ||
            parseReal(std::string_view(piece).substr(eq + 1), value) != 0)
            throw InvalidArgument(formatMessage("%s: invalid phmm_param format %s",
                                                algoName.c_str(), text.c_str()));
        params[piece.substr(0, eq)] = value;
    }
    // setParam receives the whole map at once, so it judges the settings together.
    if (!hmm.setParam(params))
        throw InvalidArgument(formatMessage("%s: invalid phmm_param settings %s", algoName.c_str(),
                                            text.c_str()));
}

int intOptionInRange(const std::string& algo, const char* option, const char* value, int low,
                     int high) {
    int32_t number = 0;
    // The value is parsed into a 32-bit integer and then checked against the closed range [low,
    // high].
    if (parseIntegerAnyBase(value, number) != 0 || number < low || number > high)
        throw InvalidArgument(formatMessage("%s: invalid %s %s", algo.c_str(), option, value));
    return number;
}

int intOption(const std::string& algo, const char* option, const char* value) {
    return intOptionInRange(algo, option, value, INT32_MIN, INT32_MAX);
}

double realOption(const std::string& algo, const char* option, const char* value) {
    double number = 0;
    if (parseReal(value, number) != 0)
        throw InvalidArgument(formatMessage("%s: invalid %s %s", algo.c_str(), option, value));
    return number;
}
