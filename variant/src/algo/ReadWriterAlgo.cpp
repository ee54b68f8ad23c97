/*
 * Implements the ReadWriter algo: its program-record command line, its output filters, the merged
 * output writer, and the per-walker engines that write part files. init builds the output header
 * and opens the parallel writer with it, and each engine opens its part with the same header in
 * begin. Engines fetch reads per window, drop those an output filter rejects, convert each read
 * into a reused scratch record and write it. end hands the part back, accumulate merges it into
 * the output, and finish closes the output; a part that arrives after finish is an error.
 */
#include "algo/ReadWriterAlgo.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/io/IOHandle.h"
#include "readdata/reads/Read.h"

std::string makeReadWriterCommandLine(const std::string& driverWords, int argc,
                                      const char* const* argv) {
    static const std::string kShard = "--shard";
    const bool sharded = driverWords.find(kShard) != std::string::npos;
    std::string text;
    if (sharded) {
        // The parts of one sharded job must carry the same program record.
        size_t from = 0;
        // Each pass copies the text before one "--shard", then skips the word, the one argument
        // after it and the spaces around them. Example: "driver -i in.bam --shard 3 -t 4" becomes
        // "driver -i in.bam -t 4".
        for (size_t at; (at = driverWords.find(kShard, from)) != std::string::npos;) {
            text.append(driverWords, from, at - from);
            size_t i = at + kShard.size();
            while (i < driverWords.size() && driverWords[i] == ' ') ++i;
            while (i < driverWords.size() && driverWords[i] != ' ') ++i;
            while (i < driverWords.size() && driverWords[i] == ' ') ++i;
            from = i;
        }
        text.append(driverWords, from, std::string::npos);
    } else {
        text = driverWords;
    }
    text += " --algo";
    // argv[0] is the algo name, so the words {"ReadWriter", "--bam_compression", "1", "out.bam"}
    // append " --algo ReadWriter --bam_compression 1" and then " out.bam". With argc 0 the text
    // ends in " --algo ".
    for (int i = 0; i + 1 < argc; ++i) text += std::string(" ") + argv[i];
    text += " ";
    text += sharded ? kShardedOutputName : (argc > 0 ? argv[argc - 1] : "");
    return text;
}

ReadWriterAlgo::ReadWriterAlgo(AlgoContext& ctx, const char* name) : Algo(ctx, name) {}

ReadWriterAlgo::~ReadWriterAlgo() { releaseOutputHeader(); }

void ReadWriterAlgo::releaseOutputHeader() {
    bam_header_destroy(outputHeader_);
    outputHeader_ = nullptr;
}

void ReadWriterAlgo::setCommandLine(int argc, const char* const* argv) {
    commandLine_ = makeReadWriterCommandLine(ctx.commandLine, argc, argv);
}

void ReadWriterAlgo::addOutputFilter(const char* filterClass, const char* option,
                                     const char* value) {
    // An unknown class is reported on standard error and then ends in the same InvalidArgument as
    // a builder that refuses the value.
    ReadFilterBuilder* builder = findReadFilterBuilder(filterClass);
    if (!builder) fprintf(stderr, "Unknown ReadFilter %s\n", filterClass);
    std::unique_ptr<ReadFilter> filter = builder ? builder->create(option, value) : nullptr;
    if (!filter)
        throw InvalidArgument(
            formatMessage("%s: invalid %s %s\n", name.c_str(), option, value ? value : ""));
    outputFilters_.push_back(std::move(filter));
}

Read* ReadWriterAlgo::filterOutput(Read* read) {
    for (const std::unique_ptr<ReadFilter>& filter : outputFilters_)
        if (!filter->apply(read)) return nullptr;
    return read;
}

void ReadWriterAlgo::init() {
    Algo::init();
    if (outputPath_ == "-")
        throw InvalidArgument(
            formatMessage("%s: Don't support using \"-\" as output file name\n", name.c_str()));
    if (!ctx.readCache)
        throw InvalidArgument(formatMessage("%s: missing bam input\n", name.c_str()));
    initOutputFilters();
    releaseOutputHeader();
    outputHeader_ = buildOutputHeader();

    // An explicit format is accepted in any letter case and stored lowercased. Without one, only a
    // path ending exactly in ".cram", such as "out.cram", gives cram; "out.CRAM" or "out.sam"
    // gives bam.
    if (!outputFormat_.empty()) {
        if (strcasecmp(outputFormat_.c_str(), "bam") != 0 &&
            strcasecmp(outputFormat_.c_str(), "cram") != 0)
            throw InvalidArgument(formatMessage("%s: Invalid output_format %s\n", name.c_str(),
                                                outputFormat_.c_str()));
        for (char& c : outputFormat_) c = char(tolower(static_cast<unsigned char>(c)));
    } else {
        const std::string suffix = ".cram";
        const bool cram =
            outputPath_.size() >= suffix.size() &&
            outputPath_.compare(outputPath_.size() - suffix.size(), suffix.size(), suffix) == 0;
        outputFormat_ = cram ? "cram" : "bam";
    }

    // The parallel writer is opened with the header built above, the same header that each
    // engine's part is opened with.
    parallelWriter_ =
        ParallelReadWriter::create(outputPath_, ctx.reference, writerOptions_, outputFormat_);
    parallelWriter_->setTempDirectory(ctx.tempDir);
    parallelWriter_->open(outputHeader_);
}

