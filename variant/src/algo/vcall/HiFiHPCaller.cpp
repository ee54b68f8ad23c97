/*
 * Sets up the caller, then merges the walkers' output. The constructor parses the options into
 * Param and reads model text. With --model_param it only arranges the model packing as the merge
 * action. Otherwise it checks the repeat-count bounds and that a reference and reads are given.
 * init() opens the known sites, stages the optional statistics file and builds the model table
 * from the model text, so the options must be parsed before it runs. For each shard, accumulate()
 * appends the shard's ".stat" file to the statistics file and deletes it. finish() then closes the
 * statistics file and either publishes or discards it.
 */
#include "algo/vcall/HiFiHPCaller.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/demo/RepeatAlgoWords.h"
#include "algo/demo/RepeatUnit.h"
#include "algo/demo/RepeatWindow.h"
#include "algo/vcalgo/ModelFile.h"
#include "base/Exception.h"
#include "base/TemporaryFiles.h"
#include "base/TextParse.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/filter/ReadFlagRules.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Registers the caller with the algorithm registry under its name.
TemplateAlgoBuilder<HiFiHPCaller> builder("GerlumenHP");

// Only "dbsnp" (d) and "known_sites" (k) have short codes that parse() returns. Every other option
// comes back as 0 and is found by name. The all-null entry ends the table.
const OptionEntry kOptions[] = {
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0, nullptr},
    {"genotype_model", required_argument, 0, nullptr},
    {"beta", required_argument, 0, nullptr},
    {"lambda", required_argument, 0, nullptr},
    {"max_repeat_unit_size", required_argument, 0, "Maximum repeat unit size (default: 2)"},
    {"min_repeat_count", required_argument, 0, "Minimum repeat count (default: 4)"},
    {"max_repeat_count", required_argument, 0, "Maximum repeat count (default: 100)"},
    {"min_map_qual", required_argument, 0, nullptr},
    {"pcr_indel_model", required_argument, 0, nullptr},
    {"ploidy", required_argument, 0, "Sample ploidy (default: 2)"},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"indel_heterozygosity", required_argument, 0, nullptr},
    {"snp_heterozygosity", required_argument, 0, nullptr},
    {"known_sites", required_argument, 'k', nullptr},
    {"model_param", required_argument, 0, nullptr},
    {"repeat_model", required_argument, 0, nullptr},
    {"repeat_stat", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Copies of the longest unit read past a window: bounded so the reference buffer stays sane.
constexpr int64_t kMaxRepeatCountLimit = 100000;

// Accepts only text that parses as an integer within [minimum, maximum], bounds included. For
// max_repeat_count, "3" and "100000" pass, while "2" and "12x" throw.
int64_t integerOption(const std::string& algo, const char* option, const char* text,
                      int64_t minimum, int64_t maximum) {
    int64_t value = 0;
    if (parseInteger(text, value) != 0 || value < minimum || value > maximum)
        throw InvalidArgument(formatMessage("%s: invalid %s %s", algo.c_str(), option, text));
    return value;
}

// Rejects text that does not parse and non-finite values such as "inf" or "nan". With nonNegative,
// it also rejects values below zero.
double realOption(const std::string& algo, const char* option, const char* text,
                  bool nonNegative) {
    double value = 0;
    if (parseReal(text, value) != 0 || !std::isfinite(value) || (nonNegative && value < 0))
        throw InvalidArgument(formatMessage("%s: invalid %s %s", algo.c_str(), option, text));
    return value;
}

}  // namespace

