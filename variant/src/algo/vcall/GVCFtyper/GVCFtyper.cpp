// The algo side of joint genotyping: options, the input list, shard order and statistics.
#include "algo/vcall/GVCFtyper/GVCFtyper.h"

#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/vcall/GVCFtyper/GVCFtyperStream.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/TextParse.h"
#include "base/ThreadCoop.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/ReadLine.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

// Built on the first call and shared by every later one, so the logger exists whenever a warning
// is logged.
const Logger& logger() {
    static const Logger instance("GVCFtyper");
    return instance;
}

// parse reports 'd' and 'v' by their letters and every other entry as 0 with its index, which the
// constructor turns back into the name. Options without a branch in the constructor, such as dbsnp
// or call_conf, go to parseCallerOption. The all-null entry ends the table.
const OptionEntry kOptions[] = {
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"vcf", required_argument, 'v', "Input gVCF file"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0, "Emit mode: variant, confident or all (default: variant)"},
    {"genotype_model", required_argument, 0,
     "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"indel_heterozygosity", required_argument, 0, nullptr},
    {"max_alt_alleles", required_argument, 0, "Maximum number of alternate alleles (default: 100)"},
    {"merge", no_argument, 0, nullptr},
    {"snp_heterozygosity", required_argument, 0, nullptr},
    {"split_by_sample", required_argument, 0, nullptr},
    {"uniquify_samples", no_argument, 0, nullptr},
    {"io_threads", required_argument, 0, nullptr},
    {"io_qdepth", required_argument, 0, nullptr},
    {"io_winsize", required_argument, 0, nullptr},
    {"io_minskip", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Open files besides the input readers: output, index, shard files, reference, dbSNP.
constexpr rlim_t kOtherFiles = 64;

}  // namespace

// In help mode the constructor only prints usage and the option help, then returns with no option
// parsed. Otherwise it parses the options, takes the first positional argument as the output and,
// outside merge mode, the rest as inputs.
GVCFtyper::GVCFtyper(AlgoContext& ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0]) {
    OptionTable table(kOptions);
    if (ctx.mode == MODE_HELP) {
        supportedModes |= 1u << MODE_HELP;
        std::string usage = "Usage for " + name + ":\n  driver -r reference.fasta [driver_options] "
                            "\\\n         --algo " + name +
                            " -v input.g.vcf[.gz] [algo_options] output.vcf[.gz]\nOr,\n"
                            "  driver -r reference.fasta [driver_options] \\\n         --algo " +
                            name + " [algo_options] output.vcf[.gz] input.g.vcf[.gz] ...\n\n";
        fputs(usage.c_str(), stderr);
        table.printHelp(stderr, "Options for %s:\n", name.c_str());
        return;
    }
    addCommandLine(argc, argv);
    bool mergeMode = false;
    // Checks only that the value is an integer, with no range check, so negative io_* values are
    // accepted.
    auto integer = [&](const char* option, const char* value, int& out) {
        if (parseInteger(value, out) != 0)
            throw InvalidArgument(formatMessage("%s: invalid %s %s, an integer expected",
                                                name.c_str(), option, value));
    };
    int index = -1;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
        // The short and long spellings resolve to one name, so every branch below compares names
        // only.
        const char* option = c == 'd' ? "dbsnp" : c == 'v' ? "vcf" : c == 0 ? table.name(index)
                                                                         : nullptr;
        if (!option) throw InvalidArgument(formatMessage("%s: unknown option", name.c_str()));
        if (strcmp(option, "annotation") == 0) {
            // Splits the list at every comma and keeps empty pieces: "QD,!FS" gives "QD" and
            // "!FS", and "QD," gives "QD" and an empty string.
            for (const char *p = optarg, *comma;; p = comma + 1) {
                comma = strchr(p, ',');
                annotationArgs.emplace_back(p, comma ? size_t(comma - p) : strlen(p));
                if (!comma) break;
            }
        } else if (strcmp(option, "vcf") == 0) {
            inputFiles.emplace_back(optarg);
        } else if (strcmp(option, "emit_mode") == 0 && strcasecmp(optarg, "gvcf") == 0) {
            throw InvalidArgument(formatMessage("%s: unknown emit mode %s", name.c_str(), optarg));
        } else if (strcmp(option, "max_alt_alleles") == 0) {
            // Zero is accepted and turns pruning off, since pruneAlts returns at once when the
            // limit is 0 or less.
            if (parseInteger(optarg, maxAltAlleles) != 0 || maxAltAlleles < 0)
                throw InvalidArgument(
                    formatMessage("%s: invalid max_alt_alleles %s", name.c_str(), optarg));
        } else if (strcmp(option, "merge") == 0) {
            mergeMode = true;
        } else if (strcmp(option, "uniquify_samples") == 0) {
            uniquify = true;
        } else if (strcmp(option, "split_by_sample") == 0) {
            loadSplitConfig(optarg);
        } else if (strcmp(option, "io_threads") == 0) {
            integer(option, optarg, ioThreads);
        } else if (strcmp(option, "io_qdepth") == 0) {
            integer(option, optarg, ioQueueDepth);
        } else if (strcmp(option, "io_winsize") == 0) {
            integer(option, optarg, ioWindowSize);
        } else if (strcmp(option, "io_minskip") == 0) {
            integer(option, optarg, ioMinSkip);
        } else if (!parseCallerOption(option, optarg)) {
            throw InvalidArgument(formatMessage("%s: unknown option", name.c_str()));
        }
    }
    if (optind >= argc)
        throw InvalidArgument(formatMessage("%s: missing output file", name.c_str()));
    // The first positional argument is always the output, before any input path.
    outputPath = argv[optind++];
    // Merge mode hands the remaining paths to mergeAction and returns before the input and
    // reference checks, which apply only to genotyping runs.
    if (mergeMode) {
        if (ctx.mode != MODE_NON_TRAVERSAL)
            throw InvalidArgument(formatMessage(
                "%s: --merge must not have input reference or bam files", name.c_str()));
        if (optind >= argc)
            throw InvalidArgument(formatMessage("%s: no partial files for merge", name.c_str()));
        std::vector<std::string> parts(argv + optind, argv + argc);
        mergeAction = [this, parts]() { merge(parts); };
        return;
    }
    // Positional inputs follow any given with -v. Only a final "-" is replaced by the paths listed
    // on standard input; a "-" anywhere else stays a path.
    for (int i = optind; i < argc; ++i) inputFiles.emplace_back(argv[i]);
    if (!inputFiles.empty() && inputFiles.back() == "-") {
        inputFiles.pop_back();
        readInputList(std::cin, "standard input");
    }
    if (inputFiles.empty())
        throw InvalidArgument(formatMessage("%s: missing input vcf files", name.c_str()));
    // Repeated paths only cause a warning; every copy stays in inputFiles and is read.
    std::map<std::string, int> seen;
    for (const std::string& path : inputFiles) ++seen[path];
    for (const auto& [path, count] : seen)
        if (count > 1)
            logger().log(Logger::kWarn, "%s: input file %s specified more than once",
                         name.c_str(), path.c_str());
    if (ioThreads > 0 && !splitGroups.empty())
        throw InvalidArgument(formatMessage(
            "%s: option --split_by_sample and --io_threads are mutually exclusive", name.c_str()));
    if (!ctx.reference) throw InvalidArgument(formatMessage("%s: Missing reference", name.c_str()));
}

