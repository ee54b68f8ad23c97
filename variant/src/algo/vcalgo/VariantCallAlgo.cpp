/*
 * Shared setup and option handling of the variant callers. The constructor seeds the VCF header
 * from the reference, takes the read header's samples with identity index maps, and requests the
 * default INFO annotations. Every annotation name passes through isAvailable, which asks the
 * annotator registry for a builder, before it can enter the info or format name set.
 * setAnnotations and parseCallerOption edit those sets, the thresholds, the priors, the emit mode
 * and the GQ bands from option words. initAnnotators must run only once the options are final,
 * because it builds the annotators from the two sets and the emit mode.
 */
#include "algo/vcalgo/VariantCallAlgo.h"

#include <strings.h>

#include <cmath>
#include <cstring>

#include "algo/annotator/AnnotatorRegistry.h"
#include "base/Exception.h"
#include "base/Log10Math.h"
#include "base/Logger.h"
#include "base/TextParse.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

// The INFO annotations requested by default. Each one goes through addInfoAnnotation, so a name
// with no builder available to this algo is simply left out.
const char* const kDefaultInfoAnnotations[] = {
    "AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR", "BaseQRankSum",
    "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "InbreedingCoeff", "ExcessHet"};

// Parses one numeric option value. It rejects unparsable text, infinities and NaN, and also
// negatives when nonNegative is set; e.g. "-0.5" is accepted for call_conf but raises
// InvalidArgument for snp_heterozygosity.
double parseNumberOption(const std::string& algo, const char* option, const char* value,
                         bool nonNegative) {
    double number = 0;
    // All three failures raise the same message, which names the kind of number expected.
    if (parseReal(value, number) != 0 || !std::isfinite(number) ||
        (nonNegative && number < 0)) {
        throw InvalidArgument(formatMessage("%s: invalid %s %s, %s expected", algo.c_str(),
                                            option, value,
                                            nonNegative ? "a non-negative number" : "a number"));
    }
    return number;
}

}  // namespace

VariantCallAlgo::VariantCallAlgo(AlgoContext& ctx, const char* name) : Algo(ctx, name) {
    // Without a reference the header gets no contig lines and no reference line.
    if (ctx.reference) {
        std::vector<Contig> contigs;
        std::map<std::string, int> indexOf;
        // getContigs fills both outputs; only the contig list is used here.
        ctx.reference->getContigs(contigs, indexOf);
        const std::string& path = ctx.reference->path();
        // The assembly name is guessed from the file path alone.
        header.setContigs(contigs, guessReferenceBuild(path));
        header.addMeta("reference", ("file://" + path).c_str());
    }
    if (ctx.readCache) {
        // Samples keep the read header's order, so at first both index maps are the identity:
        // sampleIndex[i] == outputIndex[i] == i.
        for (const char* sample : ctx.readCache->header().samples) samples.emplace_back(sample);
        for (int i = 0; i < int(samples.size()); ++i) {
            sampleIndex.push_back(i);
            outputIndex.push_back(i);
        }
    }
    // The exact allele-count cores read log10(n) up to twice the sample count.
    growMathTables(2 * int(samples.size()) + 1);
    // The results are ignored, so a default name that is unavailable for this algo is quietly not
    // requested.
    for (const char* annotation : kDefaultInfoAnnotations) addInfoAnnotation(annotation);
}

VariantCallAlgo::~VariantCallAlgo() = default;

// Looks in the INFO or FORMAT builder table; a non-null builder picked for this algo makes the
// name usable.
bool VariantCallAlgo::isAvailable(bool info, const std::string& name) const {
    return pickAnnotatorBuilder(info ? infoBuilders() : formatBuilders(), name, this) != nullptr;
}

bool VariantCallAlgo::addInfoAnnotation(const std::string& name) {
    if (!isAvailable(true, name)) return false;
    infoAnnotations.insert(name);
    return true;
}

bool VariantCallAlgo::addFormatAnnotation(const std::string& name) {
    if (!isAvailable(false, name)) return false;
    formatAnnotations.insert(name);
    return true;
}

// An available name that is not in the set still returns true, because erasing a missing key from
// a std::set does nothing.
bool VariantCallAlgo::removeInfoAnnotation(const std::string& name) {
    if (!isAvailable(true, name)) return false;
    infoAnnotations.erase(name);
    return true;
}

