// Options, opening, the model and the merge of DNAModelApply; the engine is in
// DNAModelApplyEngine.cpp.
#include "algo/vmodel/DNAModelApply.h"

#include <unistd.h>

#include <cstring>
#include <ctime>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/vcalgo/ModelFile.h"
#include "algo/vmodel/DNAModelApplyEngine.h"
#include "algo/vmodel/ModelDocument.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFContigCheck.h"
#include "readdata/vcf/VCFEventDecode.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// Two long options, --model/-m and --vcf/-v, each taking an argument; the null entry ends the
// table.
const OptionEntry kOptions[] = {
    {"model", required_argument, 'm', "Model File"},
    {"vcf", required_argument, 'v', "Input VCF file for model prediction"},
    {nullptr, 0, 0, nullptr},
};

// A static builder keyed by the name "DNAModelApply".
TemplateAlgoBuilder<DNAModelApply> gBuilder("DNAModelApply");

}  // namespace

// Parses the options and the single output path, refusing missing or inaccessible inputs before
// any work starts. Help mode prints usage and returns with every path left empty.
DNAModelApply::DNAModelApply(AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    OptionTable table(kOptions);
    if (ctx.mode == MODE_HELP) {
        supportedModes |= 1u << MODE_HELP;
        table.printHelp(stderr,
                        "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                        "         --algo %s -m model -v input.vcf [algo_options] output.vcf\n\n"
                        "Options for %s:\n",
                        name.c_str(), name.c_str(), name.c_str());
        return;
    }
    // The quoted command line for the header is the driver's own line, then --algo, then this
    // algorithm's arguments.
    commandLine_ = "\"" + ctx.commandLine + " --algo";
    for (int i = 0; i < argc; ++i) commandLine_ += std::string(" ") + argv[i];
    commandLine_ += "\"";

    int index = -1;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
        if (c == 'm') {
            // F_OK tests only that the model path exists, not that it can be read or parsed.
            if (access(optarg, F_OK) != 0)
                throw InvalidArgument(name + ": Cannot access the model file");
            modelPath_ = optarg;
        } else if (c == 'v') {
            // The VCF's contigs are checked against the reference here, before the VCF is opened.
            if (!checkVcfAgainstReference(ctx.reference, optarg, false)) {
                throw InvalidArgument(name + ": Contigs in vcf " + optarg +
                                      " are not compatible with reference");
            }
            vcfPath_ = optarg;
        } else {
            throw InvalidArgument(name + ": unkown option");
        }
    }
    // After the options, exactly one positional argument must remain: the output VCF.
    if (optind >= argc) throw InvalidArgument(name + ": missing output file");
    if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
    if (!ctx.reference) throw InvalidArgument(formatMessage("%s: Missing reference", name.c_str()));
    outputPath_ = argv[optind];
    if (vcfPath_.empty()) throw InvalidArgument(name + ": no vcf file for analysis");
    if (modelPath_.empty()) throw InvalidArgument(name + ": no model file is provided");
}

// An unclosed writer removes its staged output: a failed run leaves no file that looks done.
DNAModelApply::~DNAModelApply() = default;

// Reads the VCF header and first record, loads the model, then opens the output and writes the
// extended header. The order matters: loadModel looks up the model ID and the DB field in header_,
// and it resets ploidy, which the first record then sets.
void DNAModelApply::init() {
    Algo::init();
    if (ctx.mode == MODE_HELP) return;
    reader_ = std::make_unique<VCFCache>(vcfPath_, GenomeIndex::Param{});
    std::vector<char> buffer;
    const VCFEvent* first = reader_->readFirstRecord(header_, buffer);
    loadModel();
    if (first) {
        VCFRecord record;
        decodeVcfEvent(*first, header_, record);
        DNAModelData::VariantFeatures features;
        DNAModelData::extractFeatures(record, header_, features);
        // Ploidy comes from the first record's GT alone: a missing GT is refused, and so is ploidy
        // above 2. A VCF with no records leaves ploidy at 0.
        if (features.ploidy == 0) throw InvalidArgument(name + ": missing GT annotation");
        if (features.ploidy > 2)
            throw InvalidArgument(name + ": unsupported ploidy " + std::to_string(features.ploidy));
        model_.ploidy = features.ploidy;
    }
    // The header gains its new lines before the writer emits it.
    extendHeader();
    writer_ = std::make_unique<VCFWriter>(name);
    writer_->open(outputPath_);
    writer_->writeHeader(header_);
}

