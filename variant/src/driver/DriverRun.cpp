/*
 * Carries one run from settled options to its exit status. run opens the reference and inputs,
 * builds one algo per --algo group, makes the job directory, prints the start-up text, starts the
 * pool workers, sets up read filters and algos, walks the shards unless the mode is non-traversal,
 * and then calls shutdown. Each start-up step returns kGoOn or an exit status, and run stops at
 * the first status. ctx_ is filled step by step with pointers to objects this class owns. The read
 * cache and reference pointers in it are cleared before those objects are freed.
 */
#include "driver/DriverRun.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sstream>

#include "algo/AlgoRegistry.h"
#include "base/Exception.h"
#include "base/SystemInfo.h"
#include "base/TemporaryFiles.h"
#include "base/ThreadCoop.h"
#include "base/Timers.h"
#include "driver/Driver.h"
#include "driver/DriverOptionParser.h"
#include "driver/Sharder.h"
#include "driver/Traversal.h"
#include "driver/Walker.h"
#include "driver/WorkList.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/filter/ReadGroupModifier.h"
#include "readdata/io/StagedOutput.h"
#include "readdata/reads/ReadCache.h"

namespace {

// How long an idle pool worker waits for a task before it looks at the run flag again.
constexpr int kWorkerWaitMs = 1000;

// The --interval list as the work list takes it: the spans of each contig by name.
IntervalMap intervalSpans(const IntervalList& list) {
    // Contig c of the list pairs with intervals()[c]. A contig with no intervals still gets an
    // empty entry, because operator[] creates it.
    IntervalMap spans;
    for (size_t c = 0; c < list.contigs().size(); ++c) {
        std::vector<IntervalSpan>& out = spans[list.contigs()[c].name];
        for (const IntervalEntry& e : list.intervals()[c]) out.push_back({e.start, e.end});
    }
    return spans;
}

// Marks a file the run reads, and the index files beside it that a reader may open, as files
// no output may overwrite.
void protectWithIndexes(const std::string& path, std::initializer_list<const char*> suffixes) {
    protectInputFile(path);
    // An index may sit beside the full name (ref.fa.fai) or replace the last extension (ref.fai),
    // so both names are protected. With no dot the stem is the whole path, and the two names
    // coincide.
    const size_t dot = path.rfind('.');
    const std::string stem = dot == std::string::npos ? path : path.substr(0, dot);
    for (const char* suffix : suffixes) {
        protectInputFile(path + suffix);
        protectInputFile(stem + suffix);
    }
}

}  // namespace

// Both are held by reference and must outlive the run. The run also writes to opts_:
// readCountsKnown, skipNoCoor and readFilters.
DriverRun::DriverRun(const DriverCommandLine& cl, DriverOptions& opts) : cl_(cl), opts_(opts) {}

// Reached after every early return of run, when workers may still loop. stopWorkers returns at
// once when no pool was made or the workers are already stopped.
DriverRun::~DriverRun() { stopWorkers(); }