// The steps run in a fixed order: record the command line, load any model, answer a usage request,
// parse the options, then take the output path from the arguments left after parsing.
HiFiHPCaller::HiFiHPCaller(AlgoContext& ctx, int argc, char** argv)
    : VariantCallAlgo(ctx, argv[0]) {
    addCommandLine(argc, argv);
    loadModel(argc, argv, kOptions);
    // A usage request returns before any option parsing or input checks.
    if (printRepeatAlgoUsage(*this, OptionTable(kOptions))) return;
    std::vector<std::string> annotationWords;
    std::string paramPath;
    parseOptions(argc, argv, annotationWords, paramPath);
    outputPath = repeatAlgoOutputPath(name, argc, argv, optind);

    // Packing the model is allowed only in pass-through mode and needs model text, from a model
    // file option or from loaded model data. The lambda captures copies of paramPath and the
    // output path because both are locals of the constructor.
    if (!paramPath.empty()) {
        if (ctx.mode != MODE_NON_TRAVERSAL)
            throw InvalidArgument(formatMessage("%s: invalid --model_param usage", name.c_str()));
        if (modelText_.empty())
            throw InvalidArgument(formatMessage("%s: missing model data", name.c_str()));
        const std::string out = outputPath;
        mergeAction = [this, paramPath, out] { createModelFile(paramPath, out); };
        return;
    }
    // This check comes after parsing because min_repeat_count and max_repeat_count may come in
    // either order. For example, min 10 with max 5 throws.
    if (param_.maxRepeatCount < param_.minRepeatCount)
        throw InvalidArgument(formatMessage(
            "%s: max_repeat_count smaller than min_repeat_count (%u < %u)", name.c_str(),
            param_.maxRepeatCount, param_.minRepeatCount));
    // Pass-through without a model to write has nothing to do.
    if (ctx.mode == MODE_NON_TRAVERSAL) {
        mergeAction = [] {};
        return;
    }
    // Missing inputs are checked one at a time so that the message names exactly what is absent.
    if (!ctx.reference && !ctx.readCache)
        throw InvalidArgument(formatMessage("%s: Missing reference and bam input", name.c_str()));
    if (!ctx.reference) throw InvalidArgument(formatMessage("%s: Missing reference", name.c_str()));
    if (!ctx.readCache) throw InvalidArgument(formatMessage("%s: Missing bam input", name.c_str()));
    // MQ0 is dropped from the INFO annotations before the user's annotation words are applied.
    removeInfoAnnotation("MQ0");
    if (!annotationWords.empty()) setAnnotations(annotationWords);
}

// Closes the statistics file only if finish() did not. finish() sets the pointer to null once it
// closes the file itself.
HiFiHPCaller::~HiFiHPCaller() {
    if (statFile_) fclose(statFile_);
}

// Short code 'k' and long option known_sites both add a path, so several known-site files may be
// given. Any code other than 0, 'd' or 'k' is an invalid option.
void HiFiHPCaller::parseOptions(int argc, char** argv, std::vector<std::string>& annotationWords,
                                std::string& paramPath) {
    OptionTable options(kOptions);
    int index = -1;
    for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
        if (c == 'k') {
            knownSitePaths_.push_back(optarg);
            continue;
        }
        if (c != 0 && c != 'd')
            throw InvalidArgument(formatMessage("%s: invalid option", name.c_str()));
        // 'd' is mapped to the name "dbsnp". No branch below matches that name, so it reaches
        // parseCallerOption along with every other unmatched option.
        const char* option = c == 'd' ? "dbsnp" : options.name(index);
        const char* v = optarg;
        auto is = [option](const char* word) { return strcmp(option, word) == 0; };
        if (is("annotation")) {
            splitString(v, ",", annotationWords);
        } else if (is("beta")) {
            param_.beta = realOption(name, option, v, false);
        } else if (is("lambda")) {
            // A negative rate or NaN makes every fallback likelihood NaN.
            param_.lambda = realOption(name, option, v, true);
        } else if (is("max_repeat_unit_size")) {
            param_.maxRepeatUnitSize = uint32_t(integerOption(name, option, v, 1, kRepeatKeyMaxUnit));
        } else if (is("min_repeat_count") || is("max_repeat_count")) {
            // Both repeat counts share the range 3 to kMaxRepeatCountLimit. Their order is checked
            // later, in the constructor.
            const uint32_t count = uint32_t(integerOption(name, option, v, 3, kMaxRepeatCountLimit));
            (is("min_repeat_count") ? param_.minRepeatCount : param_.maxRepeatCount) = count;
        } else if (is("min_map_qual")) {
            param_.minMapQual = uint32_t(integerOption(name, option, v, 0, 255));
        } else if (is("ploidy")) {
            param_.ploidy = int(integerOption(name, option, v, 1, 64));
        } else if (is("read_flag_mask")) {
            // The new mask is built from the current mask and the option text, with baseFlagMask
            // also passed in.
            param_.readFlagMask = parseReadFlagMask(param_.readFlagMask, v, param_.baseFlagMask);
        } else if (is("repeat_model") || is("pcr_indel_model")) {
            // Each call clears modelText_ first, so when both model options are given, the last
            // file read wins.
            readModelFile(v);
        } else if (is("repeat_stat")) {
            statPath_ = v;
        } else if (is("model_param")) {
            paramPath = v;
        } else if (is("known_sites")) {
            knownSitePaths_.push_back(v);
        } else {
            parseCallerOption(option, v);
        }
    }
}

