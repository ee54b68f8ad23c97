// The duplicate-marking algo: options, the embedded writer or first pass, libraries, the
// name output, accumulation of shard results and the report at the end.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/preprocess/Dedup.h"
#include "algo/preprocess/DedupMetrics.h"
#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/filter/StringSet.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/StagedOutput.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadHeader.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Writer options and several first-pass options are only checked or stored here; parseOptions
// forwards them as words to the embedded algo's command line.
const OptionEntry kOptions[] = {
    {"bam_compression", required_argument, 0,
     "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", required_argument, 0, nullptr},
    {"cram_write_options", required_argument, 0, "CRAM output options"},
    {"clip", required_argument, 0, nullptr},
    {"fun", required_argument, 0, nullptr},
    {"merge", no_argument, 0, nullptr},
    {"metrics", required_argument, 0, "Output dedup metrics file"},
    {"optical_dup_pix_dist", required_argument, 0, "Optical duplicate distance (default: 100)"},
    {"pair_start_dist_thr", required_argument, 0, nullptr},
    {"readahead", required_argument, 0, nullptr},
    {"readbehind", required_argument, 0, nullptr},
    {"optical_dup_histogram", no_argument, 0, nullptr},
    {"rmdup", no_argument, 0, "Remove duplicates"},
    {"fixmate", no_argument, 0, nullptr},
    {"fixisize", no_argument, 0, nullptr},
    {"score_info", required_argument, 0, "Input score info file, output from algo LocusCollector"},
    {"output_dup_read_name", no_argument, 0, "Output duplicated read name in output"},
    {"dup_read_name", required_argument, 0, "Input file for duplicated read name"},
    {"score_info_reduce", required_argument, 0, nullptr},
    {"block_size", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

TemplateAlgoBuilder<Dedup> gBuilder("Dedup");

// Map size a new name database starts with; it grows as names arrive.
constexpr uint64_t kNameDatabaseMapSize = 0xa00000;

// Mutable argument words for an embedded algo's option parser, which may reorder them.
struct ArgumentWords {
    // The copies own the strings, so the char pointers stay valid for as long as this object
    // lives; the trailing null mirrors argv.
    explicit ArgumentWords(const std::vector<std::string>& words) : copies(words) {
        for (std::string& word : copies) pointers.push_back(&word[0]);
        pointers.push_back(nullptr);
    }
    int count() const { return int(copies.size()); }
    char** words() { return pointers.data(); }

    std::vector<std::string> copies;
    std::vector<char*> pointers;
};

bool endsWithDb(const std::string& path) { return endsWith(path, ".db"); }

}  // namespace

Dedup::Dedup(AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    // A run with intervals is refused before anything else is parsed.
    if (ctx.intervals) throw InvalidArgument(name + ": interval not supported.");
    commandLine_ = makeReadWriterCommandLine(ctx.commandLine, argc, argv);
    // Help mode prints the usage and option table and returns without parsing anything.
    if (ctx.mode == MODE_HELP) {
        supportedModes |= 1u << MODE_HELP;
        const std::string usage = "Usage for " + name +
                                  ":\n  driver -i input.bam [driver_options] \\\n         --algo " +
                                  name + " --score_info score.txt[.gz] [algo_options] output.bam\n\n";
        fputs(usage.c_str(), stderr);
        OptionTable(kOptions).printHelp(stderr, "Options for %s:\n", name.c_str());
        return;
    }
    // argv[0] becomes the first word of both embedded command lines.
    writerWords_.push_back(argv[0]);
    collectorWords_.push_back(argv[0]);
    params_.clip = 1;  // 5' positions count soft clips unless --clip 0
    parseOptions(argc, argv);
    // --fun fixmate adds 2 on top of any --fixmate, so the two together give 3; any nonzero value
    // selects the fix-mate flag mask.
    if (function_ == kFixMates) fixmate_ += 2;
    // Name lists override whatever --fun chose.
    if (!nameLists_.empty()) function_ = kNameList;
    flagMask_ = fixmate_ != 0 ? kDedupFixmateFlagMask : kDedupFlagMask;

    if (optind >= argc) throw InvalidArgument(name + ": missing output file");
    // After parsing, optind points at the positional words; only --merge may have more than one.
    if (!merge_ && optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
    std::vector<std::string> positional(argv + optind, argv + argc);
    for (const std::string& word : positional) {
        writerWords_.push_back(word);
        collectorWords_.push_back(word);
    }
    supportedModes |= 1u << MODE_SHARDED | 1u << MODE_NON_TRAVERSAL;

    // In non-traversal mode without --merge nothing else is set up. With --merge, the first
    // positional word is the metrics output and the rest are partial metric files.
    if (ctx.mode == MODE_NON_TRAVERSAL) {
        if (!merge_) return;
        metricsPath_ = positional[0];
        if (positional.size() < 2) throw InvalidArgument("Dedup: no partial files for merge");
        refuseInputAsOutput(metricsPath_);
        mergeDedupMetrics(std::vector<std::string>(positional.begin() + 1, positional.end()),
                          totals_, libraryNames_);
        // The report and the table need a name for every library.
        if (libraryNames_.size() < totals_.size()) libraryNames_.resize(totals_.size());
        // Counters are padded to the number of names; for example 3 merged counters with 2 names
        // give 3 names and 3 counters.
        totals_.resize(libraryNames_.size());
        return;
    }
    if (merge_) throw InvalidArgument("Dedup: --merge must not have input reference or bam files");
    if (!ctx.readCache) throw InvalidArgument(formatMessage("%s: Missing bam input", name.c_str()));
    // The defaults are a readahead of 600 and a readbehind of twice that, 1200.
    if (params_.readahead <= 0) params_.readahead = 600;
    if (params_.readbehind <= 0) params_.readbehind = 2 * params_.readahead;
    // Reads of a processing window start up to readahead before the walker's window; a
    // shorter look-behind would never fetch them.
    if (params_.readbehind < params_.readahead)
        throw InvalidArgument(name + ": readbehind " + std::to_string(params_.readbehind) +
                              " is below readahead " + std::to_string(params_.readahead));

    // Name-list marking takes no score info, while dedup and fixmate need at least one score-info
    // file.
    if (function_ == kNameList && !scoreInfoPaths_.empty())
        throw InvalidArgument(name + ": --score_info and --dup_read_name are exclusive\n");
    if ((function_ == kMarkDuplicates || function_ == kFixMates) && scoreInfoPaths_.empty())
        throw InvalidArgument("Dedup: missing score_info file");

    // Writing names makes the first positional word the names file, and no read writer is built.
    // The score_info function builds only the first-pass collector and returns before libraries
    // are built.
    if (outputDupReadName_) {
        dupNamePath_ = positional[0];
        refuseInputAsOutput(dupNamePath_);
    } else if (function_ == kScoreInfo) {
        ArgumentWords words(collectorWords_);
        collector_ = std::make_unique<LocusCollector>(ctx, words.count(), words.words());
        return;
    } else {
        ArgumentWords words(writerWords_);
        writer_ = std::make_unique<ReadWriterAlgo>(ctx, words.count(), words.words());
        writer_->setCommandLine(argc, argv);
    }
    buildLibraries();
    if (function_ == kMarkDuplicates || function_ == kFixMates) {
        // Without a metrics file the optical distance is set to -1, whatever
        // --optical_dup_pix_dist gave.
        if (metricsPath_.empty()) opticalDistance_ = -1;
        for (const std::string& path : scoreInfoPaths_)
            scoreInfo_.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param()));
        totals_.resize(libraryNames_.size());
        // There is one counter set and one optical histogram per library, indexed like
        // libraryNames_.
        histograms_.assign(libraryNames_.size(), makeOpticalDuplicateStat());
        keepsHistograms_ = true;
    }
}

