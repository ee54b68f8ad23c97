// The model document: the JSON content of a sealed model file, with the model's identity,
// its variant-caller parameters, the SNP and INDEL feature lists and the two tree-model texts.
// These are the training algo's writers and its reader of a base model; messages begin with
// the name the algo was invoked under.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Throws RuntimeError naming the algo, `what` ("model file", "parameter file"), `path` and
// `key` when the document's value at `key` is not a string (or, with stringList, an array
// of strings).
void checkModelDocumentType(const std::string& algoName, const char* what,
                            const std::string& path, const nlohmann::json& document,
                            const char* key, bool stringList);

// "##Created on <local date> by Halvorix Inc\n", the header line of every model file.
std::string modelFileHeader();

// Seals the document, compact JSON with keys in byte order, into `path`; RuntimeError "<algo>:
// Failed to save the model to file." when the container cannot be written.
void saveModelDocument(const std::string& algoName, const std::string& path,
                       const nlohmann::json& document);

// The document packaged from a parameter document (read from `paramPath`): its model_ID,
// algo_name and algo_param, the feature lists it holds, and the texts of the files its
// SNP_model and INDEL_model name. Throws RuntimeError naming the file and key when one of the
// three identity keys is missing, when only one of the two model keys is given, when a named
// model file cannot be read, or when a value has the wrong JSON type.
nlohmann::json packageModelDocument(const std::string& algoName, const nlohmann::json& params,
                                    const std::string& paramPath);
void packageModel(const std::string& algoName, const nlohmann::json& params,
                  const std::string& paramPath, const std::string& outputPath);

// Loads the base model at `path`: copies its model_ID, algo_name and algo_param into
// `document`, replaces each feature list by the model's own when it has one, stores both
// lists in `document`, and returns the model ID. RuntimeError for a file that cannot be
// opened, content that is not JSON, a missing identity key or a value of the wrong type.
std::string loadBaseModel(const std::string& algoName, const std::string& path,
                          nlohmann::json& document, std::vector<std::string>& snpFeatures,
                          std::vector<std::string>& indelFeatures);
