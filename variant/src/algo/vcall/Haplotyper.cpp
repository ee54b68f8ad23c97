/*
 * Implements the Haplotyper variant caller: its option table, the parsing and checking of options
 * into caller parameters, and the shard-level life cycle. setup runs once from the public
 * constructor. In help mode it only prints usage; with --merge it stores the partial files and
 * defers the merge. Otherwise it checks the inputs, settles annotations and phasing, and builds
 * the PairHMM, the likelihood table and the assembler parameters. init opens the optional
 * haplotype BAM. accumulate hands each shard's calls to the base class and its BAM part to that
 * writer. finish closes the writer and prints the assembly histograms.
 */
#include "algo/vcall/Haplotyper.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <map>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/vcall/CallerOptionSteps.h"
#include "algo/vcall/HapBamWriter.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "algo/vcall/HaplotyperEngine.h"
#include "algo/vcall/PairHMM.h"
#include "algo/vcall/QualLikelihoodTable.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/TextParse.h"
#include "base/TemporaryFiles.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/filter/ReadFlagRules.h"
#include "readdata/reads/OutputHeaderModel.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadHeader.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Each row gives a long option name, whether it takes an argument, a short character and help
// text. The short character is 'd' for dbsnp and 0 for every other row; the all-null row ends the
// table.
const OptionEntry kOptions[] = {
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0,
     "Emit mode: variant, confident, all or gvcf\n(default: variant)"},
    {"genotype_model", required_argument, 0,
     "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"given", required_argument, 0, "Call only the variants given in a vcf file"},
    {"gq_bands", required_argument, 0, "GQ band thresholds (default: 1-60,60-99/10,99)"},
    {"indel_heterozygosity", required_argument, 0, nullptr},
    {"kmer_sizes", required_argument, 0, nullptr},
    {"kmer_missing_rate", required_argument, 0, nullptr},
    {"merge", no_argument, 0, nullptr},
    {"max_alt_alleles", required_argument, 0, nullptr},
    {"min_base_qual", required_argument, 0, "Minimum base quality to consider (default: 10)"},
    {"min_map_qual", required_argument, 0, nullptr},
    {"pcr_indel_model", required_argument, 0,
     "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
    {"phasing", required_argument, 0,
     "Disable/enable phasing: 0 or 1 (default: 1)\n(applicable only to diploid in gvcf mode)"},
    {"phmm_chunk_size", required_argument, 0, nullptr},
    {"phmm_param", required_argument, 0, nullptr},
    {"ploidy", required_argument, 0, "Sample ploidy (default: 2)"},
    {"prune_factor", required_argument, 0, "Pruning factor in the kmer graph (default: 2)"},
    {"refconf_margin", required_argument, 0, nullptr},
    {"snp_heterozygosity", required_argument, 0, nullptr},
    {"sample", required_argument, 0, nullptr},
    {"trim_soft_clip", no_argument, 0, "Trim off soft-clipped bases"},
    {"assemble_mode", required_argument, 0, nullptr},
    {"assemble_qlen", required_argument, 0, nullptr},
    {"resample_depth", required_argument, 0, nullptr},
    {"resample_read_len", required_argument, 0, nullptr},
    {"fg_min_base_qual", required_argument, 0, nullptr},
    {"fg_min_depth", required_argument, 0, nullptr},
    {"fg_min_indel_support", required_argument, 0, nullptr},
    {"fg_min_indel_ratio", required_argument, 0, nullptr},
    {"fg_min_snp_support", required_argument, 0, nullptr},
    {"fg_min_snp_ratio", required_argument, 0, nullptr},
    {"fg_min_scaffold_support", required_argument, 0, nullptr},
    {"fg_max_haplotype", required_argument, 0, nullptr},
    {"fg_extend_softclip", required_argument, 0, nullptr},
    {"fg_extend_softclip_thresh", required_argument, 0, nullptr},
    {"bam_output", required_argument, 0, nullptr},
    {"max_region_size", required_argument, 0, nullptr},
    {"region_extension", required_argument, 0, nullptr},
    {"expect_dcov_MK", required_argument, 0, nullptr},
    {"output_assemble_metric", no_argument, 0, nullptr},
    {"clean_nocall_base", required_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"coalign_hap", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// A file-scope builder for Haplotyper, constructed during static initialization with the name
// "Haplotyper".
TemplateAlgoBuilder<Haplotyper> gHaplotyper("Haplotyper");

}  // namespace

const OptionEntry* Haplotyper::optionRows() { return kOptions; }

namespace {

// "a,b,c" replaces the list, "+a,b" extends the default one. Every item must be a whole
// number.
void parseKmerSizes(const std::string& algo, const char* text, std::vector<int>& sizes) {
    // If sizes holds {10, 25}, then "+5,7" gives {10, 25, 5, 7}, "5,7" gives {5, 7}, and "x" or
    // "5,7," throw. The whole list is parsed before sizes is touched, so a bad list leaves sizes
    // unchanged.
    const char* list = text[0] == '+' ? text + 1 : text;
    std::vector<std::string> items;
    splitString(list, ",", items);
    std::vector<int> parsed;
    bool bad = items.empty();
    for (const std::string& item : items) {
        int32_t k = 0;
        if (parseIntegerAnyBase(item, k) != 0 || k < 1) {
            bad = true;
            break;
        }
        parsed.push_back(k);
    }
    // A trailing comma leaves an empty last item that splitString does not return.
    if (!bad && *list && list[strlen(list) - 1] == ',') bad = true;
    if (bad) throw InvalidArgument(formatMessage("%s: kmer size list %s", algo.c_str(), list));
    if (text[0] != '+') sizes.clear();
    sizes.insert(sizes.end(), parsed.begin(), parsed.end());
}

}  // namespace

// Adds bin by bin over the shorter of the two lengths; bins beyond that length in either histogram
// are left out.
void AssemblyHistograms::add(const AssemblyHistograms& other) {
    auto sum = [](std::vector<int64_t>& into, const std::vector<int64_t>& from) {
        for (size_t i = 0; i < into.size() && i < from.size(); ++i) into[i] += from[i];
    };
    sum(orgHaplotypeCount, other.orgHaplotypeCount);
    sum(unmatchedReadRatio, other.unmatchedReadRatio);
    sum(haplotypeCount, other.haplotypeCount);
    sum(poorReadRatio, other.poorReadRatio);
}

void AssemblyHistograms::clear() { *this = AssemblyHistograms(); }

// Each histogram prints as a title line, then its counts each followed by a tab, then a line
// giving their total as tot_cnt.
std::string AssemblyHistograms::format() const {
    std::string out;
    auto counters = [&out](const std::vector<int64_t>& values) {
        int64_t total = 0;
        for (int64_t v : values) {
            out += std::to_string(v) + "\t";
            total += v;
        }
        out += "\ntot_cnt=" + std::to_string(total) + "\n";
    };
    out += "hist_org_hcnt : \n";
    counters(orgHaplotypeCount);
    out += "hist_unmatched_read_ratio : \n";
    counters(unmatchedReadRatio);
    out += "hist_hcnt : \n";
    counters(haplotypeCount);
    out += "hist_poor_read_ratio : \n";
    counters(poorReadRatio);
    return out;
}

// After step i, count is C(a + i, i), an exact integer at every step, and 128 bits keep count * (a
// + i) from overflowing. C(a + i, i) grows with i, so stopping as soon as the limit is passed is
// sound. For ploidy 2, a = 1412 gives 998991 and a = 1413 gives 1000405, so the result is 1412. A
// ploidy large enough that a = 1 already passes the limit still returns 1.
int Haplotyper::defaultMaxAltAlleles(int ploidy) {
    // C(a + p, p) grows with a; stop at the first count above a million.
    const unsigned __int128 limit = 1000000;
    int a = 1;
    for (;; ++a) {
        unsigned __int128 count = 1;
        bool over = false;
        for (int i = 1; i <= ploidy && !over; ++i) {
            count = count * unsigned(a + i) / unsigned(i);
            over = count > limit;
        }
        if (over) break;
    }
    return a - 1 < 1 ? 1 : a - 1;
}

// Delegates with the Haplotyper module and option table, then runs setup. The other constructor
// takes any module and table and does not run setup.
Haplotyper::Haplotyper(AlgoContext& ctx, int argc, char** argv)
    : Haplotyper(ctx, argv, haplotyperModule(), kOptions) {
    setup(argc, argv);
}

Haplotyper::Haplotyper(AlgoContext& ctx, char** argv, const CallerModule& module,
                       const OptionEntry* options)
    : VariantCallAlgo(ctx, argv[0]), module(module), options_(options) {}

void Haplotyper::setup(int argc, char** argv) {
    // programLine records the full command line; init later puts it into the haplotype BAM's
    // program record.
    programLine = ctx.commandLine + " --algo";
    for (int i = 0; i < argc; ++i) programLine += std::string(" ") + argv[i];
    addCommandLine(argc, argv);
    // Help mode marks itself supported, prints the usage and returns before any model or option is
    // read.
    if (ctx.mode == MODE_HELP) {
        supportedModes |= 1u << MODE_HELP;
        OptionTable options(options_);
        options.printHelp(stderr,
                          "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] "
                          "\\\n         --algo %s [algo_options] output.vcf[.gz]\n\nOptions for %s:\n",
                          name.c_str(), name.c_str(), name.c_str());
        return;
    }
    loadModel(argc, argv, options_);

    bool mergeMode = false, sampleGiven = false;
    std::string givenPath;
    std::vector<std::string> annotationWords, sampleNames;
    parseOptions(argc, argv, mergeMode, givenPath, annotationWords, sampleNames, sampleGiven);

    // optind is left at the first non-option argument: the output path, followed in merge mode by
    // the partial files.
    if (optind >= argc) throw InvalidArgument(formatMessage("%s: missing output file", name.c_str()));
    if (!mergeMode && optind + 1 < argc)
        throw InvalidArgument(formatMessage("%s: extra argument after output", name.c_str()));
    outputPath = argv[optind];
    // Merge mode takes no reference or reads and returns before the input checks. The merge runs
    // later through mergeAction, which holds its own copy of the part list.
    if (mergeMode) {
        if (ctx.reference || ctx.readCache)
            throw InvalidArgument(formatMessage(
                "%s: --merge must not have input reference or bam files", name.c_str()));
        if (optind + 1 >= argc)
            throw InvalidArgument(formatMessage("%s: no partial files for merge", name.c_str()));
        std::vector<std::string> parts(argv + optind + 1, argv + argc);
        mergeAction = [this, parts] { merge(parts); };
        return;
    }
    if (!ctx.reference && !ctx.readCache)
        throw InvalidArgument(formatMessage("%s: Missing reference and bam input", name.c_str()));
    if (!ctx.reference) throw InvalidArgument(formatMessage("%s: Missing reference", name.c_str()));
    if (!ctx.readCache) throw InvalidArgument(formatMessage("%s: Missing bam input", name.c_str()));

    // A given VCF is refused in gvcf mode and must have contigs compatible with the reference.
    if (!givenPath.empty()) {
        if (emitMode == GVCF)
            throw InvalidArgument(formatMessage(
                "%s: cannot specify a given vcf in gvcf emit mode", name.c_str()));
        given = std::make_unique<VCFCache>(givenPath, GenomeIndex::Param());
        std::vector<Contig> contigs;
        std::map<std::string, int> indexOf;
        ctx.reference->getContigs(contigs, indexOf);
        if (!given->checkReference(contigs, indexOf, false))
            throw InvalidArgument(formatMessage(
                "%s: contigs in vcf %s are not compatible with the reference", name.c_str(),
                givenPath.c_str()));
    }
    // Samples are narrowed before the gvcf check, so --sample can bring a multi-sample input down
    // to one sample.
    if (sampleGiven) selectCalledSamples(*this, sampleNames);
    // Reference blocks carry one sample's confidence: the others' would be written wrong.
    if (emitMode == GVCF && samples.size() > 1)
        throw InvalidArgument(formatMessage(
            "%s: gvcf emit mode calls one sample, the input has %zu: choose one with --sample",
            name.c_str(), samples.size()));
    removeInfoAnnotation("MQ0");
    if (!annotationWords.empty()) setAnnotations(annotationWords);
    // Phasing is decided after the user's annotation words are applied, so its additions and
    // removals of PID, PGT, AC, AF, AN and QD come last.
    decidePhasing();

    // A PCR indel model file takes precedence over the model index.
    if (param.pcr_indel_model_file.empty())
        hmm = std::make_unique<PairHMM>(param.pcr_indel_model);
    else
        hmm = std::make_unique<PairHMM>(param.pcr_indel_model_file);
    applyPairHMMParams(name, param.phmm_param, *hmm);
    // max_alt_alleles 0, which the option accepts, selects the ploidy-based default.
    if (param.max_alt_alleles == 0) param.max_alt_alleles = defaultMaxAltAlleles(param.ploidy);
    qualTable = std::make_unique<QualLikelihoodTable>(param.ploidy);
    afterLikelihoodTables();
    // front() needs a nonempty list; any --kmer_sizes leaves at least one entry. The assembler
    // parameters are derived from the smallest size.
    int smallestK = param.kmer_sizes.front();
    for (int k : param.kmer_sizes) smallestK = std::min(smallestK, k);
    MultiKmerAssembler::Param::derive(smallestK, param.prune_factor, param.mk_param,
                                      0.5 / param.ploidy, param.kmer_missing_rate, 80.0);
    // The dbgloc environment variable sets the module's debug locations; when it is unset they are
    // cleared.
    if (const char* dbgloc = std::getenv("dbgloc"))
        module.debug.parse(dbgloc);
    else
        module.debug.clear();
}

void Haplotyper::parseOptions(int argc, char** argv, bool& mergeMode, std::string& givenPath,
                              std::vector<std::string>& annotationWords,
                              std::vector<std::string>& sampleNames, bool& sampleGiven) {
    OptionTable options(options_);
    const std::string& algo = name;
    int index = -1;
    // parse returns 0 for a long option, whose name comes from index, and 'd' for the dbsnp short
    // form; any other return is an unknown option.
    for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
        if (c != 0 && c != 'd') throw InvalidArgument(formatMessage("%s: unknown option", algo.c_str()));
        const char* option = c == 'd' ? "dbsnp" : options.name(index);
        const char* value = optarg;
        auto is = [option](const char* word) { return strcmp(option, word) == 0; };
        // parseOwnOption sees each option first and consumes what it accepts; here it accepts
        // none.
        if (parseOwnOption(option, value)) {
        } else if (is("annotation")) {
            splitString(value, ",", annotationWords);
        } else if (is("dbsnp")) {
            dbsnpPath = value;
        } else if (is("call_conf") || is("emit_conf") || is("emit_mode") ||
                   is("genotype_model") || is("snp_heterozygosity") ||
                   is("indel_heterozygosity")) {
            parseCallerOption(option, value);
        } else if (is("gq_bands")) {
            // Bands are cleared first, so a repeated --gq_bands replaces the earlier one.
            gqBands.clear();
            if (!parseGQBands(value, gqBands))
                throw InvalidArgument(formatMessage("%s: invalid GQ bands %s", algo.c_str(), value));
        } else if (is("given")) {
            givenPath = value;
        } else if (is("kmer_sizes")) {
            parseKmerSizes(algo, value, param.kmer_sizes);
        } else if (is("kmer_missing_rate")) {
            param.kmer_missing_rate = realOption(algo, option, value);
        } else if (is("merge")) {
            mergeMode = true;
        } else if (is("max_alt_alleles")) {
            param.max_alt_alleles = intOptionInRange(algo, option, value, 0, INT32_MAX);
        } else if (is("min_base_qual")) {
            // The assembly's minimum base quality follows the same value.
            param.min_base_qual = intOptionInRange(algo, option, value, 0, 255);
            param.min_base_qual_asm = param.min_base_qual;
        } else if (is("min_map_qual")) {
            param.min_map_qual = intOptionInRange(algo, option, value, 0, 255);
        } else if (is("pcr_indel_model")) {
            const int model = pcrIndelModelIndex(value);
            if (model < 0)
                throw InvalidArgument(
                    formatMessage("%s: invalid PCR indel model %s", algo.c_str(), value));
            param.pcr_indel_model = model;
        } else if (is("phasing")) {
            param.phasing = intOption(algo, option, value);
        } else if (is("phmm_chunk_size")) {
            param.phmm_chunk_size = intOption(algo, option, value);
        } else if (is("phmm_param")) {
            // Repeated --phmm_param values are joined with commas into one list.
            if (!param.phmm_param.empty()) param.phmm_param += ",";
            param.phmm_param += value;
        } else if (is("ploidy")) {
            param.ploidy = intOptionInRange(algo, option, value, 1, INT32_MAX);
        } else if (is("prune_factor")) {
            param.prune_factor = intOption(algo, option, value);
        } else if (is("refconf_margin")) {
            param.refconf_margin = intOption(algo, option, value);
        } else if (is("sample")) {
            splitString(value, ",", sampleNames);
            sampleGiven = true;
        } else if (is("trim_soft_clip")) {
            // Sets bit 0 of clip_flags.
            param.clip_flags |= 1;
        } else if (is("assemble_mode")) {
            param.assemble_mode = intOption(algo, option, value);
        } else if (is("assemble_qlen")) {
            param.assemble_qlen = intOption(algo, option, value);
        } else if (is("resample_depth")) {
            param.resample_depth = intOption(algo, option, value);
        } else if (is("resample_read_len")) {
            param.resample_read_len = intOption(algo, option, value);
        } else if (is("fg_min_base_qual")) {
            param.fg_param.minBaseQual = intOptionInRange(algo, option, value, 0, 255);
        } else if (is("fg_min_depth")) {
            param.fg_param.minDepth = intOption(algo, option, value);
        } else if (is("fg_min_indel_support")) {
            param.fg_param.minIndelSupport = intOption(algo, option, value);
        } else if (is("fg_min_indel_ratio")) {
            param.fg_param.minIndelRatio = realOption(algo, option, value);
        } else if (is("fg_min_snp_support")) {
            param.fg_param.minSnpSupport = intOption(algo, option, value);
        } else if (is("fg_min_snp_ratio")) {
            param.fg_param.minSnpRatio = realOption(algo, option, value);
        } else if (is("fg_min_scaffold_support")) {
            param.fg_param.minScaffoldSupport = intOption(algo, option, value);
        } else if (is("fg_max_haplotype")) {
            param.fg_param.maxHaplotype = intOption(algo, option, value);
        } else if (is("fg_extend_softclip")) {
            // Only the value 1 enables it.
            param.fg_param.extendSoftClip = intOption(algo, option, value) == 1;
        } else if (is("fg_extend_softclip_thresh")) {
            param.fg_param.extendSoftClipThresh = intOption(algo, option, value);
        } else if (is("bam_output")) {
            bamOutput = value;
        } else if (is("max_region_size")) {
            param.max_region_size = intOption(algo, option, value);
        } else if (is("region_extension")) {
            param.region_extension = intOption(algo, option, value);
        } else if (is("expect_dcov_MK")) {
            param.expect_dcov_MK = intOption(algo, option, value);
        } else if (is("output_assemble_metric")) {
            param.output_assemble_metric = true;
        } else if (is("clean_nocall_base")) {
            // Any nonzero value enables it.
            param.clean_nocall_base = intOption(algo, option, value) != 0;
        } else if (is("read_flag_mask")) {
            param.read_flag_mask =
                parseReadFlagMask(param.read_flag_mask, value, param.read_flag_fixed);
        } else if (is("coalign_hap")) {
            param.coalign_hap = intOption(algo, option, value) != 0;
        } else {
            throw InvalidArgument(formatMessage("%s: unknown option", algo.c_str()));
        }
    }
    // A region must hold at least one base for the cutting to advance.
    if (param.max_region_size < 1)
        throw InvalidArgument(formatMessage("%s: invalid max_region_size %d", algo.c_str(),
                                            param.max_region_size));
}

bool Haplotyper::parseOwnOption(const char*, const char*) { return false; }

// Matching ignores case. The index 0 to 3 is the range HaploModel accepts, and -1 marks an unknown
// name.
int Haplotyper::pcrIndelModelIndex(const char* word) {
    static const char* const kModels[] = {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"};
    for (int i = 0; i < 4; ++i)
        if (strcasecmp(word, kModels[i]) == 0) return i;
    return -1;
}

// PID and PGT are considered only in gvcf mode.
void Haplotyper::decidePhasing() { choosePhasing(emitMode == GVCF); }

// In phasing mode, any nonzero phasing with ploidy 2 adds PID and PGT. A positive value with
// another ploidy throws, and a negative one is set to 0. Outside phasing mode, phasing is always
// 0. Whenever phasing ends at 0, both annotations are removed. gvcf mode also zeroes both
// confidences and drops AC, AF, AN and QD.
void Haplotyper::choosePhasing(bool phasingMode) {
    if (emitMode == GVCF) {
        callConf = 0;
        emitConf = 0;
        for (const char* info : {"AC", "AF", "AN", "QD"}) removeInfoAnnotation(info);
    }
    if (phasingMode) {
        if (param.phasing != 0 && param.ploidy == 2) {
            addFormatAnnotation("PID");
            addFormatAnnotation("PGT");
        } else if (param.phasing > 0) {
            throw InvalidArgument(formatMessage("%s: phasing is only support for diploid samples",
                                                name.c_str()));
        } else {
            param.phasing = 0;
        }
    } else {
        param.phasing = 0;
    }
    if (param.phasing == 0) {
        removeFormatAnnotation("PID");
        removeFormatAnnotation("PGT");
    }
}

Haplotyper::~Haplotyper() = default;

// The haplotype BAM is opened only when --bam_output is set, outside help mode and with read
// input, and its header gets a program record built from programLine. An open that throws
// Exception clears the writer and is rethrown as InvalidArgument naming the path.
void Haplotyper::init() {
    VariantCallAlgo::init();
    if (!bamOutput.empty() && ctx.mode != MODE_HELP && ctx.readCache) {
        OutputHeaderModel model(&ctx.readCache->header());
        addProgramRecord(model, "halvorix-" + name, programLine, "");
        hapBam = std::make_unique<HapBamWriter>(&ctx.readCache->header(), model, WriterOptions());
        try {
            hapBam->open(bamOutput, ctx.pool);
        } catch (const Exception& e) {
            hapBam.reset();
            throw InvalidArgument(formatMessage("%s: cannot write the haplotype BAM %s: %s",
                                                name.c_str(), bamOutput.c_str(), e.what()));
        }
    }
}

// The base class finishes before the haplotype BAM is closed, which finishes its file and index.
// The histograms, when requested, go to stdout.
void Haplotyper::finish() {
    VariantCallAlgo::finish();
    if (hapBam) {
        hapBam->close();
        hapBam.reset();
    }
    if (param.output_assemble_metric) {
        const std::string text = histograms.format();
        fwrite(text.data(), 1, text.size(), stdout);
        fflush(stdout);
    }
}

// Results of any other type are ignored. A nonempty BAM part is merged when a main writer exists
// and is passed to removeTemporaryPath either way. Histograms are summed only when the metric
// output is on.
void Haplotyper::accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) {
    auto* shardResult = dynamic_cast<Result*>(result.get());
    if (!shardResult) return;
    if (shardResult->calls) VariantCallAlgo::accumulate(shard, std::move(shardResult->calls));
    if (!shardResult->bamPart.empty()) {
        if (hapBam) hapBam->merge(shardResult->bamPart);
        removeTemporaryPath(shardResult->bamPart);
    }
    if (param.output_assemble_metric) histograms.add(shardResult->histograms);
}

Algo::Engine* Haplotyper::newEngine(AlgoContext& walkerCtx) { return new Engine(walkerCtx, *this); }