bool VariantCallAlgo::removeFormatAnnotation(const std::string& name) {
    if (!isAvailable(false, name)) return false;
    formatAnnotations.erase(name);
    return true;
}

// Words apply in order, so "none,AD" leaves only AD while "AD,none" leaves nothing. Empty words,
// such as those from doubled commas, are skipped.
void VariantCallAlgo::setAnnotations(const std::vector<std::string>& words) {
    static const Logger logger("VariantCallAlgo");
    int unknown = 0;
    for (const std::string& word : words) {
        if (word.empty()) continue;
        if (word == "none") {
            infoAnnotations.clear();
            formatAnnotations.clear();
            continue;
        }
        const bool drop = word[0] == '!';
        const std::string annotation = drop ? word.substr(1) : word;
        // The || short-circuits, so a name is tried as INFO first and as FORMAT only when INFO has
        // no builder. A name available as both lands only in the INFO set.
        const bool known = drop ? removeInfoAnnotation(annotation) ||
                                      removeFormatAnnotation(annotation)
                                : addInfoAnnotation(annotation) || addFormatAnnotation(annotation);
        // Unknown names are only counted here, so every bad word is logged before the single
        // exception, and the known words around them are still applied.
        if (!known) {
            logger.log(Logger::kError, "%s: unknown annotation %s", name.c_str(),
                       annotation.c_str());
            ++unknown;
        }
    }
    if (unknown)
        throw InvalidArgument(formatMessage("%s: unknown annotations", name.c_str()));
}

// Reads the final name sets and emit mode, so it must follow option parsing; the created
// annotators are stored in annotators.
void VariantCallAlgo::initAnnotators() {
    createAnnotators(infoAnnotations, formatAnnotations, this, emitMode == GVCF, header,
                     annotators);
}

bool VariantCallAlgo::parseCallerOption(const char* option, const char* value) {
    // Each recognised option sets its member and returns true. Any other option returns false, so
    // the derived caller can try its own options.
    if (strcmp(option, "call_conf") == 0) {
        callConf = parseNumberOption(name, option, value, false);
    } else if (strcmp(option, "emit_conf") == 0) {
        emitConf = parseNumberOption(name, option, value, false);
    } else if (strcmp(option, "snp_heterozygosity") == 0) {
        priors.heterozygosity = parseNumberOption(name, option, value, true);
    } else if (strcmp(option, "indel_heterozygosity") == 0) {
        priors.indelHeterozygosity = parseNumberOption(name, option, value, true);
    } else if (strcmp(option, "emit_mode") == 0) {
        // A word's position is its EmitMode value: "variant" 0, "confident" 1, "all" 2, "gvcf" 3,
        // matched case-insensitively.
        static const char* const kWords[] = {"variant", "confident", "all", "gvcf"};
        int mode = -1;
        for (int i = 0; i < 4; ++i)
            if (strcasecmp(value, kWords[i]) == 0) mode = i;
        if (mode < 0)
            throw InvalidArgument(
                formatMessage("%s: unknown emit mode %s", name.c_str(), value));
        emitMode = mode;
    } else if (strcmp(option, "genotype_model") == 0) {
        if (strcasecmp(value, "coalescent") == 0) {
            genotypeModel = COALESCENT;
        } else if (strcasecmp(value, "multinomial") == 0) {
            genotypeModel = MULTINOMIAL;
        } else {
            throw InvalidArgument(
                formatMessage("%s: unknown genotype model %s", name.c_str(), value));
        }
    } else if (strcmp(option, "gq_bands") == 0) {
        std::string bad;
        if (!parseGQBands(value, gqBands, &bad))
            throw InvalidArgument(formatMessage("%s: invalid gq_bands item '%s' in %s",
                                                name.c_str(), bad.c_str(), value));
    } else if (strcmp(option, "annotation") == 0) {
        std::vector<std::string> words;
        // The option value is comma-separated; e.g. "none,DP,!MQ" gives three words, which are
        // applied in order.
        splitString(value, ",", words);
        setAnnotations(words);
    } else if (strcmp(option, "dbsnp") == 0) {
        // Only the path is stored here; init opens the file and checks it against the reference.
        dbsnpPath = value;
    } else {
        return false;
    }
    return true;
}