GVCFtyper::~GVCFtyper() {
    streamer.reset();  // a run that failed before finish: stop its pools before the readers go
}

// Trailing CR and LF are stripped, so lists with CRLF endings work; other whitespace stays part of
// the path. Line numbers in errors count from 1.
void GVCFtyper::readInputList(std::istream& in, const std::string& source) {
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty())
            throw InvalidArgument(formatMessage("%s: empty line %zu in the input list on %s",
                                                name.c_str(), number, source.c_str()));
        inputFiles.push_back(line);
    }
}

void GVCFtyper::checkOpenFileLimit() const {
    // Streaming reads every input through one reader; sharded walkers clone them all.
    const rlim_t walkers = streaming() ? 0
                           : ctx.pool  ? rlim_t(std::max<size_t>(ctx.pool->workerCount(), 1))
                                       : 1;
    // Example: 100 inputs on a pool of 8 workers need 100 × (8 + 1) + 64 = 964 descriptors, while
    // streaming the same run needs 100 + 64 = 164. A pool reporting 0 workers counts as 1.
    const rlim_t needed = rlim_t(inputFiles.size()) * (walkers + 1) + kOtherFiles;
    struct rlimit limit;
    // When the limit cannot be read, the check is skipped rather than failing the run.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // The soft limit is raised to the hard one. A failing setrlimit is ignored, and the limit read
    // back afterwards decides.
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    // An unlimited soft limit always passes.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed)
        throw InvalidArgument(formatMessage(
            "%s: %zu input files read by %u walkers need %llu open files, but the limit is %llu;"
            " raise it (ulimit -n) or use fewer threads",
            name.c_str(), inputFiles.size(), unsigned(walkers), (unsigned long long)needed,
            (unsigned long long)limit.rlim_cur));
}

// The limit check and header merge run only in traversal and sharded modes, before the base init;
// the streamer is made after it. A sharded run with io_threads only gets a warning and uses
// per-shard engines, because streaming() needs traversal mode.
void GVCFtyper::init() {
    if (ctx.mode == MODE_TRAVERSAL || ctx.mode == MODE_SHARDED) {
        checkOpenFileLimit();
        mergeVCFHeaders();
    }
    VariantCallAlgo::init();
    if (ioThreads > 0 && ctx.mode == MODE_SHARDED)
        logger().log(Logger::kWarn, "%s: a partial (--shard) run reads its inputs per shard",
                     name.c_str());
    if (streaming()) streamer = std::make_unique<Streamer>(ctx, *this);
}