void Dedup::parseOptions(int argc, char** argv) {
    OptionTable table(kOptions);
    int index = -1;
    // Appends "--option" and, when there is one, its value as a separate word.
    auto forward = [](std::vector<std::string>& words, const char* option, const char* value) {
        words.push_back(std::string("--") + option);
        if (value) words.push_back(value);
    };
    // Every table entry has 0 in its third field, so any other value from parse is reported as an
    // invalid option.
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
        if (c != 0) throw InvalidArgument(name + ": invalid option " + char(c));
        const char* option = table.name(index);
        if (!strcmp(option, "bam_compression") || !strcmp(option, "output_format") ||
            !strcmp(option, "cram_write_options")) {
            forward(writerWords_, option, optarg);
        } else if (!strcmp(option, "clip")) {
            params_.clip = dedupOptionNumber(name, option, optarg);
        } else if (!strcmp(option, "fun")) {
            // --fun is also forwarded to the collector's command line.
            forward(collectorWords_, option, optarg);
            if (!strcmp(optarg, "dedup"))
                function_ = kMarkDuplicates;
            else if (!strcmp(optarg, "fixmate"))
                function_ = kFixMates;
            else if (!strcmp(optarg, "score_info"))
                function_ = kScoreInfo;
            else
                throw InvalidArgument(std::string("Dedup: unknown function ") + optarg);
        } else if (!strcmp(option, "merge")) {
            merge_ = true;
        } else if (!strcmp(option, "metrics")) {
            metricsPath_ = optarg;
        } else if (!strcmp(option, "optical_dup_pix_dist")) {
            opticalDistance_ = dedupOptionNumber(name, option, optarg);
        } else if (!strcmp(option, "pair_start_dist_thr")) {
            params_.pairStartDistThr = dedupOptionNumber(name, option, optarg);
            forward(collectorWords_, option, optarg);
        } else if (!strcmp(option, "readahead")) {
            params_.readahead = dedupOptionNumber(name, option, optarg);
            forward(collectorWords_, option, optarg);
        } else if (!strcmp(option, "readbehind")) {
            params_.readbehind = dedupOptionNumber(name, option, optarg);
            forward(collectorWords_, option, optarg);
        } else if (!strcmp(option, "optical_dup_histogram")) {
            opticalHistogram_ = true;
        } else if (!strcmp(option, "rmdup")) {
            rmdup_ = true;
        } else if (!strcmp(option, "fixmate")) {
            fixmate_ = 1;
        } else if (!strcmp(option, "fixisize")) {
            fixisize_ = true;
        } else if (!strcmp(option, "score_info")) {
            scoreInfoPaths_.push_back(optarg);
        } else if (!strcmp(option, "output_dup_read_name")) {
            params_.outputDupReadName = 1;
            outputDupReadName_ = true;
        } else if (!strcmp(option, "dup_read_name")) {
            nameLists_.push_back(optarg);
        } else if (!strcmp(option, "score_info_reduce") || !strcmp(option, "block_size")) {
            // These two are only checked as numbers here; their values matter only to the
            // collector.
            dedupOptionNumber(name, option, optarg);
            forward(collectorWords_, option, optarg);
        }
    }
}

