/*
 * Reads comma-separated matrix files (label first, then features) and one-weight-per-line files,
 * loads them into XGBoost matrices, and drives XGBoost one boosting round at a time. The
 * constructor parses every input and configures the booster, leaving handles in train_, valid_ and
 * booster_ that train and modelText use. train grows rounds until the limit or until early
 * stopping fires. Each round, evaluate adds only that round's margins to running validation
 * scores, applies softmax and records log loss and error. modelText slices the booster to the kept
 * rounds and renders its UBJSON dump as model text.
 */
#include "algo/vmodel/BoosterTrainer.h"

#include <xgboost/c_api.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "algo/vmodel/XgboostModelText.h"
#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/io/IOHandle.h"

namespace {

// The initial read buffer is 1 MiB; forEachLine doubles it whenever one unfinished line fills it.
constexpr size_t kReadBlock = size_t(1) << 20;

// Errors raised here from the constructor, train and modelText share one prefix.
[[noreturn]] void fail(const std::string& message) { throw RuntimeError("Model Training: " + message); }

// XGBoost's own reason for the last failed call, without its stack trace.
std::string xgboostError() {
    const char* text = XGBGetLastError();
    if (!text || !*text) return "unknown XGBoost error";
    const std::string reason(text);
    // Cuts at the first "\nStack trace:"; with no such marker the whole message is kept.
    const size_t trace = reason.find("\nStack trace:");
    return reason.substr(0, trace == std::string::npos ? reason.size() : trace);
}

// A nonzero XGBoost status becomes RuntimeError "Model Training: <message> <reason>"; zero passes
// silently.
void check(int status, const std::string& message) {
    if (status != 0) fail(message + " " + xgboostError());
}

// Calls `line` with every line of a file, read in large blocks; the last line needs no
// line end.
template <typename Line>
void forEachLine(const std::string& path, const std::string& failure, Line line) {
    std::unique_ptr<IOHandle> in = IOHandle::open(path, "r");
    if (!in) throw RuntimeError(failure + path + ": " + IOHandle::openErrorText(path));
    std::string buffer(kReadBlock, '\0');
    // kept counts the bytes of an unfinished line carried to the front of the buffer from the
    // previous read; the next read appends after them.
    size_t kept = 0;
    for (;;) {
        // A line longer than the whole buffer leaves kept equal to its size, so the buffer doubles
        // (1 MiB to 2 MiB) before reading more.
        if (kept == buffer.size()) buffer.resize(buffer.size() * 2);
        const int64_t n = in->read(&buffer[kept], buffer.size() - kept);
        // A negative count or a handle error both throw, quoting the handle's own error text.
        if (n < 0 || in->errorCode() != 0) throw RuntimeError(failure + path + ": " + in->errorText());
        const size_t end = kept + size_t(n);
        size_t start = 0;
        // Hands over each complete line without its newline; a false return from the callback ends
        // the whole read at once.
        for (size_t eol; (eol = buffer.find('\n', start)) < end; start = eol + 1) {
            if (!line(std::string_view(buffer.data() + start, eol - start))) return;
        }
        // A zero-byte read marks the end: bytes after the last newline form a final line whose
        // return value no longer matters, and a file ending in a newline adds no empty line.
        if (n == 0) {
            if (start < end) line(std::string_view(buffer.data() + start, end - start));
            return;
        }
        // Moves the partial tail to the front so the next read continues it; for example, end 100
        // and start 90 keep 10 bytes.
        kept = end - start;
        memmove(&buffer[0], buffer.data() + start, kept);
    }
}

// Every feature value passes through xgboostFeatureValue before narrowing to float.
float featureValue(double value) { return float(xgboostFeatureValue(value)); }

}  // namespace