int DriverRun::run() {
    // The usage line names the program by the first driver word.
    if (cl_.algoGroups.empty()) {
        fprintf(stderr, "Please specify at least one algo.\n");
        printUsage(cl_.driverWords[0]);
        return 1;
    }
    fprintf(stderr, "cmdline: %s\n", cl_.fullText.c_str());

    // text_ is printed only after every start-up step has succeeded, so a failed start-up prints
    // just its own error.
    text_ = std::string("sw version: ") + kVersionString + "\n";
    text_ += getSystemInfo();
    text_ += "threads: " + std::to_string(opts_.threadCount) + " max " +
             std::to_string(hardwareThreads()) + "\n";
    if (const char* tag = getenv("HALVORIX_JOB_TAG"))
        text_ += std::string("job tag: ") + tag + "\n";

    // Outputs move into place only when the whole run succeeded.
    deferOutputPublishing(true);
    // The pool is made before createAlgos, because each algo receives ctx_, which carries the pool
    // pointer. The pool is given the timer named "idle".
    pool_ = std::make_unique<thread_coop>(getTimer("idle"));
    ctx_.mode = opts_.mode;
    ctx_.pool = pool_.get();
    ctx_.commandLine = opts_.commandLine;
    ctx_.intervals = opts_.intervals.get();

    // Algos are created with the reference, read cache and intervals already in ctx_. The job
    // directory is made last, so a failure in the earlier steps leaves no directory behind.
    int status = openReferenceAndInputs();
    if (status == kGoOn) status = createAlgos();
    if (status == kGoOn) status = createJobTempDir();
    if (status != kGoOn) return status;

    fputs(text_.c_str(), stderr);
    text_.clear();

    // Workers start before the read filters, which get the pool in their init.
    startWorkers();
    if ((status = initReadFilters()) != kGoOn) return status;
    initAlgos();
    // When every algo ignores reads without coordinates, skipNoCoor lets the walk pass them by.
    // algos_ cannot be empty here: run returned early without groups, and createAlgos fails on any
    // group that yields no algo.
    if (opts_.mode != MODE_NON_TRAVERSAL) {
        if (std::all_of(algos_.begin(), algos_.end(),
                        [](const std::unique_ptr<Algo>& a) { return a->ignoreNoCoor(); }))
            opts_.skipNoCoor = true;
        if ((status = runTraversal()) != kGoOn) return status;
    }
    // Also reached in non-traversal mode, where no shards are walked.
    return shutdown();
}

// An Exception from opening or checking becomes a printed message and exit status 1.
int DriverRun::openReferenceAndInputs() {
    try {
        if (!opts_.reference.empty()) {
            protectWithIndexes(opts_.reference, {".fai", ".gzi", ".dict"});
            reference_ = std::make_unique<FAHandle>(opts_.reference);
            ctx_.reference = reference_.get();
        }
        if (!opts_.inputs.empty() && openInputs() != kGoOn) return 1;
        // Contigs are only needed for a walk.
        if (opts_.mode != MODE_NON_TRAVERSAL && setUpContigs() != kGoOn) return 1;
    } catch (const Exception& e) {
        printExceptionMessage(e.what());
        return 1;
    }
    return kGoOn;
}

// Inputs open in -i order and use the reference for decoding. Each input's size is appended to the
// statistics. A single input without an indexed read count makes readCountsKnown false, and
// setUpContigs then records no reads line.
int DriverRun::openInputs() {
    std::vector<BAMHandle*> handles;
    for (const std::string& path : opts_.inputs) {
        protectWithIndexes(path, {".bai", ".csi", ".crai"});
        statistics_["input file size"].push_back(std::to_string(IOHandle::fileSize(path)));
        inputs_.push_back(BAMHandle::open(path, reference_.get(), true));
        BAMHandle& input = *inputs_.back();
        if (!opts_.cramReadOptions.empty() && !input.setOptions(opts_.cramReadOptions)) return 1;
        if (!input.hasIndexedReadCount()) opts_.readCountsKnown = false;
        handles.push_back(&input);
    }
    // Each --replace_rg applies to the first input named after it.
    std::vector<std::unique_ptr<ReadHeaderModifier>> modifiers;
    for (const ReplaceRgOption& o : opts_.replaceRg)
        modifiers.push_back(
            std::make_unique<ReadGroupModifier>(o.text.c_str(), int32_t(o.inputsBefore)));
    // The cache is given raw pointers to the handles in inputs_, so it has to go before they are
    // closed.
    readCache_ = std::make_unique<ReadCache>(handles, std::move(modifiers));
    ctx_.readCache = readCache_.get();
    return kGoOn;
}

// The cache points into the handles, so it is reset first, and ctx_ stops pointing at it before
// the reset.
void DriverRun::closeInputs() {
    ctx_.readCache = nullptr;
    readCache_.reset();
    for (std::unique_ptr<BAMHandle>& input : inputs_) input->close();
    inputs_.clear();
}