void DNAModelApply::loadModel() {
    std::string fileHeader, content;
    // loadModelFile splits the file into a header part and the JSON content; only the content is
    // used here.
    if (!loadModelFile(modelPath_, fileHeader, content))
        throw RuntimeError(name + ": Failed to load model file " + modelPath_);
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(content);
    } catch (const nlohmann::json::exception& e) {
        throw RuntimeError(name + ": The model file " + modelPath_ + " is corrupted, " + e.what());
    }
    if (!document.is_object()) {
        throw RuntimeError(name + ": The model file " + modelPath_ +
                           " is corrupted, the content is not a JSON object");
    }
    // All five keys must be present, though algo_name and algo_param are not read further here.
    for (const char* key : {"model_ID", "algo_name", "algo_param", "SNP_model", "INDEL_model"}) {
        if (!document.contains(key)) {
            throw RuntimeError(name + ": The model file " + modelPath_ +
                               " is invalid, some required parameters are missing");
        }
    }
    for (const char* key : {"model_ID", "SNP_model", "INDEL_model"})
        checkModelDocumentType(name, "model file", modelPath_, document, key, false);

    model_.id = document["model_ID"].get<std::string>();
    // An empty model ID skips the check; otherwise the VCF header must carry the same ID in its
    // meta lines.
    if (!model_.id.empty()) {
        unsigned cursor = 0;
        const char* vcfId = header_.findMeta("HalvorixModelID", cursor);
        if (!vcfId) {
            throw InvalidArgument(name + ": The Gerlumen output VCF does not contain a model ID. "
                                         "Please include the model file when running Gerlumen.");
        }
        if (model_.id != vcfId)
            throw InvalidArgument(name + ": The Model ID does not match. Please check your VCF input.");
    }

    // Binds each model kind to the fields it fills, so one loop loads the SNP and INDEL trees
    // alike.
    struct Kind {
        const char* modelKey;
        const char* featureKey;
        std::vector<std::string>& features;
        std::vector<std::string> defaults;
        const DNAModelData::FeatureLayout& layout;
        std::unique_ptr<TreeModel>& trees;
    } kinds[] = {
        {"SNP_model", "SNP_features", model_.snpFeatures, DNAModelData::defaultSnpFeatures(),
         DNAModelData::snpLayout(), model_.snpTrees},
        {"INDEL_model", "INDEL_features", model_.indelFeatures, DNAModelData::defaultIndelFeatures(),
         DNAModelData::indelLayout(), model_.indelTrees},
    };
    for (Kind& kind : kinds) {
        // A feature list in the file replaces the defaults; without one, the kind's default list
        // is used.
        if (document.contains(kind.featureKey)) {
            checkModelDocumentType(name, "model file", modelPath_, document, kind.featureKey, true);
            kind.features = document[kind.featureKey].get<std::vector<std::string>>();
        } else {
            kind.features = kind.defaults;
        }
        // Refused here rather than on a walker: trees that do not parse, do not give the four
        // classes, or read a column the feature list does not give.
        const std::string source = name + ": The model file " + modelPath_ + ", " + kind.modelKey;
        kind.trees = std::make_unique<TreeModel>(document[kind.modelKey].get<std::string>(), source);
        if (kind.trees->classCount() != 4) {
            throw RuntimeError(source + ": the trees give " + std::to_string(kind.trees->classCount()) +
                               " classes, 4 expected");
        }
        // Splits may use only columns that exist: the feature list's length, or the layout's name
        // count when the list is empty.
        const size_t columns = kind.features.empty() ? kind.layout.names.size() : kind.features.size();
        // featuresUsed is one past the highest split column, so 12 against 10 columns reports
        // feature 11.
        if (size_t(kind.trees->featuresUsed()) > columns) {
            throw RuntimeError(source + ": a split reads feature " +
                               std::to_string(kind.trees->featuresUsed() - 1) + ", beyond the " +
                               std::to_string(columns) + " features of " + kind.featureKey);
        }
    }
    // rpa is set when any INDEL feature is RPA_0.
    for (const std::string& feature : model_.indelFeatures) model_.rpa = model_.rpa || feature == "RPA_0";
    model_.ploidy = 0;
    const char *number, *type, *description;
    // dbFlag records whether the input header declares a DB INFO field.
    model_.dbFlag = header_.getInfo("DB", &number, &type, &description) ? 1 : 0;
}