void Dedup::buildLibraries() {
    const ReadHeader& header = ctx.readCache->header();
    std::map<std::string, int32_t> byName;
    // Library indexes follow first appearance; for example groups with libraries A, B, A give
    // names {A, B} and ofReadGroup {0, 1, 0}.
    auto libraryIndex = [&](const std::string& library) {
        auto found = byName.emplace(library, int32_t(libraryNames_.size()));
        if (found.second) libraryNames_.push_back(library);
        return found.first->second;
    };
    for (const ReadGroupRecord& group : header.readGroups)
        libraries_.ofReadGroup.push_back(libraryIndex(group.library ? group.library : ""));
    // Reads without a known group count under the unnamed library.
    libraries_.fallback = libraryNames_.empty() ? libraryIndex("") : 0;
}

Dedup::~Dedup() = default;

// Only the embedded first pass can ask to skip reads without coordinates.
bool Dedup::ignoreNoCoor() const { return collector_ ? collector_->ignoreNoCoor() : false; }

void Dedup::init() {
    Algo::init();
    // Merge mode needs nothing opened, so it stops after the base init.
    if (ctx.mode == MODE_NON_TRAVERSAL) return;
    if (collector_) collector_->init();
    if (writer_) writer_->init();
    if (!dupNamePath_.empty()) openNameOutput();
    if (function_ == kNameList) {
        std::string joined;
        // The list paths are joined with '|'; for example a.txt and b.txt give "a.txt|b.txt".
        for (const std::string& path : nameLists_) joined += (joined.empty() ? "" : "|") + path;
        const std::string failure = name + ": Cannot open files " + joined;
        // An unknown filter is reported by the registry.
        std::unique_ptr<ReadFilter> filter;
        try {
            filter = createReadFilter("ReadNameFilter,read_name_file=" + joined + ",exclude=true");
        } catch (const std::exception& e) {
            throw InvalidArgument(failure + ": " + e.what());
        }
        if (!filter || !filter->init(&ctx.readCache->header(), ctx.reference, ctx.pool))
            throw InvalidArgument(failure);
        filters_.push_back(std::move(filter));
    }
}

