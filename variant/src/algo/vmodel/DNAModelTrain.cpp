// Options, input checks, packaging and the matrix files of DNAModelTrain; the engine that
// labels the calls is in DNAModelTrainEngine.cpp.
#include "algo/vmodel/DNAModelTrain.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/vmodel/BoosterTrainer.h"
#include "algo/vmodel/DNAModelTrainEngine.h"
#include "algo/vmodel/ModelDocument.h"
#include "base/Exception.h"
#include "base/TextParse.h"
#include "base/ThreadCoop.h"
#include "base/Logger.h"
#include "base/TempFile.h"
#include "base/TemporaryFiles.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFContigCheck.h"
#include "readdata/vcf/VCFEventDecode.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// Entries with letter 0 are matched by long name in parseOptions. The all-null row ends the table.
const OptionEntry kOptions[] = {
    {"truth", required_argument, 't', "Truth File"},
    {"vcf", required_argument, 'v', "Input VCF file for model prediction"},
    {"param", required_argument, 'p', nullptr},
    {"model", required_argument, 'm', "Model Stencil"},
    {"weight", required_argument, 'w', "Sample weights"},
    {"hyper_param", required_argument, 'h', "Model hyperparameters"},
    {"out_mat", required_argument, 0, nullptr},
    {"holdout", required_argument, 0, "The holdout chromosome for testing"},
    {nullptr, 0, 0, nullptr},
};

// Registers the algorithm under its name during static initialisation.
TemplateAlgoBuilder<DNAModelTrain> gBuilder("DNAModelTrain");

// The function-local static builds the logger on first use.
const Logger& trainLog() {
    static const Logger log("DNAModelTrain");
    return log;
}

// Only the result matters; the number, type and description outputs are discarded.
bool definesInfo(const VCFHeader& header, const char* key) {
    const char *number, *type, *description;
    return header.getInfo(key, &number, &type, &description);
}

}  // namespace

// A shard's matrix files are removed when its Result is destroyed, after accumulate has appended
// them.
DNAModelTrain::Result::~Result() { removeTrainingFiles(files, prefix); }

// Help mode prints usage and stops. Non-traversal mode only packages the model, with the parameter
// file required. Otherwise the features, hyperparameters and base model are loaded before any
// input file is checked.
DNAModelTrain::DNAModelTrain(AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    if (ctx.mode == MODE_HELP) {
        supportedModes |= 1u << MODE_HELP;
        OptionTable(kOptions).printHelp(
            stderr,
            "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
            "         --algo %s [algo_options] output_model\n\nOptions for %s:\n",
            name.c_str(), name.c_str(), name.c_str());
        return;
    }
    parseOptions(argc, argv);
    if (ctx.mode == MODE_NON_TRAVERSAL) {
        packageModel(name, readParameterFile(true), paramPath_, outputPath_);
        return;
    }
    if (!ctx.reference) throw InvalidArgument(formatMessage("%s: Missing reference", name.c_str()));
    loadFeatureLists();
    loadHyperParameterFile();
    const std::string modelId = loadBaseModel(name, modelPath_, modelDocument_, snpFeatures_, indelFeatures_);
    // rpa_ becomes true when any INDEL feature is named RPA_0.
    for (const std::string& feature : indelFeatures_) rpa_ = rpa_ || feature == "RPA_0";
    // Without --weight, each training file gets weight 1. Otherwise weights pair with --vcf files
    // in order.
    if (weights_.empty()) weights_.assign(trainingPaths_.size(), 1.0f);
    if (weights_.size() != trainingPaths_.size())
        throw InvalidArgument(name + ": Number of weights does not match number of training VCF files.");
    // Truth files are optional, but when given they must pair one-to-one with training files.
    if (!truthPaths_.empty() && truthPaths_.size() != trainingPaths_.size()) {
        throw InvalidArgument(name +
                              ": Number of truth VCF files does not match number of training VCF files.");
    }
    for (const std::string& path : trainingPaths_) protectInputFile(path);
    for (const std::string& path : truthPaths_) protectInputFile(path);

    // Every finding is reported before the run stops.
    int ploidy = 0;
    // Each later check sits before && so that it still runs after an earlier failure.
    bool ok = checkTrainingVcfs(ploidy);
    ok = checkTruthVcfs(ploidy) && ok;
    ok = checkModelIds(modelId) && ok;
    if (!ok) throw InvalidArgument(name + ": Invalid input files");
    // One flag per training file, in --vcf order, telling whether its header declares INFO/DB.
    for (const VCFHeader& header : trainingHeaders_) dbFlags_.push_back(definesInfo(header, "DB") ? 1 : 0);

    snpCategorical_ = markCategoricalFeatures(snpFeatures_);
    indelCategorical_ = markCategoricalFeatures(indelFeatures_);
}

