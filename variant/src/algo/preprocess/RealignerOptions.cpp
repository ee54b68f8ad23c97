// The Realigner algo: options, known sites, interval list, debug mask and platforms.
#include <cstdlib>
#include <cstring>
#include <map>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/preprocess/Realigner.h"
#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/interval/IntervalList.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadGroupRecord.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFContigCheck.h"

namespace {

// Long options come back from the parser as 0 with their index into this table; 'k' is the only
// short letter, and parseOptions turns it into the name "-k".
const OptionEntry kOptions[] = {
    {"known_sites", required_argument, 'k', "VCF file of known indel"},
    {"chunk_size", required_argument, 0, nullptr},
    {"bam_compression", required_argument, 0,
     "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", required_argument, 0, nullptr},
    {"cram_write_options", required_argument, 0, "CRAM output options"},
    {"interval_list", required_argument, 0, "Interval list to create realign targets"},
    {"max_isize_for_matefix", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

TemplateAlgoBuilder<Realigner> gBuilder("Realigner");

int gDebugMask = 0;

}  // namespace

// Exact, case-sensitive match on three names; a read group without a platform (null) is never
// skipped. readPlatforms relies on this to set its two flags.
bool isSkippedPlatform(const char* platform) {
    return platform && (strcmp(platform, "454") == 0 || strcmp(platform, "LS454") == 0 ||
                        strcmp(platform, "IONTORRENT") == 0);
}

// The mask stays 0 unless the dbglevel environment variable is set when a Realigner is
// constructed; diagnostics always go to stderr.
int realignDebugMask() { return gDebugMask; }
FILE* realignDebugStream() { return stderr; }

Realigner::Realigner(AlgoContext& ctx, int argc, char** argv) : ReadWriterAlgo(ctx, argv[0]) {
    setCommandLine(argc, argv);
    // Help mode prints the usage and the option table and returns before any option parsing or
    // input check, so help works without a reference or reads.
    if (ctx.mode == MODE_HELP) {
        supportedModes |= 1u << MODE_HELP;
        FILE* out = realignDebugStream();
        fprintf(out,
                "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                "         --algo %s [algo_options] output.bam\n\n",
                name.c_str(), name.c_str());
        OptionTable(kOptions).printHelp(out, "Options for %s:\n", name.c_str());
        return;
    }
    parseOptions(argc, argv);
    // Options are parsed before these checks, so a bad option is reported even when inputs are
    // missing; when both inputs are missing there is one combined message.
    if (!ctx.reference && !ctx.readCache)
        throw InvalidArgument(formatMessage("%s: Missing reference and bam input", name.c_str()));
    if (!ctx.reference) throw InvalidArgument(formatMessage("%s: Missing reference", name.c_str()));
    if (!ctx.readCache) throw InvalidArgument(formatMessage("%s: Missing bam input", name.c_str()));
    refuseUnwritableOutput();
    // Sharded mode is offered only after the inputs and the output have passed their checks.
    supportedModes |= 1u << MODE_SHARDED;

    // Each known-sites path is opened as its own VCFCache, in the order the options gave them.
    for (const std::string& path : knownSitesPaths_)
        knownSites_.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param()));

    // The debug mask only switches diagnostics on; a restricted run is refused either way.
    if (const char* level = getenv("dbglevel")) {
        if (parseInteger(level, gDebugMask) != 0)
            throw InvalidArgument(formatMessage(
                "%s: invalid value \"%s\" of the environment variable dbglevel, an integer "
                "expected\n",
                name.c_str(), level));
    }
    if (ctx.intervals)
        throw InvalidArgument(formatMessage("%s: interval is not supported\n", name.c_str()));
    readPlatforms();
}

Realigner::~Realigner() = default;