// Reads the whole file into modelText_ in 4 KiB pieces until read() returns 0. A negative return
// throws, naming the handle's error.
void HiFiHPCaller::readModelFile(const char* path) {
    modelText_.clear();
    std::unique_ptr<IOHandle> in = IOHandle::open(path, "r");
    if (!in)
        throw InvalidArgument(formatMessage("%s: failed to open model file %s: %s", name.c_str(),
                                            path, IOHandle::openErrorText(path)));
    const int64_t length = in->length();
    // A directory or device reports a length that means nothing.
    if (length > 0 && length < (int64_t(1) << 32)) modelText_.reserve(size_t(length));
    char piece[4096];
    for (int64_t n; (n = in->read(piece, sizeof piece)) != 0;) {
        if (n < 0)
            throw InvalidArgument(formatMessage("%s: failed to load model file %s: %s",
                                                name.c_str(), path, in->errorText()));
        modelText_.append(piece, size_t(n));
    }
    in->close();
}

// The parse is called with exceptions turned off, so malformed JSON yields a discarded value
// instead of throwing. Content that is not an object, or that has no string "repeat_model",
// returns false and leaves modelText_ unchanged.
bool HiFiHPCaller::loadModelData(const std::string& content) {
    const nlohmann::json model = nlohmann::json::parse(content, nullptr, false);
    if (model.is_discarded() || !model.is_object()) return false;
    auto it = model.find("repeat_model");
    if (it == model.end() || !it->is_string()) return false;
    modelText_ = it->get<std::string>();
    return true;
}

// The parameter file must hold one JSON object. Its "repeat_model" member is set to, or replaced
// by, the model text, and the result is saved below a one-line header that carries the local
// creation date.
void HiFiHPCaller::createModelFile(const std::string& paramPath, const std::string& out) {
    FILE* in = fopen(paramPath.c_str(), "r");
    if (!in)
        throw RuntimeError(formatMessage("%s: failed to open param file %s: %s", name.c_str(),
                                         paramPath.c_str(), strerror(errno)));
    nlohmann::json param = nlohmann::json::parse(in, nullptr, false);
    fclose(in);
    if (param.is_discarded() || !param.is_object())
        throw RuntimeError(formatMessage("%s: failed to parse param file %s: %s", name.c_str(),
                                         paramPath.c_str(),
                                         param.is_discarded() ? "not JSON" : "not a JSON object"));
    param["repeat_model"] = modelText_;
    char header[256];
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // strftime returns 0 when the text does not fit in the buffer, which would leave the header
    // empty.
    const size_t n = strftime(header, sizeof header, "##Created on %F by Halvorix Inc\n", &local);
    if (!saveModelFile(out, std::string(header, n), param.dump()))
        throw RuntimeError(
            formatMessage("%s: failed to save to model file %s", name.c_str(), out.c_str()));
}

