#include "driver/DriverOptionParser.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "algo/HelpTopics.h"
#include "algo/OptionTable.h"
#include "base/ErrorCatalog.h"
#include "base/Exception.h"
#include "base/TextParse.h"
#include "driver/Driver.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/io/IOHandle.h"
#include "readdata/interval/GenomicInterval.h"

namespace {

const OptionEntry kDriverOptions[] = {
    {"reference", required_argument, 'r', "Reference file (FASTA)"},
    {"input", required_argument, 'i', "Read sequence input file (BAM/CRAM)"},
    {"qual_cal", required_argument, 'q', "Base quality calibration table"},
    {"thread_count", required_argument, 't', "Number of threads"},
    {"interval", required_argument, 0, "Interval string or file (BED/Picard)"},
    {"interval_padding", required_argument, 0, "Amount to pad all intervals"},
    {"skip_no_coor", no_argument, 0, "Skip unmapped reads"},
    {"passthru", no_argument, 0, nullptr},
    {"scheduler_capacity", required_argument, 0, nullptr},
    {"traverse_group_ref_len", required_argument, 0, nullptr},
    {"traverse_group_ref_gap", required_argument, 0, nullptr},
    {"inter_traverse_group_steal_policy", required_argument, 0, nullptr},
    {"intra_traverse_group_steal_policy", required_argument, 0, nullptr},
    {"scheduler_memory_capacity", required_argument, 0, nullptr},
    {"shard", required_argument, 0, nullptr},
    {"traverse_param", required_argument, 0, nullptr},
    {"temp_dir", required_argument, 0, "Directory for temporary files"},
    {"progress", required_argument, 0, nullptr},
    {"cram_read_options", required_argument, 0, "CRAM read options"},
    {"version", no_argument, 0, "Display version string"},
    {"help", no_argument, 'h', "Display help information"},
    {"query_error_format", no_argument, 0, nullptr},
    {"read_filter", required_argument, 0, "Read filter name and params"},
    {"replace_rg", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// A whole-text decimal integer within [low, high].
bool parseDecimal(const char* text, long long low, long long high, long long& out) {
    long long v = 0;
    if (!text || parseInteger(std::string_view(text), v) != 0 || v < low || v > high) return false;
    out = v;
    return true;
}

bool parseInt32(const char* text, int32_t low, int32_t& out) {
    long long v;
    if (!parseDecimal(text, low, INT32_MAX, v)) return false;
    out = int32_t(v);
    return true;
}

int invalidValue(const char* option, const char* value) {
    fprintf(stderr, "Invalid %s %s\n", option, value);
    return 1;
}

// A readable file or a remote URL is an interval file; anything else is a list of interval
// strings.
int addIntervals(const char* arg, DriverOptions& opts) {
    if (!opts.intervals) opts.intervals = std::make_unique<IntervalList>();
    try {
        if (IOHandle::isRemoteUrl(arg) || access(arg, R_OK) == 0)
            opts.intervals->load(arg);
        else
            opts.intervals->parse(arg);
    } catch (const Exception& e) {
        printExceptionMessage(e.what());
        return 1;
    }
    return kGoOn;
}

int parseNamedOption(const char* name, const char* arg, DriverOptions& opts) {
    auto is = [name](const char* n) { return strcmp(name, n) == 0; };
    if (is("interval")) return addIntervals(arg, opts);
    if (is("interval_padding"))
        return parseInt32(arg, 0, opts.intervalPadding) ? kGoOn : invalidValue(name, arg);
    if (is("skip_no_coor")) {
        opts.skipNoCoor = true;
    } else if (is("passthru")) {
        opts.passthru = true;
    } else if (is("scheduler_capacity")) {
        if (!parseInt32(arg, 0, opts.schedulerCapacity)) return invalidValue(name, arg);
    } else if (is("traverse_group_ref_len")) {
        if (!parseInt32(arg, INT32_MIN, opts.groupRefLen)) return invalidValue(name, arg);
    } else if (is("traverse_group_ref_gap")) {
        if (!parseInt32(arg, INT32_MIN, opts.groupRefGap)) return invalidValue(name, arg);
    } else if (is("inter_traverse_group_steal_policy")) {
        if (!parseInterStealPolicy(arg, opts.interPolicy)) {
            fprintf(stderr,
                    "Invalid --inter_traverse_group_steal_policy %s, least/most/random expected\n",
                    arg);
            return 1;
        }
    } else if (is("intra_traverse_group_steal_policy")) {
        if (!parseIntraStealPolicy(arg, opts.intraPolicy)) {
            fprintf(stderr,
                    "Invalid --intra_traverse_group_steal_policy %s, first/last/random expected\n",
                    arg);
            return 1;
        }
    } else if (is("scheduler_memory_capacity")) {
        if (!parseMemoryCapacity(arg, opts.schedulerMemoryCapacity)) return invalidValue(name, arg);
    } else if (is("shard")) {
        opts.shardTexts.push_back(arg);
    } else if (is("traverse_param")) {
        if (!parseTraverseParam(arg, opts.shardSize, opts.stepSize)) return invalidValue(name, arg);
    } else if (is("temp_dir")) {
        opts.tempDir = arg;
    } else if (is("progress")) {
        if (!parseInt32(arg, INT32_MIN, progressLevel)) return invalidValue(name, arg);
    } else if (is("cram_read_options")) {
        parseKeyValueMap(arg, ",", "=", opts.cramReadOptions);
    } else if (is("version")) {
        printf("%s\n", kVersionString);
        return 0;
    } else if (is("query_error_format")) {
        dumpErrorFormats(std::cerr);
        return 0;
    } else if (is("read_filter")) {
        std::unique_ptr<ReadFilter> filter = createReadFilter(arg);
        if (!filter) {
            fprintf(stderr, lookupErrorFormat("Invalid read filter string \"%s\"\n"), arg);
            return 1;
        }
        opts.readFilters.push_back(std::move(filter));
    } else if (is("replace_rg")) {
        opts.replaceRg.push_back({arg, opts.inputs.size()});
    }
    return kGoOn;
}

}  // namespace

void printUsage(const char* programWord) {
    fprintf(stderr, "Usage: %s [options] --algo <algo_name> [algo_options]\n", programWord);
    OptionTable table(kDriverOptions);
    table.printHelp(stderr, "\nOptions:\n");
    printHelpTopicList();
}

bool parseMemoryCapacity(const char* text, int64_t& bytes) {
    if (!text || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno) return false;
    int shift = 0;
    switch (*end) {
        case '\0':
            break;
        case 'K':
        case 'k':
            shift = 10;
            break;
        case 'M':
        case 'm':
            shift = 20;
            break;
        case 'G':
        case 'g':
            shift = 30;
            break;
        default:
            return false;
    }
    if (v > (unsigned long long)(INT64_MAX >> shift)) return false;
    bytes = int64_t(v << shift);
    return true;
}

bool parseTraverseParam(const char* text, uint32_t& shardSize, uint32_t& stepSize) {
    std::string s(text ? text : "");
    size_t slash = s.find('/');
    std::string parts[2] = {s.substr(0, slash),
                            slash == std::string::npos ? "" : s.substr(slash + 1)};
    long long v[2] = {shardSize, stepSize};
    for (int i = 0; i < 2; ++i)
        if (!parts[i].empty() && !parseDecimal(parts[i].c_str(), 1, UINT32_MAX, v[i])) return false;
    if (parts[0].empty() && parts[1].empty()) return false;
    shardSize = uint32_t(v[0]);
    stepSize = uint32_t(v[1]);
    return true;
}

bool parseIntraStealPolicy(const char* text, int32_t& policy) {
    const char* words[] = {"first", "last", "random"};
    for (int32_t i = 0; i < 3; ++i)
        if (strcasecmp(text, words[i]) == 0) return (policy = i), true;
    return false;
}

bool parseInterStealPolicy(const char* text, int32_t& policy) {
    const char* words[] = {"least", "most", "random"};
    for (int32_t i = 0; i < 3; ++i)
        if (strcasecmp(text, words[i]) == 0) return (policy = i), true;
    return false;
}

int parseDriverOptions(DriverCommandLine& cl, DriverOptions& opts) {
    const char* tmp = getenv("HALVORIX_TMPDIR");
    opts.tempDir = tmp ? tmp : "";
    opts.commandLine = cl.driverText;

    OptionTable table(kDriverOptions);
    int argc = int(cl.driverWords.size());
    cl.driverWords.push_back(nullptr);
    char** argv = cl.driverWords.data();
    int longIndex = -1;
    for (int c; (c = table.parse(argc, argv, &longIndex)) != -1;) {
        int status = kGoOn;
        switch (c) {
            case 'r':
                opts.reference = optarg;
                break;
            case 'i':
                opts.inputs.push_back(optarg);
                break;
            case 'q': {
                auto filter = createReadFilter(std::string("QualCalFilter,table=") + optarg);
                if (!filter) {
                    fprintf(stderr, lookupErrorFormat("Invalid QualCal table \"%s\"\n"), optarg);
                    status = 1;
                }
                opts.readFilters.push_back(std::move(filter));
                break;
            }
            case 't':
            {
                const bool parsed = parseInt32(optarg, 1, opts.threadCount);
                if (!parsed || opts.threadCount > maxThreadCount()) {
                    // A number above the limit says what the limit is.
                    const std::string limit =
                        parsed ? ", at most " + std::to_string(maxThreadCount()) + " (" +
                                     std::to_string(kThreadsPerCore) + " x " +
                                     std::to_string(hardwareThreads()) + " hardware threads)"
                               : std::string();
                    fprintf(stderr, "Invalid thread count %s%s\n", optarg, limit.c_str());
                    status = 1;
                }
                break;
            }
            case 'h':
                opts.help = true;
                break;
            case 0:
                status = parseNamedOption(table.name(longIndex), optarg, opts);
                break;
            default:
                fprintf(stderr, "Unknown option\n");
                printUsage(argv[0]);
                status = 1;
        }
        if (status != kGoOn) return status;
    }
    for (int i = optind; i < argc; ++i) opts.extraWords.push_back(argv[i]);
    return kGoOn;
}

int settleDriverOptions(DriverOptions& opts) {
    if (!opts.extraWords.empty()) {
        if (opts.help) return printHelpTopic(int(opts.extraWords.size()), opts.extraWords.data());
        fprintf(stderr, "driver: extra argument \"%s\"\n", opts.extraWords[0]);
        return 1;
    }
    if (opts.help)
        opts.mode = MODE_HELP;
    else if (opts.passthru || (opts.inputs.empty() && opts.reference.empty()))
        opts.mode = MODE_NON_TRAVERSAL;
    else
        opts.mode = opts.shardTexts.empty() ? MODE_TRAVERSAL : MODE_SHARDED;

    for (const std::string& input : opts.inputs) {
        if (input == "-") {
            fprintf(stderr, "driver: Don't support \"-\" as input file name\n");
            return 1;
        }
    }
    if (!opts.shardTexts.empty() && opts.mode != MODE_SHARDED) {
        fprintf(stderr, "Non-sharded mode with --shard options\n");
        return 1;
    }
    if (!opts.replaceRg.empty() && opts.replaceRg.back().inputsBefore == opts.inputs.size())
        fprintf(stderr,
                lookupErrorFormat("Warning: No input BAM is after option --replace_rg %s\n"),
                opts.replaceRg.back().text.c_str());
    if (opts.threadCount < 0)
        opts.threadCount = opts.mode == MODE_NON_TRAVERSAL ? 1 : hardwareThreads();
    if (opts.groupRefLen < 1) opts.groupRefLen = 1;
    if (opts.intervals) {
        opts.intervals->pad(opts.intervalPadding);
        opts.intervals->merge();
    }
    if (opts.mode == MODE_SHARDED) {
        GenomicIntervalMap shards;
        for (const std::string& text : opts.shardTexts) parseIntervalStrings(text, shards);
        mergeIntervalMap(shards);
        for (const auto& [contig, intervals] : shards)
            for (const GenomicInterval& g : intervals)
                opts.shardIntervals[contig].push_back({g.start, g.end});
    }
    return kGoOn;
}
