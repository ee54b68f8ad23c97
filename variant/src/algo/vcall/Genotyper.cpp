/*
 * Turns the command line of the pileup genotyper into settings and shared state, then checks the
 * inputs that state needs. Parsing comes first, then the positional arguments, then the checks on
 * the context, so no input is looked at until every option is known. In merge mode the constructor
 * only records the partial files as a deferred action and returns before any input is checked or
 * any model is built. Otherwise it loads and checks the given VCF, selects samples and
 * annotations, and builds the pair-HMM and the base-likelihood table last. Each engine made by
 * newEngine reads this object's settings, hmm and table.
 */
#include "algo/vcall/Genotyper.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/vcall/CallerOptionSteps.h"
#include "algo/vcall/GenotyperEngine.h"
#include "algo/vcall/PairHMM.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/TextParse.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/filter/ReadFlagRules.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Only dbsnp has a short letter ('d'); every other entry is reported by the parser as 0 and looked
// up by name through the index it fills in. The all-null entry ends the table.
const OptionEntry kOptions[] = {
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"var_type", required_argument, 0, "Variant type to call: snp, indel or both (default: snp)"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0, "Emit mode: variant, confident or all (default: variant)"},
    {"genotype_model", required_argument, 0,
     "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"min_base_qual", required_argument, 0, "Minimum base quality to consider (default: 17)"},
    {"cap_base_qual", required_argument, 0, nullptr},
    {"phmm_param", required_argument, 0, nullptr},
    {"ploidy", required_argument, 0, "Sample ploidy (default: 2)"},
    {"given", required_argument, 0, "Call only the variants given in a vcf file"},
    {"merge", no_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"sample", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

TemplateAlgoBuilder<Genotyper> gGenotyper("Genotyper");

}  // namespace

Genotyper::Genotyper(AlgoContext& ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0]) {
    OptionTable options(kOptions);
    // In help mode the constructor only prints usage and marks help as supported: no option is
    // parsed and no input is checked.
    if (ctx.mode == MODE_HELP) {
        supportedModes |= 1u << MODE_HELP;
        options.printHelp(stderr,
                          "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] "
                          "\\\n         --algo %s [algo_options] output.vcf[.gz]\n\nOptions for %s:\n",
                          name.c_str(), name.c_str(), name.c_str());
        return;
    }
    addCommandLine(argc, argv);
    bool mergeMode = false;
    std::string givenPath;
    std::vector<std::string> annotationWords, sampleNames;
    bool sampleGiven = false;
    int index = -1;
    // Each returned code maps to an option name: 'd' is dbsnp, 0 is a long option named by index,
    // and any other code maps to "", which reaches the unknown-option branch.
    for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
        const char* option = c == 'd' ? "dbsnp" : c == 0 ? options.name(index) : "";
        if (strcmp(option, "dbsnp") == 0) {
            dbsnpPath = optarg;
        } else if (strcmp(option, "annotation") == 0) {
            splitString(optarg, ",", annotationWords);
        } else if (strcmp(option, "var_type") == 0) {
            // The match ignores case, and "ALL" is accepted as a synonym of "BOTH".
            if (strcasecmp(optarg, "SNP") == 0)
                settings.variantTypes = CALL_SNP;
            else if (strcasecmp(optarg, "INDEL") == 0)
                settings.variantTypes = CALL_INDEL;
            else if (strcasecmp(optarg, "BOTH") == 0 || strcasecmp(optarg, "ALL") == 0)
                settings.variantTypes = CALL_SNP | CALL_INDEL;
            else
                throw InvalidArgument(
                    formatMessage("%s: unknown variant type %s", name.c_str(), optarg));
        } else if (strcmp(option, "call_conf") == 0 || strcmp(option, "emit_conf") == 0 ||
                   strcmp(option, "genotype_model") == 0) {
            // These options, and emit_mode below, share their parsing with the base caller.
            parseCallerOption(option, optarg);
        } else if (strcmp(option, "emit_mode") == 0) {
            // The GVCF mode of the base is not offered here.
            if (strcasecmp(optarg, "gvcf") == 0)
                throw InvalidArgument(
                    formatMessage("%s: unknown emit mode %s", name.c_str(), optarg));
            parseCallerOption(option, optarg);
        } else if (strcmp(option, "min_base_qual") == 0) {
            int value = 0;
            // Accepts 0 to 255; a non-number or anything outside that range throws.
            if (parseInteger(optarg, value) != 0 || value < 0 || value > 255)
                throw InvalidArgument(
                    formatMessage("%s: invalid min_base_qual %s", name.c_str(), optarg));
            settings.minBaseQual = value;
        } else if (strcmp(option, "cap_base_qual") == 0) {
            int value = 0;
            // Accepts only 0 or 1; the table is later built with capBaseQual != 0.
            if (parseInteger(optarg, value) != 0 || (value != 0 && value != 1))
                throw InvalidArgument(
                    formatMessage("%s: invalid cap_base_qual %s", name.c_str(), optarg));
            settings.capBaseQual = value;
        } else if (strcmp(option, "phmm_param") == 0) {
            // Repeated occurrences are joined with commas, so "a=1" then "b=2" become "a=1,b=2",
            // and all of them are applied together once the HMM exists.
            if (!phmmParam.empty()) phmmParam += ",";
            phmmParam += optarg;
        } else if (strcmp(option, "ploidy") == 0) {
            int value = 0;
            // The ploidy must be at least 1, and the likelihood table it implies must fit under
            // kMaxBytes.
            if (parseInteger(optarg, value) != 0 || value < 1 ||
                BaseLikelihoodTable::storageBytes(value) > double(BaseLikelihoodTable::kMaxBytes))
                throw InvalidArgument(formatMessage("%s: invalid ploidy %s", name.c_str(), optarg));
            settings.ploidy = value;
        } else if (strcmp(option, "given") == 0) {
            givenPath = optarg;
        } else if (strcmp(option, "merge") == 0) {
            mergeMode = true;
        } else if (strcmp(option, "read_flag_mask") == 0) {
            // Each occurrence starts from the current mask, so a later one works on the result of
            // an earlier one.
            readFlagMask = parseReadFlagMask(readFlagMask, optarg, kFixedReadFlagBits);
        } else if (strcmp(option, "sample") == 0) {
            splitString(optarg, ",", sampleNames);
            // The flag is set even when the list is empty, so an empty --sample still selects
            // samples.
            sampleGiven = true;
        } else {
            throw InvalidArgument(formatMessage("%s: unknown option", name.c_str()));
        }
    }
    // After parsing, optind is the first positional argument, which is the output. Normal mode
    // allows exactly one positional argument; merge mode treats the rest as partial files.
    if (optind >= argc) throw InvalidArgument(formatMessage("%s: missing output file", name.c_str()));
    if (!mergeMode && optind + 1 < argc)
        throw InvalidArgument(formatMessage("%s: extra argument after output", name.c_str()));
    outputPath = argv[optind];

    // Merge works on finished partial files only, so reference and BAM inputs are refused. The
    // lambda keeps its own copy of the paths and runs later, and because of the early return no
    // table or HMM exists in this mode.
    if (mergeMode) {
        if (ctx.mode != MODE_NON_TRAVERSAL)
            throw InvalidArgument(formatMessage(
                "%s: --merge must not have input reference or bam files", name.c_str()));
        if (optind + 1 >= argc)
            throw InvalidArgument(formatMessage("%s: no partial files for merge", name.c_str()));
        std::vector<std::string> parts(argv + optind + 1, argv + argc);
        mergeAction = [this, parts] { merge(parts); };
        return;
    }
    // Both inputs are tested together first, so a run missing both gets a single combined message.
    if (!ctx.reference && !ctx.readCache)
        throw InvalidArgument(formatMessage("%s: Missing reference and bam input", name.c_str()));
    if (!ctx.readCache) throw InvalidArgument(formatMessage("%s: Missing bam input", name.c_str()));
    if (!ctx.reference) throw InvalidArgument(formatMessage("%s: Missing reference", name.c_str()));
    if (settings.variantTypes < 1 || settings.variantTypes > 3)
        throw InvalidArgument(formatMessage("%s: invalid variant type", name.c_str()));
    // Maps CALL_* to the base class's VT_* flags. The & binds tighter than ?:, so the test is
    // (variantTypes & CALL_SNP).
    variantTypes = settings.variantTypes & CALL_SNP ? VT_SNP : 0;
    if (settings.variantTypes & CALL_INDEL) variantTypes |= VT_INDEL;

    if (!givenPath.empty()) {
        // The given VCF must agree with the reference contigs before any window is fetched from
        // it.
        given = std::make_unique<VCFCache>(givenPath, GenomeIndex::Param());
        std::vector<Contig> contigs;
        std::map<std::string, int> indexOf;
        ctx.reference->getContigs(contigs, indexOf);
        if (!given->checkReference(contigs, indexOf, false))
            throw InvalidArgument(formatMessage(
                "%s: contigs in vcf %s are not compatible with the reference", name.c_str(),
                givenPath.c_str()));
    }
    if (sampleGiven) selectCalledSamples(*this, sampleNames);
    if (!annotationWords.empty()) setAnnotations(annotationWords);

    // Gap qualities 45 and 10 are the defaults; the phmm_param text applied next can override
    // them.
    hmm = std::make_unique<PairHMM>(PairHMM::GapQualities{45, 10});
    applyPairHMMParams(name, phmmParam, *hmm);
    // Built last, after every option is final. Engines hold a reference to this table, so it must
    // be complete before newEngine is called.
    table.build(settings.ploidy, settings.minBaseQual, settings.capBaseQual != 0);
}

Genotyper::~Genotyper() = default;

Algo::Engine* Genotyper::newEngine(AlgoContext& walkerCtx) { return new Engine(walkerCtx, *this); }