void Realigner::parseOptions(int argc, char** argv) {
    OptionTable table(kOptions);
    std::string intervalPath;
    int index = -1;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
        // Any other short letter becomes the empty name, which none of the names tested here
        // match.
        const char* option = c == 0 ? table.name(index) : (c == 'k' ? "-k" : "");
        // Only the short -k form checks the VCF's contigs against the reference before keeping the
        // path; --known_sites keeps the path unchecked.
        if (strcmp(option, "-k") == 0) {
            if (!checkVcfAgainstReference(ctx.reference, optarg, false))
                throw InvalidArgument(formatMessage(
                    "%s: Contigs in vcf %s are not compatible with reference\n", name.c_str(),
                    optarg));
            knownSitesPaths_.push_back(optarg);
        } else if (strcmp(option, "known_sites") == 0) {
            knownSitesPaths_.push_back(optarg);
        } else if (strcmp(option, "chunk_size") == 0) {
            int64_t value = 0;
            // Values above UINT32_MAX are refused but negative values are accepted. For example
            // "4294967296" throws, while "-5" ends up as 0.
            if (parseInteger(optarg, value) != 0 || value > int64_t(UINT32_MAX))
                throw InvalidArgument(
                    formatMessage("%s: invalid chunk_size %s\n", name.c_str(), optarg));
            chunkSize_ = value > 0 ? uint32_t(value) : 0;  // 0 or less: no parallel scoring
        } else if (parseOutputOption(option, optarg)) {
            // a writer option, kept by the base
        } else if (strcmp(option, "interval_list") == 0) {
            intervalPath = optarg;
        } else if (strcmp(option, "max_isize_for_matefix") == 0) {
            int32_t value = 0;
            // Unlike chunk_size, a negative value is an error here; "0" is kept as 0.
            if (parseInteger(optarg, value) != 0 || value < 0)
                throw InvalidArgument(formatMessage(
                    "%s: invalid max_isize_for_matefix %s, a non-negative integer expected\n",
                    name.c_str(), optarg));
            maxIsizeForMatefix_ = uint32_t(value);
        } else {
            throw InvalidArgument(formatMessage("%s: unknown option\n", name.c_str()));
        }
    }
    takeOutputPath(argc, argv);
    // The list is loaded only after every option is parsed and only when there is a reference,
    // because its contigs are checked against it. Without a reference the path goes unused and the
    // constructor then fails with Missing reference.
    if (!intervalPath.empty() && ctx.reference) loadIntervalList(intervalPath);
}

void Realigner::loadIntervalList(const std::string& path) {
    intervalList_ = std::make_unique<IntervalList>();
    try {
        intervalList_->load(path);
    } catch (const Exception& e) {
        throw RuntimeError(formatMessage("%s: Failed to load interval list %s: %s\n",
                                         name.c_str(), path.c_str(), e.what()));
    }
    // Overlapping intervals are merged before the contig check and before the per-contig map is
    // built from them.
    intervalList_->merge();
    std::vector<Contig> contigs;
    std::map<std::string, int> indexOf;
    ctx.reference->getContigs(contigs, indexOf);
    // Any result other than 1 counts as a mismatch, and the error message carries the mismatch
    // text.
    if (intervalList_->checkContigs(contigs) != 1)
        throw RuntimeError(formatMessage(
            "%s: the contigs in target list don't match the reference\n%s", name.c_str(),
            intervalList_->contigMismatch(contigs).c_str()));
    // The flag is set only after loading and the contig check have both succeeded.
    hasIntervalList_ = true;
    intervalList_->toContigMap(intervalMap_);
}

void Realigner::readPlatforms() {
    const std::vector<ReadGroupRecord>& groups = ctx.readCache->header().readGroups;
    // Without read groups nothing says the reads come from a skipped platform.
    allSkipPlatform_ = !groups.empty();
    for (const ReadGroupRecord& group : groups) {
        if (isSkippedPlatform(group.platform))
            anySkipPlatform_ = true;
        else
            allSkipPlatform_ = false;
    }
}

// The engine keeps a reference to this algo, so the algo must outlive every engine it creates; the
// new object is handed to the caller.
Algo::Engine* Realigner::newEngine(AlgoContext& walkerCtx) { return new Engine(walkerCtx, *this); }
