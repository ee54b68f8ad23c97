// The algo behind the read-metric reports: one metric per builder accumulates the whole run;
// each walker's engine feeds a fresh set of metrics every read of a shard exactly once (in
// the window that holds its start), and the merge thread adds the shard's metrics into the
// algo's. finish writes every metric's sections into one tab-separated file headed by the
// command line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "algo/metrics/ReadMetrics.h"
#include "readdata/io/StagedOutput.h"

class OptionTable;
class Read;

// The first line of a metric report: "#HalvorixCommandLine: ", the run's command line,
// " --algo" and the group's words as given; quoteEmptyWords writes an empty word as ''.
std::string metricsHeaderLine(const std::string& commandLine, int argc, char** argv,
                              bool quoteEmptyWords);
// Prints a usage format whose "%s" all take the algo's name, then its options.
void printMetricsUsage(FILE* out, const char* usage, const std::string& name,
                       const OptionTable& table);

// The value of a metric algo's true/false option: "true" or "false", else InvalidArgument
// "<name>: set true or false for argument <option>".
bool metricsFlagValue(const std::string& name, const char* option, const char* text);

// Checks that the words from firstWord are one output file and that the run has a reference
// and reads; throws InvalidArgument naming the problem.
void checkMetricsRun(const AlgoContext& ctx, const std::string& name, int argc, int firstWord);

// Checks the run as checkMetricsRun does, then opens the report under a temporary name with its header line. Throws
// InvalidArgument naming the problem; path is the output's final name.
FILE* openMetricsReport(const AlgoContext& ctx, const std::string& name, int argc, char** argv,
                        int firstWord, const std::string& header, std::string& path,
                        StagedOutput& staged);

// Closes a finished report and publishes it; a write or close error discards it and throws
// "<name>: Failed to close file <path>: <reason>".
void closeMetricsReport(FILE*& out, StagedOutput& staged, const std::string& name,
                        const std::string& path);

class ReadMetricsAlgo : public Algo {
public:
    class Engine;
    class Result;
    using Builders = std::vector<std::unique_ptr<ReadMetricsFactory>>;
    using Metrics = std::vector<std::unique_ptr<ReadMetrics>>;

    ~ReadMetricsAlgo() override;

    // Writes every metric's sections, closes the report and hands it over for publishing.
    void finish() override;
    void accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;
    // Reads without coordinates are counted too.
    bool ignoreNoCoor() const override { return false; }
    // Adds a shard's metrics into the algo's, builder by builder.
    virtual void mergeResult(Result& result);

    const std::string& outputPath() const { return outputPath_; }
    const std::string& headerLine() const { return headerLine_; }
    const Builders& builders() const { return builders_; }
    const Metrics& metrics() const { return metrics_; }
    // Reads with any of these flag bits are never handed to the metrics.
    static constexpr uint32_t kFetchFlagMask = 0x20000;

protected:
    ReadMetricsAlgo(AlgoContext& ctx, const char* name);

    // In help mode prints the usage (a format whose "%s" both take the algo's name) and the
    // options, and returns true.
    bool printHelpInHelpMode(const char* usage, const OptionTable& table);
    // The report's header line from the group's words as given (before option parsing
    // reorders them); quoteEmptyWords writes an empty word as ''.
    void recordCommandLine(int argc, char** argv, bool quoteEmptyWords);
    // The checks after the options: exactly one word left (the output), a reference and read
    // input; then opens the report and writes its header line. firstWord is the first word
    // after the options.
    void openOutput(int argc, char** argv, int firstWord);
    // Appends a builder and the algo's metric from it.
    void addBuilder(std::unique_ptr<ReadMetricsFactory> builder);
    // Parses the options of a table whose rows each take "true" or "false" into the flag of
    // the same name; another word is "<name>: unknown option", another value
    // "<name>: set true or false for argument <option>" (InvalidArgument). Returns optind.
    int parseFlagOptions(OptionTable& table, int argc, char** argv,
                         std::initializer_list<std::pair<const char*, bool*>> flags);

private:
    void writeSections();

    std::string outputPath_;
    std::string headerLine_;
    StagedOutput staged_;
    FILE* out_ = nullptr;
    Metrics metrics_;
    Builders builders_;
};

class ReadMetricsAlgo::Result : public Algo::Result {
public:
    explicit Result(Metrics metrics) : metrics(std::move(metrics)) {}
    Metrics metrics;
};

class ReadMetricsAlgo::Engine : public Algo::Engine {
public:
    Engine(AlgoContext& walkerCtx, ReadMetricsAlgo& algo);
    ~Engine() override;

    // A fresh metric per builder for the shard.
    void begin() override;
    // Counts the reads that start in the window, or before it on a region's first window
    // unless an earlier region counted them (Algo::Engine::lowerBound).
    void exec(uint32_t start, uint32_t end) override;
    // Counts a batch of reads without coordinates: no reference, no mate.
    void exec_no_coor() override;
    // Hands the shard's metrics over.
    std::unique_ptr<Algo::Result> end() override;

    // Hands every read to every metric with its mate and the reference over
    // [refStart, refEnd).
    virtual void processReads(const std::vector<Read*>& reads, uint32_t refStart, uint32_t end,
                              uint32_t refEnd);

protected:
    ReadMetricsAlgo& metricsAlgo;
    Metrics metrics_;
    // Each overlapping pair of the current window, both ways.
    std::map<const Read*, const Read*> mateMap_;

private:
    std::vector<Read*> fetched_;
    std::vector<Read*> unpaired_;
    std::vector<Read*> pairs_;
    std::vector<Read*> kept_;
    std::string reference_;
};
