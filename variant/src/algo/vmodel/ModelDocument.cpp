/*
 * Builds, seals and reads the JSON document stored in a model file. packageModelDocument checks a
 * parameter document and collects its identity strings, its optional feature lists and the texts
 * of the two tree-model files it names. saveModelDocument serializes the result and writes it with
 * a dated header through saveModelFile. loadBaseModel goes the other way: it opens a sealed file,
 * checks the same identity keys and hands back the feature lists. All failures become RuntimeError
 * messages that start with the algo name.
 */
#include "algo/vmodel/ModelDocument.h"

#include <ctime>
#include <memory>

#include "algo/vcalgo/ModelFile.h"
#include "base/Exception.h"
#include "readdata/io/IOHandle.h"

namespace {

// These three keys must be present strings in every parameter document and every model file; each
// is copied unchanged into the output document.
const char* const kIdentityKeys[] = {"model_ID", "algo_name", "algo_param"};
const char* const kFeatureKeys[] = {"SNP_features", "INDEL_features"};
// The two model keys go together: packaging accepts both or neither, and each holds a path that is
// replaced by the file's text.
const char* const kModelKeys[] = {"SNP_model", "INDEL_model"};


// Reads the file named under `key` in full. Both an open failure and a read failure produce the
// same message naming the file, the key and the parameter file.
std::string readModelText(const std::string& algoName, const std::string& paramPath,
                          const char* key, const std::string& path) {
    std::unique_ptr<IOHandle> in = IOHandle::open(path, "r");
    if (!in) {
        throw RuntimeError(formatMessage("%s: Cannot read the file %s named by %s in %s: %s\n",
                                         algoName.c_str(), path.c_str(), key, paramPath.c_str(),
                                         IOHandle::openErrorText(path)));
    }
    std::string text;
    char buffer[65536];
    for (int64_t n; (n = in->read(buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    // The error state is captured before close so that the reason reported is the read's, not the
    // close's.
    const bool ok = in->errorCode() == 0;
    const std::string reason = ok ? std::string() : in->errorText();
    in->close();
    if (!ok) {
        throw RuntimeError(formatMessage("%s: Cannot read the file %s named by %s in %s: %s\n",
                                         algoName.c_str(), path.c_str(), key, paramPath.c_str(),
                                         reason.c_str()));
    }
    return text;
}

// The caller must first check that `value` is an array of strings; otherwise get<std::string>
// throws a JSON exception instead of a RuntimeError.
std::vector<std::string> stringList(const nlohmann::json& value) {
    std::vector<std::string> list;
    for (const nlohmann::json& item : value) list.push_back(item.get<std::string>());
    return list;
}

// Compact JSON with keys in byte order; a text that is not UTF-8 cannot be written.
std::string serializeModelDocument(const std::string& algoName, const std::string& path,
                                   const nlohmann::json& document) {
    // dump throws when a string holds bytes that are not valid UTF-8. That exception is turned
    // into a RuntimeError naming the output file, before anything is written.
    try {
        return document.dump();
    } catch (const nlohmann::json::exception& e) {
        throw RuntimeError(formatMessage("%s: Cannot write the model to file %s: %s\n",
                                         algoName.c_str(), path.c_str(), e.what()));
    }
}

}  // namespace

void checkModelDocumentType(const std::string& algoName, const char* what,
                            const std::string& path, const nlohmann::json& document,
                            const char* key, bool stringList) {
    // `at` throws for an absent key, so every caller checks `contains` first or requires the key
    // beforehand.
    const nlohmann::json& value = document.at(key);
    bool ok = value.is_string();
    if (stringList) {
        // For a list, the array test replaces the string test, and an empty array passes.
        ok = value.is_array();
        for (const nlohmann::json& item : value) ok = ok && item.is_string();
    }
    if (!ok) {
        throw RuntimeError(formatMessage("%s: The %s %s is invalid: \"%s\" must be %s\n",
                                         algoName.c_str(), what, path.c_str(), key,
                                         stringList ? "an array of strings" : "a string"));
    }
}

// %F gives the local date as year-month-day. If the text did not fit the buffer, strftime would
// return 0 and the header would be empty.
std::string modelFileHeader() {
    char buffer[256];
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    const size_t n = strftime(buffer, sizeof buffer, "##Created on %F by Halvorix Inc\n", &local);
    return std::string(buffer, n);
}

void saveModelDocument(const std::string& algoName, const std::string& path,
                       const nlohmann::json& document) {
    // Serializing before saving means a document that cannot be dumped fails without touching
    // `path`.
    const std::string content = serializeModelDocument(algoName, path, document);
    if (!saveModelFile(path, modelFileHeader(), content)) {
        throw RuntimeError(
            formatMessage("%s: Failed to save the model to file.\n", algoName.c_str()));
    }
}

nlohmann::json packageModelDocument(const std::string& algoName, const nlohmann::json& params,
                                    const std::string& paramPath) {
    // Only an object can hold named keys, so any other JSON value is rejected before lookups.
    if (!params.is_object()) {
        throw RuntimeError(formatMessage("%s: The parameter file %s does not hold a JSON object\n",
                                         algoName.c_str(), paramPath.c_str()));
    }
    nlohmann::json document = nlohmann::json::object();
    // Each identity key is checked for presence and then for type before it is copied, so the
    // first missing or non-string key is the one reported.
    for (const char* key : kIdentityKeys) {
        if (!params.contains(key)) {
            throw RuntimeError(formatMessage("%s: The parameter file %s lacks \"%s\"\n",
                                             algoName.c_str(), paramPath.c_str(), key));
        }
        checkModelDocumentType(algoName, "parameter file", paramPath, params, key, false);
        document[key] = params[key];
    }
    // Feature lists are optional; when present they are copied only if every item is a string.
    for (const char* key : kFeatureKeys) {
        if (!params.contains(key)) continue;
        checkModelDocumentType(algoName, "parameter file", paramPath, params, key, true);
        document[key] = params[key];
    }
    // For example, SNP_model without INDEL_model is rejected with a message naming SNP_model as
    // present and INDEL_model as missing.
    const bool snp = params.contains(kModelKeys[0]), indel = params.contains(kModelKeys[1]);
    if (snp != indel) {
        throw RuntimeError(formatMessage(
            "%s: The parameter file %s names %s without %s; a model needs both\n", algoName.c_str(),
            paramPath.c_str(), kModelKeys[snp ? 0 : 1], kModelKeys[snp ? 1 : 0]));
    }
    if (snp) {
        for (const char* key : kModelKeys) {
            checkModelDocumentType(algoName, "parameter file", paramPath, params, key, false);
            // The document stores the named file's full text under the same key, not the path.
            document[key] = readModelText(algoName, paramPath, key, params[key].get<std::string>());
        }
    }
    return document;
}

void packageModel(const std::string& algoName, const nlohmann::json& params,
                  const std::string& paramPath, const std::string& outputPath) {
    saveModelDocument(algoName, outputPath, packageModelDocument(algoName, params, paramPath));
}

std::string loadBaseModel(const std::string& algoName, const std::string& path,
                          nlohmann::json& document, std::vector<std::string>& snpFeatures,
                          std::vector<std::string>& indelFeatures) {
    std::string header, content;
    // A container that loadModelFile cannot read gives a RuntimeError; its header is read and then
    // ignored.
    if (!loadModelFile(path, header, content)) {
        throw RuntimeError(
            formatMessage("%s: Failed to load model file %s\n", algoName.c_str(), path.c_str()));
    }
    nlohmann::json model;
    try {
        model = nlohmann::json::parse(content);
    } catch (const nlohmann::json::exception& e) {
        throw RuntimeError(formatMessage("%s: The model file %s is corrupted: %s\n",
                                         algoName.c_str(), path.c_str(), e.what()));
    }
    if (!model.is_object()) {
        throw RuntimeError(formatMessage("%s: The model file %s is corrupted: %s\n",
                                         algoName.c_str(), path.c_str(),
                                         "the content is not a JSON object"));
    }
    // Presence of all three identity keys is checked before any type check, so a file missing one
    // gets the generic "required parameters" message.
    for (const char* key : kIdentityKeys) {
        if (!model.contains(key)) {
            throw RuntimeError(formatMessage(
                "%s: The model file %s is invalid, some required parameters are missing\n",
                algoName.c_str(), path.c_str()));
        }
    }
    for (const char* key : kIdentityKeys) {
        checkModelDocumentType(algoName, "model file", path, model, key, false);
        document[key] = model[key];
    }
    // A list the model holds replaces the caller's list, and a list it lacks leaves the caller's
    // list as it was. Either way, both final lists are written into `document`.
    std::vector<std::string>* lists[] = {&snpFeatures, &indelFeatures};
    for (int i = 0; i < 2; ++i) {
        const char* key = kFeatureKeys[i];
        if (model.contains(key)) {
            checkModelDocumentType(algoName, "model file", path, model, key, true);
            *lists[i] = stringList(model[key]);
        }
        document[key] = *lists[i];
    }
    // model_ID was checked to be a string above, so this conversion cannot throw.
    return model["model_ID"].get<std::string>();
}
