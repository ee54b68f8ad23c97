// The algo that writes the run's reads, after the driver's read filters and its own output
// filters, to one coordinate-sorted BAM file with its index. Each walker engine writes its
// shards to part files; the merge thread appends the parts to the output in shard order.
// Registered as "ReadWriter", and the base of the algos that rewrite reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "readdata/bam/BamHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/ParallelReadWriter.h"
#include "readdata/bam/ReadWriter.h"
#include "readdata/reads/ReadFilter.h"

class Read;
struct OutputHeaderModel;

// The program record's stand-in for the output name in sharded runs, so that the parts of
// one sharded job carry the same record.
inline constexpr const char* kShardedOutputName = "HALVORIX_SHARDED_BAM_OUTPUT";

// The driver's command line D with every "--shard" and its argument removed, then " --algo",
// the words but the last, and the last word (or kShardedOutputName when D held "--shard").
std::string makeReadWriterCommandLine(const std::string& driverWords, int argc,
                                      const char* const* argv);

class ReadWriterAlgo : public Algo {
public:
    class Engine;
    class Result;

    // The algo "ReadWriter": argv[0] is the name, then options, then the output path.
    ReadWriterAlgo(AlgoContext& ctx, int argc, char** argv);
    ~ReadWriterAlgo() override;

    // Checks, output filters, output header with the program record, parallel writer opened.
    void init() override;
    // Closes the output and writes its index.
    void finish() override;
    // Appends the shard's part to the output; parts arrive in shard order.
    void accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;
    bool ignoreNoCoor() const override { return false; }
    // "output file size": the output's size in bytes, -1 when it cannot be opened.
    void statistics(RunStatistics& stats) override;

    virtual void setCommandLine(int argc, const char* const* argv);
    // Adds "halvorix-<name>" with the command line at the end of every program chain.
    virtual void addProgramLine(OutputHeaderModel& model);
    // The read when every output filter passes it, else null.
    virtual Read* filterOutput(Read* read);

    const std::string& commandLine() const { return commandLine_; }
    const std::string& outputPath() const { return outputPath_; }
    const std::string& outputFormat() const { return outputFormat_; }
    const WriterOptions& writerOptions() const { return writerOptions_; }
    uint32_t readFlagMask() const { return readFlagMask_; }
    const BamHeader* outputHeader() const { return outputHeader_; }

protected:
    // For derived algos: traversal mode, every field empty; they read their own options and
    // call setCommandLine.
    ReadWriterAlgo(AlgoContext& ctx, const char* name);

    // Creates the named filter of builder filterClass from the option value and appends it to
    // the output filters; InvalidArgument "<name>: invalid <option> <value>" on failure.
    void addOutputFilter(const char* filterClass, const char* option, const char* value);

    std::string commandLine_;
    std::string outputPath_;
    std::string outputFormat_;
    WriterOptions writerOptions_;
    std::unique_ptr<ParallelReadWriter> parallelWriter_;
    uint32_t readFlagMask_ = 0;  // flag bits of the reads the engines leave out
    std::vector<std::unique_ptr<ReadFilter>> outputFilters_;
    BamHeader* outputHeader_ = nullptr;

private:
    // Refuses, before the run starts, a compression level outside 0-9, an output that is one
    // of the run's input files (also its index) or whose format cannot be written
    // (InvalidArgument).
    void refuseUnwritableOutput() const;
    // The read stream's side of init: binds the output filters to the merged header and
    // builds the output header record.
    void initOutputFilters();
    BamHeader* buildOutputHeader();
    void releaseOutputHeader();
};

class ReadWriterAlgo::Result : public Algo::Result {
public:
    explicit Result(std::unique_ptr<ReadWriterPart> part) : part(std::move(part)) {}
    std::unique_ptr<ReadWriterPart> part;
};

class ReadWriterAlgo::Engine : public Algo::Engine {
public:
    Engine(AlgoContext& walkerCtx, ReadWriterAlgo& algo, std::unique_ptr<ReadWriter> writer);
    ~Engine() override;

    // Opens the shard's part file.
    void begin() override;
    // Writes the reads that start in [start, end), and on a region's first window also those
    // that start before the region but overlap it (unless an earlier region wrote them).
    void exec(uint32_t start, uint32_t end) override;
    // Writes the batch of unplaced reads.
    void exec_no_coor() override;
    // Finishes the part file and hands it over for merging.
    std::unique_ptr<Algo::Result> end() override;

    // Writes one record to the part: 0, or negative with the writer's error text.
    virtual int write(const BamRecord* record);

protected:
    // Writes a read that passed the output filters; throws on a write failure.
    void writeFiltered(const Read* read);

    ReadWriterAlgo& rwAlgo;
    std::unique_ptr<ReadWriter> writer;

private:
    // The read stream's side: reads overlapping [start, end), and the unplaced reads of the
    // current batch, without those that the algo's flag mask leaves out.
    void fetchReads(uint32_t start, uint32_t end, std::vector<Read*>& reads);
    void collectUnplaced(std::vector<Read*>& reads);

    std::vector<Read*> reads_;  // reused across windows
    BamRecord scratch_{};
};