// With a reference, its contigs define the walk, and the read headers must follow its order.
// Otherwise the read headers define them. Each contig becomes a region from 0 to its length. With
// neither source, only the NO_COOR entry is added.
int DriverRun::setUpContigs() {
    if (reference_) {
        std::vector<Contig> contigs;
        std::map<std::string, int> indexOf;
        reference_->getContigs(contigs, indexOf);
        if (readCache_ && checkContigOrder(readCache_->header(), contigs) < 0) return 1;
        for (const Contig& c : contigs) contigs_.push_back({c.name, 0, c.length});
        // A contig the reference lacks, or one of another length, is fatal here.
        if (opts_.intervals && opts_.intervals->checkContigs(contigs) < 1)
            throw InvalidArgument(
                formatMessage("The contigs in the interval list don't match the reference: %s\n",
                              opts_.intervals->contigMismatch(contigs).c_str()));
    } else if (readCache_) {
        const std::vector<Contig>& contigs = readCache_->header().contigs;
        for (const Contig& c : contigs) contigs_.push_back({c.name, 0, c.length});
        // Contigs of the list that the headers lack are reported when the walk reaches them.
        if (opts_.intervals && opts_.intervals->checkContigs(contigs) < 0)
            throw InvalidArgument(
                formatMessage("The contigs in the interval list don't match the bam headers: %s\n",
                              opts_.intervals->contigMismatch(contigs).c_str()));
    }
    // The zero-length NO_COOR entry always ends the list and stands for the reads without
    // coordinates.
    contigs_.push_back({kNoCoorContig, 0, 0});
    // With no inputs the count is 0.
    if (opts_.readCountsKnown) {
        const int64_t reads = readCache_ ? readCache_->countIndexedReads() : 0;
        statistics_["reads"].push_back(std::to_string(reads));
    }
    return kGoOn;
}

// Each group becomes one algo, and its name goes into the start-up text. A group is empty when
// --algo is the last word or is followed directly by another --algo.
int DriverRun::createAlgos() {
    text_ += "algo:";
    try {
        for (const std::vector<char*>& group : cl_.algoGroups) {
            if (group.empty()) {
                fprintf(stderr, "Missing algo name\n");
                return 1;
            }
            text_ += std::string(" ") + group[0];
            std::vector<char*> words = group;
            // Like argv, the words end with a null, which argc (group.size()) does not count.
            words.push_back(nullptr);
            // optind is getopt's global index. Resetting it to 1 makes each parse start after the
            // algo name rather than where the previous parse stopped.
            optind = 1;
            std::unique_ptr<Algo> algo = createAlgo(ctx_, int(group.size()), words.data());
            if (!algo) return 1;
            algos_.push_back(std::move(algo));
        }
    } catch (const Exception& e) {
        printExceptionMessage(e.what());
        return 1;
    }
    text_ += "\n";
    return kGoOn;
}

// The job's directory is always a fresh one of our own (mkdtemp, mode 0700) under the chosen
// base, never a directory that already exists and that another user might own.
int DriverRun::createJobTempDir() {
    // With no base, ctx_.tempDir stays empty, and shutdown uses that to skip the removal.
    if (opts_.tempDir.empty()) return kGoOn;
    // Example: base /tmp and pid 4242 give /tmp/job4242_XXXXXX. mkdtemp replaces the X's in path
    // in place, and pattern keeps the text for the message.
    std::string pattern = opts_.tempDir + "/job" + std::to_string(getpid()) + "_XXXXXX";
    std::string path = pattern;
    if (!mkdtemp(path.data())) {
        // errno is saved before fprintf can change it.
        int err = errno;
        fprintf(stderr, "Failed to create temporary directory %s: %s\n", pattern.c_str(),
                strerror(err));
        return 1;
    }
    ctx_.tempDir = path;
    // shutdown removes the directory if it is empty and then forgets the path.
    registerTemporaryPath(path, true);
    return kGoOn;
}

// running_ is set before the workers are added, so none sees false and quits at once. Each worker
// runs pool tasks and looks at running_ again at least every kWorkerWaitMs.
void DriverRun::startWorkers() {
    running_ = true;
    for (int i = 0; i < opts_.threadCount; ++i) {
        pool_->addWorker([this](int) {
            while (running_) pool_->help(kWorkerWaitMs);
        });
    }
}