bool GVCFtyper::streaming() const { return ioThreads > 0 && ctx.mode == MODE_TRAVERSAL; }

// The streamer is closed and freed before the base finish runs, so the destructor later has
// nothing left to stop.
void GVCFtyper::finish() {
    if (streamer) {
        streamer->close();
        streamer.reset();
    }
    VariantCallAlgo::finish();
}

// When streaming, every walker's engine feeds the one streamer; otherwise each engine walks its
// own shard.
Algo::Engine* GVCFtyper::newEngine(AlgoContext& walkerCtx) {
    if (streamer) return new StreamEngine(walkerCtx, *this, *streamer);
    return new ShardEngine(walkerCtx, *this);
}

// When streaming, only a StreamResult's steps go to the streamer, and nothing reaches the base
// accumulate; any other result is dropped.
void GVCFtyper::accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) {
    if (streamer) {
        if (auto* steps = dynamic_cast<StreamResult*>(result.get()))
            streamer->submit(shard, steps->steps);
        return;
    }
    auto* shardResult = dynamic_cast<ShardResult*>(result.get());
    if (shardResult) {
        // Each shard is compared with the one accumulated just before it. If that shard's closing
        // pass ran to 1050 on the same contig and this shard starts at 1000, records starting
        // before 1050 are cut from this file. lastPassEnd_ only grows within a contig and restarts
        // on a new one; a shard without a contig never counts as the same.
        const bool sameContig = shard.contig && lastContig_ == shard.contig;
        if (sameContig && lastPassEnd_ > int32_t(shard.start))
            dropLeadingRecords(*shardResult, lastPassEnd_);
        if (!sameContig || shardResult->passEnd > lastPassEnd_) lastPassEnd_ = shardResult->passEnd;
        lastContig_ = shard.contig ? shard.contig : "";
    }
    VariantCallAlgo::accumulate(shard, std::move(result));
}

// Copies the shard file record by record into a new ".trim" file through a clone of the output
// writer, indexing each kept record. It then deletes the old file and points the result at the
// copy. Header lines are not copied.
void GVCFtyper::dropLeadingRecords(ShardResult& result, int32_t from) {
    // Shard files take the output's format whatever their name.
    std::unique_ptr<IOHandle> in = output->output()->openNew(result.tempPath, "r");
    if (!in)
        throw RuntimeError(formatMessage("%s: Failed to open file %s", name.c_str(),
                                         result.tempPath.c_str()));
    std::unique_ptr<VCFWriter> copy = output->clone();
    const std::string path = result.tempPath + ".trim";
    copy->open(path);
    bool begun = false;
    std::string line;
    while (readLine(*in, line)) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // A record needs at least five tab-separated columns. POS lies between the first two tabs
        // and REF between the third and fourth, so REF's length is tab4 - tab3 - 1.
        const size_t tab1 = line.find('\t');
        const size_t tab2 = line.find('\t', tab1 + 1);
        const size_t tab3 = line.find('\t', tab2 + 1);
        const size_t tab4 = line.find('\t', tab3 + 1);
        int32_t pos = 0;
        if (tab4 == std::string::npos ||
            parseInteger(std::string_view(line).substr(tab1 + 1, tab2 - tab1 - 1), pos) != 0)
            throw RuntimeError(formatMessage("%s: bad record in shard file %s", name.c_str(),
                                             result.tempPath.c_str()));
        // POS is 1-based and from is 0-based: with from 1050, a record at POS 1050 (0-based 1049)
        // is dropped and one at POS 1051 is kept.
        if (pos - 1 < from) continue;
        // The contig is opened at the first kept record, using its CHROM, and closed only when
        // some record was kept.
        if (!begun) {
            copy->beginContig(line.substr(0, tab1));
            begun = true;
        }
        line += '\n';
        copy->output()->write(line.data(), line.size());
        copy->indexRecord(pos - 1, pos - 1 + int32_t(tab4 - tab3 - 1));
    }
    in->close();
    // The old index no longer matches the trimmed file, so it is discarded before endContig is
    // called with the result.
    result.ci.reset();
    if (begun) copy->endContig(result);
    copy->close();
    unlink(result.tempPath.c_str());
    result.tempPath = path;
}

// Lists each input's size in the order the inputs were given, then the output's size.
void GVCFtyper::statistics(RunStatistics& stats) {
    std::vector<std::string>& sizes = stats["input file size"];
    for (const std::string& path : inputFiles)
        sizes.push_back(std::to_string(IOHandle::fileSize(path)));
    stats["output file size"].push_back(std::to_string(IOHandle::fileSize(outputPath)));
}

namespace {
// Registers the algorithm under the name GVCFtyper during static initialisation.
TemplateAlgoBuilder<GVCFtyper> registerGVCFtyper("GVCFtyper");
}  // namespace
