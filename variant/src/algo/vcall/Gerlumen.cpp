#include "algo/vcall/Gerlumen.h"

#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <mutex>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/annotator/AnnotationContext.h"
#include "algo/vcall/CallerOptionSteps.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "algo/vcall/GerlumenEngine.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/TextParse.h"

namespace {

const OptionEntry kOptions[] = {
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"var_type", required_argument, 0,
     "Variant types to call: comma separated list of\nsnp, indel or bnd (default: snp,indel)"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0,
     "Emit mode: variant, confident, all or gvcf\n(default: variant)"},
    {"filter_chimeric_reads", required_argument, 0, "Filter out chimeric reads during genotyping"},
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
     "Disable/enable phasing: 0 or 1 (default: 1)\n(applicable only to diploid samples)"},
    {"phmm_chunk_size", required_argument, 0, nullptr},
    {"phmm_param", required_argument, 0, nullptr},
    {"ploidy", required_argument, 0, "Sample ploidy (default: 2)"},
    {"prune_factor", required_argument, 0, "Pruning factor in the kmer graph (default: 2)"},
    {"prune_min_depth", required_argument, 0, nullptr},
    {"refconf_margin", required_argument, 0, nullptr},
    {"snp_heterozygosity", required_argument, 0, nullptr},
    {"sample", required_argument, 0, nullptr},
    {"trim_adaptor", no_argument, 0, "Trim off adaptor bases"},
    {"trim_large_insert", required_argument, 0, "Trim off long insertions"},
    {"trim_soft_clip", no_argument, 0, "Trim off soft-clipped bases"},
    {"trim_str_errors", required_argument, 0, nullptr},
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
    {"min_base_qual_asm", required_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"coalign_hap", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// This caller's process-wide log, traced loci and locks, apart from the haplotype caller's.
const CallerModule& gerlumenModule() {
    static const Logger log("Gerlumen");
    static DebugLocations debug;
    static std::mutex debugMutex, histogramMutex;
    static const CallerModule module{log, debug, debugMutex, histogramMutex, true, true};
    return module;
}

TemplateAlgoBuilder<Gerlumen> gGerlumen("Gerlumen");

// "all" alone, or a list of snp, indel and bnd in any case.
int parseVariantTypes(const std::string& algo, const char* text) {
    if (strcasecmp(text, "all") == 0) return VT_SNP | VT_INDEL | VT_BND;
    int types = 0;
    const char* word = text;
    for (;;) {
        const char* comma = std::strchr(word, ',');
        const std::string item = comma ? std::string(word, comma) : std::string(word);
        if (strcasecmp(item.c_str(), "snp") == 0)
            types |= VT_SNP;
        else if (strcasecmp(item.c_str(), "indel") == 0)
            types |= VT_INDEL;
        else if (strcasecmp(item.c_str(), "bnd") == 0)
            types |= VT_BND;
        else
            throw InvalidArgument(
                formatMessage("%s: unknown variant type %s", algo.c_str(), item.c_str()));
        if (!comma) return types;
        word = comma + 1;
    }
}

bool isFile(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Gerlumen::Gerlumen(AlgoContext& ctx, int argc, char** argv)
    : Haplotyper(ctx, argv, gerlumenModule(), kOptions) {
    param.genotype_flag_mask = 0;
    param.clip_flags = 0;
    param.assemble_mode = 8;
    param.min_base_qual_asm = 6;
    setup(argc, argv);
}

bool Gerlumen::parseOwnOption(const char* option, const char* value) {
    auto is = [option](const char* word) { return std::strcmp(option, word) == 0; };
    if (is("var_type")) {
        variantTypes = parseVariantTypes(name, value);
    } else if (is("filter_chimeric_reads")) {
        filterChimericReads = intOption(name, option, value);
    } else if (is("min_base_qual")) {
        param.min_base_qual = intOptionInRange(name, option, value, 0, 255);
    } else if (is("min_base_qual_asm")) {
        param.min_base_qual_asm = intOptionInRange(name, option, value, 0, 255);
    } else if (is("pcr_indel_model")) {
        static const char* const kModels[] = {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"};
        int model = -1;
        for (int i = 0; i < 4; ++i)
            if (strcasecmp(value, kModels[i]) == 0) model = i;
        if (model >= 0)
            param.pcr_indel_model = model;
        else if (isFile(value))
            param.pcr_indel_model_file = value;
        else
            throw InvalidArgument(
                formatMessage("%s: invalid PCR indel model %s", name.c_str(), value));
    } else if (is("prune_min_depth")) {
        param.prune_min_depth = intOption(name, option, value);
    } else if (is("trim_adaptor")) {
        param.clip_flags |= 2;
    } else if (is("trim_large_insert")) {
        param.trim_large_insert = intOption(name, option, value);
    } else if (is("trim_str_errors")) {
        param.trim_str_errors = intOption(name, option, value);
    } else {
        return false;
    }
    return true;
}

void Gerlumen::decidePhasing() {
    if (emitMode == GVCF) {
        callConf = 0;
        emitConf = 0;
        for (const char* info : {"AC", "AF", "AN", "QD"}) removeInfoAnnotation(info);
    }
    if (param.phasing != 0 && param.ploidy == 2) {
        addFormatAnnotation("PID");
        addFormatAnnotation("PGT");
        return;
    }
    if (param.phasing > 0)
        throw InvalidArgument(
            formatMessage("%s: phasing is only support for diploid samples", name.c_str()));
    param.phasing = 0;
    removeFormatAnnotation("PID");
    removeFormatAnnotation("PGT");
}

bool Gerlumen::filtersChimericReads() const {
    return filterChimericReads >= 0 ? filterChimericReads > 0 : !(variantTypes & VT_BND);
}

void Gerlumen::afterLikelihoodTables() {
    if (filtersChimericReads()) param.genotype_flag_mask |= 0x10000;
}

Algo::Engine* Gerlumen::newEngine(AlgoContext& walkerCtx) { return new Engine(walkerCtx, *this); }