// Each line is split at commas into fields. The first field is the label and the rest are appended
// row-major to values, so columns counts the label too and each row adds columns - 1 values.
TrainingMatrix readTrainingMatrix(const std::string& path, int classes, const std::string& what) {
    const std::string failure = what + " ";
    TrainingMatrix matrix;
    size_t lineNumber = 0;
    forEachLine(path, failure, [&](std::string_view line) {
        ++lineNumber;
        const auto problem = [&](const std::string& text) {
            throw RuntimeError(failure + path + ": line " + std::to_string(lineNumber) + " " + text);
        };
        size_t fields = 0;
        for (size_t at = 0;;) {
            size_t comma = line.find(',', at);
            if (comma == std::string_view::npos) comma = line.size();
            const std::string_view field = line.substr(at, comma - at);
            double value = 0;
            // Each field must parse as a real number; the message quotes the field and gives the
            // line number.
            if (parseReal(field, value) != 0) problem("holds \"" + std::string(field) + "\", not a number");
            if (fields++ == 0) {
                // The label must be a whole number in 0..classes-1, and NaN fails every comparison
                // so it is refused too. With classes 4, 3 passes while 2.5 and 4 fail.
                if (!(value >= 0 && value < classes && value == std::floor(value)))
                    problem("has label " + std::string(field) + ", not a class from 0 to " + std::to_string(classes - 1));
                matrix.labels.push_back(float(value));
            } else {
                matrix.values.push_back(featureValue(value));
            }
            if (comma == line.size()) break;
            at = comma + 1;
        }
        // The first line fixes the width, label included, and every later line must match it.
        if (lineNumber == 1) matrix.columns = fields;
        if (fields != matrix.columns) {
            problem("has " + std::to_string(fields) + " values, the first line " + std::to_string(matrix.columns));
        }
        return true;
    });
    // A file with no lines is refused.
    if (matrix.rows() == 0) throw RuntimeError(failure + path + ": the matrix has no rows");
    return matrix;
}

// Weights are appended to the caller's vector rather than replacing it. An empty line ends the
// read, so any lines after it are ignored.
void readWeights(const std::string& path, std::vector<float>& weights) {
    const std::string failure = "Model Training: Error loading weights ";
    size_t lineNumber = 0;
    forEachLine(path, failure, [&](std::string_view line) {
        ++lineNumber;
        if (line.empty()) return false;
        double value = 0;
        if (parseReal(line, value) != 0) {
            throw RuntimeError(failure + path + ": line " + std::to_string(lineNumber) + " holds \"" +
                               std::string(line) + "\", not a number");
        }
        weights.push_back(float(value));
        return true;
    });
}