// Adds the MLrejected filter, the ML_PROB INFO field and a command-line meta line.
void DNAModelApply::extendHeader() {
    header_.addLine("FILTER", "MLrejected", "Description", "\"Rejected by machine learning model\"", nullptr);
    header_.addInfo("ML_PROB", "1", "Float", "\"Machine learning reject probability\"");
    char stamp[32], date[40];
    const time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    // %FT%TZ gives a UTC stamp of the form YYYY-MM-DDTHH:MM:SSZ, which is then wrapped in quotes
    // for the header.
    strftime(stamp, sizeof stamp, "%FT%TZ", &utc);
    snprintf(date, sizeof date, "\"%s\"", stamp);
    const std::string type = "HalvorixCommandLine." + name;
    header_.addLine(type.c_str(), name.c_str(), "Version", "\"halvorix-genomics-202112\"", "Date", date,
                    "CommandLine", commandLine_.c_str(), nullptr);
}

// Each walker gets its own engine bound to this object.
Algo::Engine* DNAModelApply::newEngine(AlgoContext& walkerCtx) {
    return new Engine(walkerCtx, *this);
}

// Results of any other type are ignored. A shard's temporary VCF is appended to the output in the
// order results arrive, then deleted.
void DNAModelApply::accumulate(const Shard&, std::unique_ptr<Algo::Result> result) {
    auto* shardResult = dynamic_cast<Result*>(result.get());
    if (!shardResult) return;
    writer_->appendTempFile(shardResult, shardResult->tempPath);
    unlink(shardResult->tempPath.c_str());
}

// Closing completes the output, and reset makes any later call return early.
void DNAModelApply::finish() {
    if (!writer_) return;
    writer_->close();
    writer_.reset();
}

// Returns the index of the largest of four class probabilities, with ties going to the lowest
// index, so {0.2, 0.4, 0.4, 0} gives 1.
int DNAModelApply::classOf(const double* probs) {
    int best = 0;
    for (int c = 1; c < 4; ++c)
        if (probs[c] > probs[best]) best = c;
    return best;
}

// Unscored predictions leave the default decision. With one prediction, mlProb is its probability.
// When haploid, class c >= 1 rewrites GT to c and class 0 rejects. Otherwise, classes 1 and 2
// rewrite a non-1/2 genotype to 0/1 or 1/1, and only class 0 rejects.
DNAModelApply::Decision DNAModelApply::decide(int ploidy, const std::string& genotype,
                                              const Prediction& p) {
    Decision d;
    if (!p.scored) return d;
    const bool twoAlt = genotype == "1/2";
    if (!p.second) {
        d.mlProb = p.prob;
        if (ploidy == 1) {
            d.rewrite = p.cls >= 1;
            d.rejected = p.cls == 0;
            if (d.rewrite) d.gt = std::to_string(p.cls);
        } else if (!twoAlt && (p.cls == 1 || p.cls == 2)) {
            d.rewrite = true;
            d.gt = p.cls == 2 ? "1/1" : "0/1";
        } else {
            d.rejected = p.cls == 0;
        }
        return d;
    }
    // A second prediction is used only for a 1/2 genotype; any other genotype returns the default
    // decision.
    if (!twoAlt) return d;
    static const char* const kFirst[] = {"", "0/1", "1/1", "1/2"};
    static const char* const kSecond[] = {"", "0/2", "2/2", "1/2"};
    const bool first = p.cls > 0, second = p.cls2 > 0;
    // When both classes are positive, the one with the smaller prob wins, the first on ties. For
    // example, cls 2 with prob 0.3 against cls2 1 with prob 0.6 gives 1/1 and mlProb 0.3.
    if (first && (!second || p.prob <= p.prob2)) {
        d.gt = kFirst[p.cls];
        d.mlProb = p.prob;
    } else if (second) {
        d.gt = kSecond[p.cls2];
        d.mlProb = p.prob2;
    } else {
        // When both classes are 0, the site is rejected with mlProb 1 and no rewrite.
        d.mlProb = 1;
        d.rejected = true;
        return d;
    }
    d.rewrite = true;
    return d;
}