DNAModelTrain::~DNAModelTrain() {
    // Engines' clones are gone by now; the readers go before the rest.
    truthReaders_.clear();
    trainingReaders_.clear();
    // Matrices are removed here only in out_mat mode 0. The prefix is passed along only when it is
    // temporary.
    if (outMat_ == 0) removeTrainingFiles(matrixNames_, prefixIsTemporary_ ? matrixPrefix_ : std::string());
}

void DNAModelTrain::parseOptions(int argc, char** argv) {
    OptionTable table(kOptions);
    int index = -1;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
        // c is 0 only for options without a letter; option then holds the long name.
        const std::string option = c == 0 ? table.name(index) : std::string();
        if (c == 't') {
            truthPaths_.push_back(optarg);
        } else if (c == 'v') {
            trainingPaths_.push_back(optarg);
        } else if (c == 'w') {
            double value = 0;
            if (parseReal(optarg, value) != 0)
                throw InvalidArgument(name + ": Invalid weights input, only numbers are allowed");
            const float weight = float(value);
            // A NaN, negative or zero weight fails this test, as does a value too small for float
            // that rounds to 0.
            if (!(weight > 0)) throw InvalidArgument(name + ": Invalid weights input, weight must be positive");
            weights_.push_back(weight);
        } else if (option == "out_mat") {
            // True is 1 and false is 0, case-insensitively; otherwise an integer from 0 to 2.
            // finish trains unless the value is 1, and keeps the matrices unless it is 0.
            if (strcasecmp(optarg, "true") == 0) {
                outMat_ = 1;
            } else if (strcasecmp(optarg, "false") == 0) {
                outMat_ = 0;
            } else {
                int value = -1;
                if (parseInteger(optarg, value) != 0 || value < 0 || value > 2)
                    throw InvalidArgument(name + ": Invalid " + "out_mat" + " value");
                outMat_ = int(value);
            }
        } else if (c == 'p') {
            paramPath_ = optarg;
        } else if (c == 'm') {
            modelPath_ = optarg;
        } else if (c == 'h') {
            hyperParamPath_ = optarg;
        } else if (option == "holdout") {
            holdout_ = optarg;
        } else {
            throw InvalidArgument(name + ": Unkown option");
        }
    }
    // Exactly one positional argument must remain, the output path.
    if (optind >= argc) throw InvalidArgument(name + ": Missing output file");
    if (optind + 1 < argc) throw InvalidArgument(name + ": Extra argument after output");
    outputPath_ = argv[optind];
}

// The parameter document. Without --param, a run that only needs the feature lists keeps the
// defaults; a named file that cannot be read is an error.
nlohmann::json DNAModelTrain::readParameterFile(bool required) {
    if (paramPath_.empty()) {
        if (required) throw RuntimeError(name + ": Missing parameter file " + paramPath_);
        return nlohmann::json();
    }
    std::unique_ptr<IOHandle> in = IOHandle::open(paramPath_, "r");
    if (!in) {
        throw RuntimeError(name + ": Missing parameter file " + paramPath_ + ": " +
                           IOHandle::openErrorText(paramPath_));
    }
    std::string text;
    char block[65536];
    int64_t n;
    while ((n = in->read(block, sizeof block)) > 0) text.append(block, size_t(n));
    if (n < 0 || in->errorCode() != 0)
        throw RuntimeError(name + ": Cannot read the parameter file " + paramPath_ + ": " + in->errorText());
    in->close();
    try {
        // Parse errors are rethrown as RuntimeError naming the file.
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw RuntimeError(name + ": The parameter file " + paramPath_ + " is corrupted: " + e.what());
    }
}

void DNAModelTrain::loadFeatureLists() {
    snpFeatures_ = DNAModelData::defaultSnpFeatures();
    indelFeatures_ = DNAModelData::defaultIndelFeatures();
    if (paramPath_.empty()) return;
    // With --param given, both lists must be present with the checked type; they then replace the
    // defaults.
    const nlohmann::json params = readParameterFile(false);
    if (!params.is_object() || !params.contains("SNP_features") || !params.contains("INDEL_features"))
        throw RuntimeError(name + ": The parameter file does not contain features information.");
    for (const char* key : {"SNP_features", "INDEL_features"})
        checkModelDocumentType(name, "parameter file", paramPath_, params, key, true);
    snpFeatures_ = params["SNP_features"].get<std::vector<std::string>>();
    indelFeatures_ = params["INDEL_features"].get<std::vector<std::string>>();
}

void DNAModelTrain::report(const std::string& line) {
    const std::string text = line + "\n";
    fputs(text.c_str(), stderr);
    fflush(stderr);
}