void Dedup::openNameOutput() {
    nameOutput_ = std::make_unique<StagedOutput>();
    nameOutput_->stage(dupNamePath_);
    // A path ending in .db selects a name database; any other path gets a text file. Either one is
    // written at the staged path and published in closeNameOutput.
    if (endsWithDb(dupNamePath_)) {
        // The staged file is an empty placeholder; the database is built in its place.
        unlink(nameOutput_->path().c_str());
        nameDatabase_ =
            std::make_unique<StringMdbSet>(nameOutput_->path(), "w", kNameDatabaseMapSize);
        return;
    }
    nameText_ = IOHandle::open(nameOutput_->path(), "w");
    if (!nameText_) {
        // errno is saved at once, before later calls can change it.
        const int err = errno;
        throw RuntimeError("Dedup: cannot open file " + dupNamePath_ + ", " +
                           IOHandle::openErrorText(nameOutput_->path(), err));
    }
}

Algo::Engine* Dedup::newEngine(AlgoContext& walkerCtx) { return new Engine(walkerCtx, *this); }

void Dedup::releaseEngine(Algo::Engine* engine) {
    // The engine is deleted when owned goes out of scope; its first-pass engine is taken out first
    // and handed to the collector to release.
    std::unique_ptr<Engine> owned(static_cast<Engine*>(engine));
    if (collector_) collector_->releaseEngine(owned->takeCollectorEngine());
}

void Dedup::accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) {
    auto* part = static_cast<Result*>(result.get());
    // Per-library counters and histograms are added only up to the shorter of the two lengths.
    for (size_t i = 0; i < totals_.size() && i < part->counters.size(); ++i) {
        totals_[i] += part->counters[i];
        if (i < histograms_.size() && i < part->histograms.size())
            histograms_[i] += part->histograms[i];
    }
    if (writer_ && part->writerResult) writer_->accumulate(shard, std::move(part->writerResult));
    if (collector_ && part->collectorResult)
        collector_->accumulate(shard, std::move(part->collectorResult));
    if (!part->namePath.empty()) {
        appendShardNames(part->namePath);
        // The shard's names file is deleted and its path cleared, so the Result destructor does
        // not try to remove it again.
        unlink(part->namePath.c_str());
        part->namePath.clear();
    }
}

void Dedup::appendShardNames(const std::string& path) {
    if (nameDatabase_) {
        // In database mode the shard file is loaded into the database; in text mode its bytes are
        // copied in 16 KiB blocks, and a short write stops the copy.
        if (!nameDatabase_->load(path))
            throw RuntimeError(formatMessage("Failed to open file %s: %s\n", path.c_str(),
                                             strerror(errno)));
        return;
    }
    FILE* in = fopen(path.c_str(), "r");
    if (!in) throw RuntimeError(formatMessage("Failed to open file %s: %s\n", path.c_str(), strerror(errno)));
    char buffer[16384];
    bool failed = false;
    for (size_t n; !failed && (n = fread(buffer, 1, sizeof buffer, in)) > 0;)
        failed = nameText_->write(buffer, n) != int64_t(n);
    failed = failed || ferror(in);
    fclose(in);
    if (failed)
        throw RuntimeError(formatMessage("Failed to write to file %s, %s\n", dupNamePath_.c_str(),
                                         nameText_->errorText()));
}

void Dedup::closeNameOutput() {
    if (nameText_) {
        // The handle is moved out first, so it is gone even if flush or close throws.
        std::unique_ptr<IOHandle> text = std::move(nameText_);
        if (text->flush() != 0 || text->close() != 0)
            throw RuntimeError("Dedup: Failed to write to file " + dupNamePath_ + ", " +
                               text->errorText());
    }
    nameDatabase_.reset();
    if (nameOutput_) nameOutput_->publish();
}

void Dedup::finish() {
    // The embedded algos finish first, before the report and the name output are closed.
    if (collector_) {
        collector_->finish();
        collector_.reset();
    }
    if (writer_) {
        writer_->finish();
        writer_.reset();
    }
    // Name-list marking ends with the names output only, with no duplicate report.
    if (function_ == kNameList && ctx.mode != MODE_NON_TRAVERSAL) {
        closeNameOutput();
        return;
    }
    // The report always goes to stderr; a metrics file is written only when a path was given.
    const std::string report = formatDedupReport(totals_, libraryNames_,
                                                 keepsHistograms_ ? &histograms_ : nullptr,
                                                 opticalHistogram_);
    fputs(report.c_str(), stderr);
    if (!metricsPath_.empty())
        writeDedupMetrics(totals_, libraryNames_, metricsPath_, ctx.mode, commandLine_);
    scoreInfo_.clear();
    closeNameOutput();
}

Dedup::Result::~Result() {
    // Removes a shard names file that accumulate never took over.
    if (!namePath.empty()) unlink(namePath.c_str());
}