void ReadWriterAlgo::finish() {
    releaseOutputHeader();
    // Without a writer, as before init or on a second call, there is nothing to close; the header
    // has been released in any case.
    if (!parallelWriter_) return;
    // A writer whose close fails has abandoned its output: no end-of-file block, no index.
    std::unique_ptr<ParallelReadWriter> writer = std::move(parallelWriter_);
    // parallelWriter_ is already null here, so a part that arrives after this call throws in
    // accumulate, even when close throws.
    writer->close();
}

void ReadWriterAlgo::accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) {
    // The cast relies on the result coming from this class's Engine::end. A null part adds
    // nothing.
    auto* part = static_cast<Result*>(result.get());
    if (!part->part) return;
    if (!parallelWriter_)
        throw RuntimeError(formatMessage("%s: shard %d arrived after the output %s was closed\n",
                                         name.c_str(), shard.index, outputPath_.c_str()));
    parallelWriter_->mergePart(std::move(part->part));
}

Algo::Engine* ReadWriterAlgo::newEngine(AlgoContext& walkerCtx) {
    // Each engine gets a writer of its own on the walker's reference, with the algo's path,
    // options and format.
    return new Engine(
        walkerCtx, *this,
        ReadWriter::create(outputPath_, walkerCtx.reference, writerOptions_, outputFormat_));
}

void ReadWriterAlgo::statistics(RunStatistics& stats) {
    stats["output file size"].push_back(std::to_string(IOHandle::fileSize(outputPath_)));
}

ReadWriterAlgo::Engine::Engine(AlgoContext& walkerCtx, ReadWriterAlgo& algo,
                               std::unique_ptr<ReadWriter> writer)
    : Algo::Engine(walkerCtx, algo), rwAlgo(algo), writer(std::move(writer)) {}

// scratch_ is the single record that toBam refills for every read this engine writes; its data
// buffer is freed here.
ReadWriterAlgo::Engine::~Engine() { free(scratch_.data); }

void ReadWriterAlgo::Engine::begin() {
    Algo::Engine::begin();
    // The part file's path is made from the output path, the temp directory and the shard index.
    const std::string part = createPartFile(rwAlgo.outputPath(), ctx.tempDir, ctx.shard.index);
    writer->open(part.c_str(), const_cast<BamHeader*>(rwAlgo.outputHeader()), false, true);
    if (ctx.pool) writer->startAsync(ctx.pool);
}

void ReadWriterAlgo::Engine::writeFiltered(const Read* read) {
    read->toBam(&scratch_);
    if (write(&scratch_) < 0)
        throw RuntimeError(formatMessage("%s: Failed to write to %s: %s\n", rwAlgo.name.c_str(),
                                         rwAlgo.outputPath().c_str(), writer->errorText()));
}

void ReadWriterAlgo::Engine::exec(uint32_t start, uint32_t end) {
    needStart = end;
    const uint32_t low = lowerBound(start);
    reads_.clear();
    fetchReads(start, end, reads_);
    // The output filters run before the start check, so a filter sees every fetched read,
    // including those skipped below.
    for (Read* read : reads_) {
        if (!rwAlgo.filterOutput(read)) continue;
        // An earlier window or region wrote the reads that start before low.
        if (uint32_t(read->pos) < low) continue;
        writeFiltered(read);
    }
    reads_.clear();
}

void ReadWriterAlgo::Engine::exec_no_coor() {
    reads_.clear();
    collectUnplaced(reads_);
    for (Read* read : reads_)
        if (rwAlgo.filterOutput(read)) writeFiltered(read);
    reads_.clear();
}

std::unique_ptr<Algo::Result> ReadWriterAlgo::Engine::end() {
    // done() finishes the part. On failure this throws instead of handing a partial part over for
    // merging.
    if (writer->done() < 0)
        throw RuntimeError(formatMessage("%s: Failed to write to %s: %s\n", rwAlgo.name.c_str(),
                                         rwAlgo.outputPath().c_str(), writer->errorText()));
    auto part = std::make_unique<ReadWriterPart>();
    part->path = writer->currentPath();
    part->data = writer->takeWriterData();
    return std::make_unique<Result>(std::move(part));
}

int ReadWriterAlgo::Engine::write(const BamRecord* record) { return writer->write(record); }