// files holds, in order: the training matrix, its weights, the validation matrix, its weights, the
// test matrix and its weights.
BoosterTrainer::BoosterTrainer(const ParameterMap& parameters, const std::vector<std::string>& files) {
    if (files.size() != 6) fail("six matrix and weight files are needed");
    const auto numTrees = parameters.find("num_trees"), patience = parameters.find("early_stopping_round");
    // Presence is checked first so that the message names the missing hyperparameters.
    if (numTrees == parameters.end() || patience == parameters.end()) fail("Hyperparameters are missing");
    trees_ = int(integerParameter(parameters, "num_trees"));
    patience_ = int(integerParameter(parameters, "early_stopping_round"));
    const auto xgbParameters = xgboostParameters(parameters);
    // num_class sets the accepted label range and the number of scores per validation row.
    classes_ = int(integerParameter(parameters, "num_class"));

    std::vector<float> trainWeights, testWeights;
    readWeights(files[1], trainWeights);
    readWeights(files[3], validWeights_);
    readWeights(files[5], testWeights);
    // An empty test weight file means no test matrix is read at all.
    hasTest_ = !testWeights.empty();

    // Column kinds: "c" for the categorical columns.
    std::vector<std::string> types;
    std::string categorical = parameters.count("categorical_feature") ? parameters.at("categorical_feature") : "";
    std::vector<size_t> categoricalColumns;
    // Parses a comma list of zero-based feature indices: "3,7" gives {3, 7}, an empty option gives
    // none, and a trailing comma adds nothing.
    for (size_t at = 0; at < categorical.size();) {
        size_t comma = categorical.find(',', at);
        if (comma == std::string::npos) comma = categorical.size();
        size_t column = 0;
        if (parseInteger(std::string_view(categorical).substr(at, comma - at), column) != 0)
            fail("categorical_feature \"" + categorical + "\" is not a list of columns");
        categoricalColumns.push_back(column);
        at = comma + 1;
    }
    // Zero is passed to XGBoost when num_threads is absent.
    const int threads = parameters.count("num_threads") ? int(integerParameter(parameters, "num_threads")) : 0;

    // Builds one XGBoost matrix of a matrix file and its weights.
    const auto load = [&](const std::string& path, const std::vector<float>& weights, const char* import,
                          const char* weighting, size_t columns, TrainingMatrix* keep) {
        // columns is the training width to match, or 0 to accept any width. keep, when non-null,
        // receives the parsed matrix. The returned DMatrix handle is owned by the caller.
        TrainingMatrix matrix = readTrainingMatrix(path, classes_, std::string("Model Training: ") + import);
        // Widths are reported without the label column, so columns 11 is quoted as 10 features.
        if (columns != 0 && matrix.columns != columns) {
            fail(std::string(import) + " " + path + ": " + std::to_string(matrix.columns - 1) +
                 " features, the training matrix has " + std::to_string(columns - 1));
        }
        // Exactly one weight per row is required; the weight file was read before this matrix.
        if (weights.size() != matrix.rows()) {
            fail(std::string(weighting) + " " + path + ": " + std::to_string(weights.size()) + " weights for " +
                 std::to_string(matrix.rows()) + " rows");
        }
        const size_t features = matrix.columns - 1;
        // Categorical indices count features only, so with 10 features column 10 is refused.
        for (size_t column : categoricalColumns) {
            if (column >= features)
                fail(std::string(import) + " categorical column " + std::to_string(column) + " is beyond the matrix");
        }
        DMatrixHandle handle = nullptr;
        // NaN is declared the missing value, matching how feature values are narrowed.
        check(XGDMatrixCreateFromMat_omp(matrix.values.data(), matrix.rows(), features,
                                         std::numeric_limits<float>::quiet_NaN(), &handle, threads),
              import);
        // From here on, owning the handle frees it if any later check throws.
        std::unique_ptr<void, int (*)(DMatrixHandle)> owner(handle, XGDMatrixFree);
        check(XGDMatrixSetFloatInfo(handle, "label", matrix.labels.data(), matrix.rows()), import);
        check(XGDMatrixSetFloatInfo(handle, "weight", weights.data(), weights.size()), weighting);
        if (!categoricalColumns.empty()) {
            // Every feature is first marked "q" (numeric), then the listed ones "c" (categorical).
            // types is shared between calls and rebuilt on each one, and the pointers into it are
            // used only within this call.
            types.assign(features, "q");
            for (size_t column : categoricalColumns) types[column] = "c";
            std::vector<const char*> pointers;
            for (const std::string& type : types) pointers.push_back(type.c_str());
            check(XGDMatrixSetStrFeatureInfo(handle, "feature_type", pointers.data(), features), import);
        }
        // The matrix is moved out only after every check has passed.
        if (keep) *keep = std::move(matrix);
        // Ownership passes to the caller, who either stores the handle in a member freed by the
        // destructor or frees it at once.
        return owner.release();
    };

    TrainingMatrix train;
    // The training matrix sets the width that the validation and test matrices must have.
    train_ = load(files[0], trainWeights, "Import training data.", "Setting weights for training", 0, &train);
    TrainingMatrix valid;
    valid_ = load(files[2], validWeights_, "Import validation data.", "Setting weights for validation data",
                  train.columns, &valid);
    // Only the validation labels are kept, for the per-round metrics.
    validLabels_ = std::move(valid.labels);
    // Validation scores start at 0, not at XGBoost's base score, so that each round's
    // margins add up to the model's raw scores.
    const std::vector<float> zeros(validLabels_.size() * size_t(classes_), 0.0f);
    // One zero per row and class, so 1000 rows and 4 classes give 4000.
    check(XGDMatrixSetFloatInfo(valid_, "base_margin", zeros.data(), zeros.size()), "Import validation data.");
    // The test rows take no part in training; they are still checked, as a run's inputs.
    if (hasTest_) {
        // The test matrix is loaded only to check its width, labels and weights, then freed at
        // once.
        XGDMatrixFree(load(files[4], testWeights, "Import testing data.", "Setting weights for testing",
                           train.columns, nullptr));
    }

    // The booster is built on the training matrix alone; validation scores come from evaluate, not
    // from XGBoost's own evaluation.
    check(XGBoosterCreate(&train_, 1, &booster_), "Model Initialization.");
    for (const auto& [key, value] : xgbParameters)
        check(XGBoosterSetParam(booster_, key.c_str(), value.c_str()), "Model Initialization.");
    // XGBoost checks its parameters when it configures itself, which this forces now.
    bst_ulong length = 0;
    const char* config = nullptr;
    check(XGBoosterSaveJsonConfig(booster_, &length, &config), "Model Initialization.");
}

