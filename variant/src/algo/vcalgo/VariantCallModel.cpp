// The --model option of the callers.
#include <getopt.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "algo/OptionTable.h"
#include "algo/vcalgo/ModelFile.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "base/Exception.h"
#include "base/TextUtil.h"

namespace {

bool isModelWord(const char* word) {
    return strcmp(word, "--model") == 0 || strncmp(word, "--model=", 8) == 0;
}

}  // namespace

// Finds the first --model word and takes its file from "--model=F" or from the next word. It then
// checks the model's JSON and rebuilds argv with the model's words in place of every --model
// option and its file. modelArgs owns the strings and modelArgv the pointers, so both must outlive
// the new argv.
void VariantCallAlgo::loadModel(int& argc, char**& argv, const OptionEntry* options) {
    int at = 0;
    while (at < argc && !isModelWord(argv[at])) ++at;
    if (at == argc) return;
    std::string file;
    // Index 7 is just past "--model", so an '=' there marks the inline form.
    if (argv[at][7] == '=') {
        file = argv[at] + 8;
    } else if (at + 1 < argc) {
        file = argv[at + 1];
    } else {
        throw InvalidArgument(formatMessage("%s: Missing model file name", name.c_str()));
    }
    std::string modelHeader, content;
    if (!loadModelFile(file, modelHeader, content))
        throw InvalidArgument(
            formatMessage("%s: Failed to load from model file %s", name.c_str(), file.c_str()));
    modelPath = file;
    // Parsed without exceptions; a parse failure shows up as is_discarded below.
    nlohmann::json model = nlohmann::json::parse(content, nullptr, false);
    auto stringField = [&](const char* key, std::string& out) {
        auto it = model.find(key);
        if (it == model.end()) return false;
        if (!it->is_string())
            throw InvalidArgument(formatMessage("%s: Error loading model file %s", name.c_str(),
                                                file.c_str()));
        out = it->get<std::string>();
        return true;
    };
    if (model.is_discarded() || !model.is_object())
        throw InvalidArgument(
            formatMessage("%s: Error loading model file %s", name.c_str(), file.c_str()));
    auto owner = model.find("algo_name");
    // A model that names another algo is rejected; a model without algo_name is accepted.
    if (owner != model.end() && *owner != nlohmann::json(name))
        throw InvalidArgument(
            formatMessage("%s: Incompatible model file %s", name.c_str(), file.c_str()));
    if (!loadModelData(content))
        throw InvalidArgument(
            formatMessage("%s: Error loading model file %s", name.c_str(), file.c_str()));
    if (stringField("model_ID", modelID) && !modelID.empty())
        header.addMeta("HalvorixModelID", modelID.c_str());
    std::string param;
    // Split at single spaces; e.g. "--a 3 --b=2" gives three words.
    if (stringField("algo_param", param)) modelArgs = splitAtChar(param, ' ');

    // The model may set the caller's options only: a positional word would add an output,
    // and --model or --merge would change what the run does.
    for (size_t i = 0; i < modelArgs.size(); ++i) {
        const std::string& word = modelArgs[i];
        const OptionEntry* entry = nullptr;
        if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
            // The option name stops at '=' or at the end of the word, so "--b=2" gives "b".
            const std::string option = word.substr(2, word.find('=') - 2);
            for (const OptionEntry* e = options; e && e->name; ++e)
                if (option == e->name && option != "model" && option != "merge") entry = e;
        }
        if (!entry)
            throw InvalidArgument(formatMessage("%s: model file %s sets '%s', not an option",
                                                name.c_str(), file.c_str(), word.c_str()));
        // An option that requires a value and has no '=' takes the next word as that value, so
        // "--a 3" is checked as one option and a trailing "--a" fails.
        if (entry->has_arg == required_argument && word.find('=') == std::string::npos) {
            if (i + 1 == modelArgs.size())
                throw InvalidArgument(formatMessage("%s: model file %s gives no value to %s",
                                                    name.c_str(), file.c_str(), word.c_str()));
            ++i;
        }
    }

    modelArgv.clear();
    for (int i = 0; i < argc; ++i) {
        if (isModelWord(argv[i])) {
            for (std::string& word : modelArgs) modelArgv.push_back(word.data());
            // In the two-word form the file name is skipped too.
            if (argv[i][7] != '=') ++i;
        } else {
            modelArgv.push_back(argv[i]);
        }
    }
    argc = int(modelArgv.size());
    // A null pointer follows the words, as argv convention requires; argc does not count it.
    modelArgv.push_back(nullptr);
    argv = modelArgv.data();
}