// Appends one header and one reader slot per training file, with a null reader on a contig
// mismatch, keeping both index-aligned with trainingPaths_ for checkModelIds. Ploidy comes from
// the first record's GT: the first valid file sets it, and later files must match.
bool DNAModelTrain::checkTrainingVcfs(int& ploidy) {
    bool ok = true;
    ploidy = 0;
    for (const std::string& path : trainingPaths_) {
        trainingHeaders_.emplace_back();
        VCFHeader& header = trainingHeaders_.back();
        if (!checkVcfAgainstReference(ctx.reference, path, true)) {
            report(name + ": Contigs in vcf " + path + " are not compatible with reference");
            trainingReaders_.emplace_back();
            ok = false;
            continue;
        }
        trainingReaders_.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));
        std::vector<char> buffer;
        const VCFEvent* first = trainingReaders_.back()->readFirstRecord(header, buffer);
        // A file with no records is accepted without a ploidy check.
        if (!first) continue;
        VCFRecord record;
        decodeVcfEvent(*first, header, record);
        DNAModelData::VariantFeatures features;
        DNAModelData::extractFeatures(record, header, features);
        const int p = features.ploidy;
        if (p == 0) {
            report(name + ": missing GT annotation in vcf " + path);
            ok = false;
        } else if (p >= 3) {
            report(name + ": unsupported ploidy " + std::to_string(p) + " in vcf " + path);
            ok = false;
        } else if (ploidy != 0 && ploidy != p) {
            report(name + ": inconsistent ploidy " + std::to_string(p) + " in vcf " + path);
            ok = false;
        } else {
            ploidy = p;
            // Haploid input requires a declared INFO/LABEL.
            if (p == 1 && !definesInfo(header, "LABEL")) {
                report(name + ": annotation INFO/LABEL is required for vcf " + path + " with ploidy " +
                       std::to_string(p));
                ok = false;
            }
        }
    }
    return ok;
}

bool DNAModelTrain::checkTruthVcfs(int ploidy) {
    bool ok = true;
    // Truth files are allowed only for diploid or undetermined ploidy. Otherwise they are dropped
    // and the failure is reported.
    if (ploidy != 0 && ploidy != 2 && !truthPaths_.empty()) {
        report(name + ": truth files not supported for ploidy " + std::to_string(ploidy));
        truthPaths_.clear();
        ok = false;
    }
    for (const std::string& path : truthPaths_) {
        truthHeaders_.emplace_back();
        if (!checkVcfAgainstReference(ctx.reference, path, true)) {
            report(name + ": Contigs in vcf " + path + " are not compatible with reference");
            truthReaders_.emplace_back();
            ok = false;
            continue;
        }
        truthReaders_.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));
        truthReaders_.back()->readHeader(truthHeaders_.back());
        // A truth VCF must have exactly two samples.
        if (truthHeaders_.back().samples().size() != 2) {
            report(name + ": Truth vcf " + path + " has other than 2 samples");
            ok = false;
        }
    }
    return ok;
}

bool DNAModelTrain::checkModelIds(const std::string& modelId) {
    // A base model without an ID leaves nothing to compare.
    if (modelId.empty()) return true;
    bool ok = true;
    for (size_t i = 0; i < trainingPaths_.size(); ++i) {
        // Files that failed the contig check have no reader and are skipped.
        if (!trainingReaders_[i]) continue;
        unsigned cursor = 0;
        // The cursor starts at the first meta line, and only the first match is compared.
        const char* id = trainingHeaders_[i].findMeta("HalvorixModelID", cursor);
        if (!id) {
            report(name + ": The Gerlumen output VCF " + trainingPaths_[i] +
                   " does not contain a model ID. Please include the model file when running Gerlumen.");
            ok = false;
        } else if (modelId != id) {
            report(name + ": The Model ID does not match. Please check your VCF input. " + trainingPaths_[i]);
            ok = false;
        }
    }
    return ok;
}

void DNAModelTrain::init() {
    // Non-traversal mode is added before the base init reads supportedModes. Matrices are set up
    // only in traversal mode.
    supportedModes |= 1u << MODE_NON_TRAVERSAL;
    Algo::init();
    if (ctx.mode != MODE_TRAVERSAL) return;
    if (outMat_ == 0) {
        // In mode 0, matrices are written under a temporary prefix, which is registered for
        // removal when it differs from the output path.
        matrixPrefix_ = tempfile(ctx.tempDir, outputPath_, 0);
        prefixIsTemporary_ = matrixPrefix_ != outputPath_;
        if (prefixIsTemporary_) registerTemporaryPath(matrixPrefix_);
        matrixNames_ = trainingFileNames(matrixPrefix_);
    } else {
        // Kept matrices lie next to the model and appear only when the run succeeds.
        matrixPrefix_ = outputPath_;
        for (const std::string& path : trainingFileNames(matrixPrefix_)) {
            staged_.push_back(std::make_unique<StagedOutput>());
            staged_.back()->stage(path);
            matrixNames_.push_back(staged_.back()->path());
        }
    }
    // The last argument is true when the matrices are temporary.
    matrices_.create(name, matrixNames_, outMat_ == 0);
}

