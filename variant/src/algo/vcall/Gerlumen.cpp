/*
 * Sets up a variant caller on top of Haplotyper. Its option table joins this caller's own rows
 * with the haplotype caller's in the help order of kRowOrder, and gerlumenModule gives it a log,
 * traced loci and locks of its own. The constructor sets parameter defaults before setup parses
 * the command line, and parseOwnOption handles its options and returns false for the rest.
 * afterLikelihoodTables asks filtersChimericReads whether to set a bit in genotype_flag_mask, and
 * the builder registered during static initialization makes the caller available by name.
 */
#include "algo/vcall/Gerlumen.h"

#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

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

// Rows of this caller's own, or whose help differs from the haplotype caller's.
const OptionEntry kOwnRows[] = {
    {"var_type", required_argument, 0,
     "Variant types to call: comma separated list of\nsnp, indel or bnd (default: snp,indel)"},
    {"filter_chimeric_reads", required_argument, 0, "Filter out chimeric reads during genotyping"},
    {"phasing", required_argument, 0,
     "Disable/enable phasing: 0 or 1 (default: 1)\n(applicable only to diploid samples)"},
    {"prune_min_depth", required_argument, 0, nullptr},
    {"trim_adaptor", no_argument, 0, "Trim off adaptor bases"},
    {"trim_large_insert", required_argument, 0, "Trim off long insertions"},
    {"trim_str_errors", required_argument, 0, nullptr},
    {"min_base_qual_asm", required_argument, 0, nullptr},
};

// Help is printed in this order.
const char* const kRowOrder[] = {
    "annotation", "dbsnp", "var_type", "call_conf", "emit_conf", "emit_mode",
    "filter_chimeric_reads", "genotype_model", "given", "gq_bands", "indel_heterozygosity",
    "kmer_sizes", "kmer_missing_rate", "merge", "max_alt_alleles", "min_base_qual",
    "min_map_qual", "pcr_indel_model", "phasing", "phmm_chunk_size", "phmm_param", "ploidy",
    "prune_factor", "prune_min_depth", "refconf_margin", "snp_heterozygosity", "sample",
    "trim_adaptor", "trim_large_insert", "trim_soft_clip", "trim_str_errors", "assemble_mode",
    "assemble_qlen", "resample_depth", "resample_read_len", "fg_min_base_qual", "fg_min_depth",
    "fg_min_indel_support", "fg_min_indel_ratio", "fg_min_snp_support", "fg_min_snp_ratio",
    "fg_min_scaffold_support", "fg_max_haplotype", "fg_extend_softclip",
    "fg_extend_softclip_thresh", "bam_output", "max_region_size", "region_extension",
    "expect_dcov_MK", "output_assemble_metric", "clean_nocall_base", "min_base_qual_asm",
    "read_flag_mask", "coalign_hap",
};

// The table: own rows, the others taken from the haplotype caller's, ending in an empty row.
const OptionEntry* optionTable() {
    // Built once, on the first call. A row of kOwnRows wins over the haplotype caller's row of the
    // same name, and a name found in neither is left out. find stops at the first row with a null
    // name, which lets the haplotype rows be searched with SIZE_MAX as their count.
    static const std::vector<OptionEntry> rows = [] {
        std::vector<OptionEntry> table;
        auto find = [](const OptionEntry* from, size_t n, const char* name) -> const OptionEntry* {
            for (size_t i = 0; i < n && from[i].name; ++i)
                if (std::strcmp(from[i].name, name) == 0) return &from[i];
            return nullptr;
        };
        for (const char* name : kRowOrder) {
            const OptionEntry* row = find(kOwnRows, std::size(kOwnRows), name);
            if (!row) row = find(Haplotyper::optionRows(), SIZE_MAX, name);
            if (row) table.push_back(*row);
        }
        // The null row marks the end for code that scans the table until it.
        table.push_back({nullptr, 0, 0, nullptr});
        return table;
    }();
    return rows.data();
}

// This caller's process-wide log, traced loci and locks, apart from the haplotype caller's.
const CallerModule& gerlumenModule() {
    // Function-local statics are created once on first use, so every engine of this caller shares
    // them.
    static const Logger log("Gerlumen");
    static DebugLocations debug;
    static std::mutex debugMutex, histogramMutex;
    static const CallerModule module{log, debug, debugMutex, histogramMutex, true, true};
    return module;
}

TemplateAlgoBuilder<Gerlumen> gGerlumen("Gerlumen");

// "all" alone, or a list of snp, indel and bnd in any case.
int parseVariantTypes(const std::string& algo, const char* text) {
    // "all" in any case means all three types; otherwise each comma-separated item must name one,
    // e.g. "SNP,Indel" gives VT_SNP | VT_INDEL, and an empty item, as after a trailing comma,
    // throws.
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

// stat follows symbolic links; only a regular file counts, so a directory is rejected.
bool isFile(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Gerlumen::Gerlumen(AlgoContext& ctx, int argc, char** argv)
    : Haplotyper(ctx, argv, gerlumenModule(), optionTable()) {
    // Set before setup, so options it parses can override them.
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
        // A model name is tried first, then an existing file path; anything else throws.
        const int model = pcrIndelModelIndex(value);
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
        // Sets bit 2 of clip_flags, which the constructor cleared.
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

// Phasing in every emit mode.
void Gerlumen::decidePhasing() { choosePhasing(true); }

bool Gerlumen::filtersChimericReads() const {
    // An explicit 0 or above decides; the default -1 filters unless breakends are among the types,
    // so snp,indel filters and snp,indel,bnd does not.
    return filterChimericReads >= 0 ? filterChimericReads > 0 : !(variantTypes & VT_BND);
}

void Gerlumen::afterLikelihoodTables() {
    // Adds the bit to the mask the constructor set to 0, only when chimeric reads are filtered.
    if (filtersChimericReads()) param.genotype_flag_mask |= 0x10000;
}

Algo::Engine* Gerlumen::newEngine(AlgoContext& walkerCtx) { return new Engine(walkerCtx, *this); }