// The base init runs first. Help and pass-through modes need no known sites, statistics or model
// table, so they stop here.
void HiFiHPCaller::init() {
    VariantCallAlgo::init();
    if (ctx.mode == MODE_HELP || ctx.mode == MODE_NON_TRAVERSAL) return;
    openRepeatKnownSites(name, knownSitePaths_, ctx.reference, knownSites_);
    if (!statPath_.empty()) {
        // Written under a temporary name: a failed run leaves no statistics file behind.
        auto refuse = [this](const char* why) {
            // Discarding the staged output before throwing keeps a failed start from leaving a
            // partial file.
            statStage_.discard();
            throw InvalidArgument(formatMessage("%s: failed to create output file %s: %s",
                                                name.c_str(), statPath_.c_str(), why));
        };
        // Errors from staging are turned into the same InvalidArgument that a failed fopen raises.
        try {
            statStage_.stage(statPath_);
        } catch (const RuntimeError& e) {
            refuse(e.what());
        }
        statFile_ = fopen(statStage_.path().c_str(), "w");
        if (!statFile_) refuse(strerror(errno));
    }
    // The model table is built last, after the known sites and statistics output exist.
    buildHiFiHPModelTable(name, modelText_, modelTable_);
}

Algo::Engine* HiFiHPCaller::newEngine(AlgoContext& walkerCtx) { return new Engine(walkerCtx, *this); }

// Copies the shard file in 64 KiB blocks. A short write is only recorded, and the loop keeps
// reading to the end. The shard file is closed and removed before any error is thrown, so it never
// outlives this call. EIO stands in when errno is 0.
void HiFiHPCaller::appendShardStat(const std::string& shardPath) {
    FILE* in = fopen(shardPath.c_str(), "r");
    if (!in)
        throw InvalidArgument(formatMessage("%s: failed to open tmp file %s: %s", name.c_str(),
                                            shardPath.c_str(), strerror(errno)));
    char block[65536];
    bool failed = false;
    for (size_t n; (n = fread(block, 1, sizeof block, in)) > 0;)
        if (fwrite(block, 1, n, statFile_) != n) failed = true;
    const bool readFailed = ferror(in) != 0;
    fclose(in);
    removeTemporaryPath(shardPath);
    if (readFailed)
        throw RuntimeError(formatMessage("%s: failed to read tmp file %s", name.c_str(),
                                         shardPath.c_str()));
    if (failed || ferror(statFile_))
        throw RuntimeError(formatMessage("%s: failed to write output file %s: %s", name.c_str(),
                                         statPath_.c_str(), strerror(errno ? errno : EIO)));
}

// A result that is not a VariantCallAlgo::Result has no temporary path and adds no statistics. The
// statistics are appended before the base accumulate() takes ownership of the result.
void HiFiHPCaller::accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) {
    auto* shardResult = dynamic_cast<VariantCallAlgo::Result*>(result.get());
    if (statFile_ && shardResult) appendShardStat(shardResult->tempPath + ".stat");
    VariantCallAlgo::accumulate(shard, std::move(result));
}

// The write error is read with ferror before fclose, and statFile_ is set to null before any
// throw, so the destructor does not close the file again. The staged file is published only when
// both the write and the close succeed.
void HiFiHPCaller::finish() {
    if (statFile_) {
        const int writeError = ferror(statFile_) ? (errno ? errno : EIO) : 0;
        const int closeError = fclose(statFile_) != 0 ? (errno ? errno : EIO) : 0;
        statFile_ = nullptr;
        if (writeError || closeError) {
            statStage_.discard();
            throw RuntimeError(formatMessage("%s: failed to write output file %s: %s",
                                             name.c_str(), statPath_.c_str(),
                                             strerror(writeError ? writeError : closeError)));
        }
        statStage_.publish();
    }
    // The base finish runs only after the statistics file has been published.
    VariantCallAlgo::finish();
}