// Frees the booster before the matrices it was built on, skipping any handle that is null.
BoosterTrainer::~BoosterTrainer() {
    if (booster_) XGBoosterFree(booster_);
    if (valid_) XGDMatrixFree(valid_);
    if (train_) XGDMatrixFree(train_);
}

void BoosterTrainer::train() {
    // Scores restart at zero on each call, matching the zero base margin set on the validation
    // matrix.
    margins_.assign(validLabels_.size() * size_t(classes_), 0.0);
    EarlyStopping stopping(patience_);
    kept_ = 0;
    // Each pass adds one round, one tree per class, then evaluates it; kept_ counts the rounds so
    // far until early stopping cuts it back.
    for (int round = 0; round < trees_; ++round) {
        check(XGBoosterUpdateOneIter(booster_, round, train_), "Error updating.");
        evaluate(round);
        kept_ = round + 1;
        // history_.back() is this round's metric array, just pushed by evaluate. On a stop, kept_
        // becomes the best round plus one, so best round 7 keeps rounds 0 to 7, eight in all.
        if (stopping.update(round, history_.back().data())) {
            kept_ = stopping.bestRound() + 1;
            return;
        }
    }
}

// Adds the round's own trees to the validation scores, so that a round costs the same
// however many came before it.
void BoosterTrainer::evaluate(int round) {
    // type 1 asks XGBoost for raw margins, not probabilities. The range from round to round + 1
    // keeps only this round's trees, and strict_shape makes the output rows by classes.
    const std::string config = "{\"type\": 1, \"training\": false, \"iteration_begin\": " + std::to_string(round) +
                               ", \"iteration_end\": " + std::to_string(round + 1) + ", \"strict_shape\": true}";
    const bst_ulong* shape = nullptr;
    bst_ulong dims = 0;
    const float* scores = nullptr;
    check(XGBoosterPredictFromDMatrix(booster_, valid_, config.c_str(), &shape, &dims, &scores),
          "Get evaluation result for validation.");
    // Anything other than a rows-by-classes array is refused before scores is indexed.
    if (dims != 2 || shape[0] != validLabels_.size() || shape[1] != bst_ulong(classes_))
        fail("Get evaluation result for validation. The prediction has an unexpected shape");
    // Running sum over rounds 0..round, since each round's trees add to the raw score.
    for (size_t i = 0; i < margins_.size(); ++i) margins_[i] += double(scores[i]);
    // The sum is copied before softmax so that margins_ stays raw for the next round.
    probs_ = margins_;
    softmaxRows(probs_.data(), validLabels_.size(), classes_);
    const size_t rows = validLabels_.size();
    // Log loss, then error, both weighted by the validation weights.
    history_.push_back({multiLogloss(probs_.data(), validLabels_.data(), validWeights_.data(), rows, classes_),
                        multiError(probs_.data(), validLabels_.data(), validWeights_.data(), rows, classes_)});
}

std::string BoosterTrainer::modelText(const std::vector<std::string>& featureNames) const {
    // Refuses to produce model text until train has kept at least one round.
    if (kept_ == 0) fail("no round was trained");
    BoosterHandle sliced = nullptr;
    // Keeps rounds 0..kept_-1 with step 1, so kept_ 12 keeps rounds 0 to 11; owner frees the
    // sliced copy.
    check(XGBoosterSlice(booster_, 0, kept_, 1, &sliced), "Error rolling back.");
    std::unique_ptr<void, int (*)(BoosterHandle)> owner(sliced, XGBoosterFree);
    bst_ulong length = 0;
    const char* bytes = nullptr;
    check(XGBoosterSaveModelToBuffer(sliced, "{\"format\": \"ubj\"}", &length, &bytes), "Save model.");
    // The buffer is UBJSON, the format requested above; it is parsed into JSON and rendered with
    // the caller's feature names.
    const nlohmann::json document = nlohmann::json::from_ubjson(bytes, bytes + length);
    return xgboostModelText(document, featureNames);
}