Algo::Engine* DNAModelTrain::newEngine(AlgoContext& walkerCtx) { return new Engine(walkerCtx, *this); }

// Results of other types are ignored. Shard file i is appended to matrix i and no longer tracked
// as temporary, then the matrices spill.
void DNAModelTrain::accumulate(const Shard&, std::unique_ptr<Algo::Result> result) {
    auto* shard = dynamic_cast<Result*>(result.get());
    if (!shard) return;
    for (size_t i = 0; i < shard->files.size(); ++i) {
        matrices_.appendFile(int(i), shard->files[i]);
        removeTemporaryPath(shard->files[i]);
    }
    matrices_.spill();
}

void DNAModelTrain::noteLabelProblem(LabelProblem problem, const std::string& file,
                                     const std::string& chrom, int32_t pos) {
    // fetch_add returns the previous count, so only the first problem of each kind is logged with
    // its location; logLabelProblems reports the totals.
    if (labelProblems_[int(problem)].fetch_add(1) != 0) return;
    trainLog().log(Logger::kWarn, "%s: %s get no label, the first at %s:%d in %s", name.c_str(),
                   labelProblemText(problem), chrom.c_str(), pos + 1, file.c_str());
}

void DNAModelTrain::logLabelProblems() {
    for (int kind = 0; kind < kLabelProblemKinds; ++kind) {
        const int64_t count = labelProblems_[kind].load();
        if (count == 0) continue;
        trainLog().log(Logger::kWarn, "%s: %lld %s were left without a label", name.c_str(),
                       static_cast<long long>(count), labelProblemText(LabelProblem(kind)));
    }
}

// Read and checked before the walk, so that a bad value costs no walk. A run that only
// writes matrices needs no file, but a named one is still checked.
void DNAModelTrain::loadHyperParameterFile() {
    // Mode 1 trains nothing, so a hyperparameter file is read only when named.
    if (outMat_ == 1 && hyperParamPath_.empty()) return;
    loadHyperParameters(name, hyperParamPath_, snpHyper_, indelHyper_);
    // All invalid lines of one map are reported before the run stops.
    for (const ParameterMap* values : {&snpHyper_, &indelHyper_}) {
        const std::vector<std::string> invalid = invalidHyperParameters(name, *values);
        for (const std::string& line : invalid) report(line);
        if (!invalid.empty())
            throw InvalidArgument(name + ": Please double check the hyperparameters defined in json file");
    }
}

// One model after the other, so that only one booster's data is in memory; the model file
// is written once both are trained.
void DNAModelTrain::trainModels() {
    // Uses the pool's worker count, or 1 without a pool.
    const int threads = ctx.pool ? int(ctx.pool->workerCount()) : 1;
    struct Kind {
        bool indel;
        const ParameterMap& hyper;
        const std::vector<int>& categorical;
        const std::vector<std::string>& features;
        const char* key;
    } kinds[] = {{false, snpHyper_, snpCategorical_, snpFeatures_, "SNP_model"},
                 {true, indelHyper_, indelCategorical_, indelFeatures_, "INDEL_model"}};
    for (const Kind& kind : kinds) {
        // Matrix names 0 to 5 feed the SNP booster and 6 to 11 the INDEL booster.
        const std::vector<std::string> files(matrixNames_.begin() + (kind.indel ? 6 : 0),
                                             matrixNames_.begin() + (kind.indel ? 12 : 6));
        BoosterTrainer trainer(modelParameters(kind.indel, kind.hyper, kind.categorical, threads), files);
        trainer.train();
        // Each model's text goes under its key in the document loaded from the base model, which
        // is saved once after both are trained.
        modelDocument_[kind.key] = trainer.modelText(kind.features);
    }
    saveModelDocument(name, outputPath_, modelDocument_);
}

void DNAModelTrain::finish() {
    // Does nothing outside traversal or when the matrices were never opened.
    if (ctx.mode != MODE_TRAVERSAL || !matrices_.isOpen()) return;
    // The matrices are closed before training so that their files are complete.
    matrices_.close();
    logLabelProblems();
    // The kept matrices appear only after their models were trained.
    if (outMat_ != 1) trainModels();
    // Modes 1 and 2 publish the staged matrices. Mode 0 removes them and clears the names so the
    // destructor removes nothing twice.
    if (outMat_ != 0) {
        for (auto& output : staged_) output->publish();
        return;
    }
    removeTrainingFiles(matrixNames_, prefixIsTemporary_ ? matrixPrefix_ : std::string());
    matrixNames_.clear();
    prefixIsTemporary_ = false;
}