void DriverRun::stopWorkers() {
    // exchange lets only the first caller (shutdown or the destructor) stop and join. Later calls
    // see false and return.
    if (!pool_ || !running_.exchange(false)) return;
    pool_->interruptWaits();
    pool_->join();
}

int DriverRun::initReadFilters() {
    // Without a read cache the filters have no reads to see.
    if (!readCache_ || opts_.readFilters.empty()) return kGoOn;
    // Every filter is tried, so that each prints its own complaint.
    bool ok = true;
    for (const std::unique_ptr<ReadFilter>& filter : opts_.readFilters)
        ok = filter->init(&readCache_->header(), reference_.get(), pool_.get()) && ok;
    if (!ok) {
        fprintf(stderr, "Failed to initialize some read filters\n");
        return 1;
    }
    // On success the filters move into the cache, and clear leaves opts_ with a definite empty
    // list.
    readCache_->setReadTransforms(std::move(opts_.readFilters));
    opts_.readFilters.clear();
    return kGoOn;
}

// An algo whose init throws ends the process at once with status 255 instead of returning a
// status.
void DriverRun::initAlgos() {
    try {
        for (const std::unique_ptr<Algo>& algo : algos_) algo->init();
    } catch (const Exception& e) {
        printExceptionMessage(e.what());
        exitAtOnce(255);
    }
}

// In sharded mode the --shard intervals choose the entries, and a mismatch gives status 1.
// Otherwise traversalEntries builds the entries from the regions.
int DriverRun::runTraversal() {
    // With an --interval list its padded and merged intervals are the regions; without one,
    // every contig is one region.
    IntervalMap listed;
    if (opts_.intervals) listed = intervalSpans(*opts_.intervals);
    std::vector<GenomeRegion> regions = buildRegions(contigs_, opts_.intervals ? &listed : nullptr);
    std::vector<Shard> entries;
    if (opts_.mode == MODE_SHARDED) {
        if (!shardedEntries(contigs_, regions, opts_.shardIntervals, entries)) return 1;
    } else {
        entries = traversalEntries(regions);
    }
    // text_ was cleared after the start-up print, so this line opens the report that shutdown
    // prints.
    text_ += workListLine(regions.size(), entries);

    // The Sharder and setup live on this frame, and traverse returns before they go.
    Sharder sharder(std::move(entries), opts_);
    WalkSetup setup;
    setup.sharder = &sharder;
    setup.contigs = &contigs_;
    setup.indexContigs();
    setup.options = &opts_;
    for (const std::unique_ptr<Algo>& algo : algos_) setup.algos.push_back(algo.get());
    setup.driverContext = &ctx_;
    traverse(setup);
    return kGoOn;
}

// If algo finish or publishing throws, the process ends with 255. Otherwise the workers are
// stopped and joined before any algo is freed. Each algo adds its statistics before it is
// released.
int DriverRun::shutdown() {
    try {
        for (const std::unique_ptr<Algo>& algo : algos_) algo->finish();
        publishDeferredOutputs();
    } catch (const Exception& e) {
        printExceptionMessage(e.what());
        exitAtOnce(255);
    }
    stopWorkers();
    for (std::unique_ptr<Algo>& algo : algos_) {
        algo->statistics(statistics_);
        algo.reset();
    }
    algos_.clear();
    closeInputs();
    ctx_.reference = nullptr;
    reference_.reset();
    if (!ctx_.tempDir.empty()) {
        rmdir(ctx_.tempDir.c_str());  // only when left empty
        forgetTemporaryPath(ctx_.tempDir);
    }

    std::string stats;
    // Each name becomes one line with its values after it, for example "input file size: 1200
    // 3400".
    for (const auto& [name, values] : statistics_) {
        stats += name + ":";
        for (const std::string& v : values) stats += " " + v;
        stats += "\n";
    }
    fputs(stats.c_str(), stderr);

    std::ostringstream timers;
    printTimers(timers);
    // The timers follow the work-list line that runTraversal added to text_.
    text_ += timers.str();
    fputs(text_.c_str(), stderr);
    // Once shutdown gets this far, the status is always 0.
    return 0;
}
