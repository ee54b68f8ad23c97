// The options of the algo "ReadWriter" and its registration.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/ReadWriterAlgo.h"
#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/io/StagedOutput.h"

namespace {

// Every option is long-only (letter 0). output_format has no help text, so printHelp hides it,
// while parse still accepts it.
const OptionEntry kOptions[] = {
    {"bam_compression", required_argument, 0,
     "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", required_argument, 0, nullptr},
    {"cram_write_options", required_argument, 0, "CRAM output options"},
    {"output_flag_filter", required_argument, 0,
     "Output only reads whole flag bits in MASK match one\nlisted value: MASK:V1[,V2,V3 ...].\n"
     "Ref to \"driver --help read_flag_bits\" for read flag descr"},
    {"output_mapq_filter", required_argument, 0,
     "Filter output by mapq using min_map_qual/max_map_qual"},
    {nullptr, 0, 0, nullptr},
};

// The static builder that makes this class known by the name "ReadWriter".
TemplateAlgoBuilder<ReadWriterAlgo> gBuilder("ReadWriter");

}  // namespace

ReadWriterAlgo::ReadWriterAlgo(AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    // The command line is recorded from the words before any option is parsed, so help mode
    // records it too.
    setCommandLine(argc, argv);
    OptionTable table(kOptions);
    // Help mode prints the usage and the option table, marks itself supported and returns before
    // any option or output path is checked.
    if (ctx.mode == MODE_HELP) {
        supportedModes |= 1u << MODE_HELP;
        fprintf(stderr,
                "Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s "
                "[algo_options] output.bam\n\n",
                name.c_str(), name.c_str());
        table.printHelp(stderr, "Options for %s:\n", name.c_str());
        return;
    }
    int index = -1;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
        // Every option here is long-only, so getopt_long returns 0 for each known option and index
        // names it. A '?' from an unknown option or a missing argument leaves option empty and
        // reaches the unknown-option throw.
        const char* option = c == 0 ? table.name(index) : "";
        if (parseOutputOption(option, optarg)) {
            continue;
        } else if (strcmp(option, "output_flag_filter") == 0) {
            addOutputFilter("ReadFlagFilter", "output_flag_filter", optarg);
        } else if (strcmp(option, "output_mapq_filter") == 0) {
            addOutputFilter("MapQualFilter", "output_mapq_filter", optarg);
        } else {
            throw InvalidArgument(formatMessage("%s: unknown option\n", name.c_str()));
        }
    }
    // optind now points just past the last option, where the table's scan left it.
    takeOutputPath(argc, argv);
    if (!ctx.readCache) throw InvalidArgument(formatMessage("%s: Missing bam input", name.c_str()));
    refuseUnwritableOutput();
    // Sharded mode is added only after every check above has passed.
    supportedModes |= 1u << MODE_SHARDED;
}

bool ReadWriterAlgo::parseOutputOption(const char* option, const char* value) {
    // The level is stored as text and checked later in refuseUnwritableOutput. cram_write_options
    // writes its key=value pairs, split at commas, into the same map, so it can also set
    // bam_compression or output_index_file.
    if (strcmp(option, "bam_compression") == 0)
        writerOptions_["bam_compression"] = value;
    else if (strcmp(option, "output_format") == 0)
        outputFormat_ = value;
    else if (strcmp(option, "cram_write_options") == 0)
        parseKeyValueMap(value, ",", "=", writerOptions_);
    else
        return false;
    return true;
}

void ReadWriterAlgo::takeOutputPath(int argc, char** argv) {
    // Exactly one word must follow the options: no word, or two words as in "out.bam extra",
    // throws.
    if (optind >= argc)
        throw InvalidArgument(formatMessage("%s: missing output file\n", name.c_str()));
    if (optind + 1 < argc)
        throw InvalidArgument(formatMessage("%s: extra argument after output\n", name.c_str()));
    outputPath_ = argv[optind];
}

void ReadWriterAlgo::refuseUnwritableOutput() const {
    // From --bam_compression or --cram_write_options, whichever came last.
    auto level = writerOptions_.find("bam_compression");
    int value = -1;
    // A level that is not an integer, such as "fast", or that lies outside 0-9, such as "12",
    // throws. Without the key, nothing is checked.
    if (level != writerOptions_.end() &&
        (parseInteger(level->second, value) != 0 || value < 0 || value > 9)) {
        throw InvalidArgument(formatMessage("%s: invalid bam_compression %s, 0-9 expected\n",
                                            name.c_str(), level->second.c_str()));
    }
    // The output's BAM and CRAM index names, and any explicit index file, must not be run inputs
    // either.
    refuseInputAsOutput(outputPath_);
    refuseInputAsOutput(outputPath_ + ".bai");
    refuseInputAsOutput(outputPath_ + ".crai");
    auto option = writerOptions_.find("output_index_file");
    if (option != writerOptions_.end()) refuseInputAsOutput(option->second);
    // The format init() settles on, where it is one the writers cannot write yet: an
    // explicit "cram", a name ending in ".cram", or a SAM name that would silently get BAM.
    if (outputFormat_.empty()) {
        const size_t n = outputPath_.size();
        // ".cram" is matched through endsWith, while ".sam" is matched in any letter case, so
        // "OUT.SAM" counts.
        if (endsWith(outputPath_, ".cram")) requireBamOutput(outputPath_, "cram");
        if (n >= 4 && strcasecmp(outputPath_.c_str() + n - 4, ".sam") == 0)
            requireBamOutput(outputPath_, "sam");
    } else if (strcasecmp(outputFormat_.c_str(), "cram") == 0) {
        requireBamOutput(outputPath_, outputFormat_);
    }
}
