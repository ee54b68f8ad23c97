// The metric and builder interfaces of the read-metric algos: a ReadMetrics accumulates one
// report over the reads it is handed, merges with another of its class and prints its
// sections; a ReadMetricsFactory makes fresh metrics that share its parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BAMRead;

class ReadMetrics {
public:
    virtual ~ReadMetrics();

    // Counts one read. reference holds the bases of [refStart, refStart + its size) of the
    // read's contig, upper case, NUL where nothing was fetched.
    virtual void handleRead(const BAMRead& read, const std::string& reference,
                            int32_t refStart) = 0;
    // The engine's call for every read; mate is its overlapping mate when the window held
    // both, else null.
    virtual void handleReadWithMate(const BAMRead& read, const BAMRead* mate,
                                    const std::string& reference, int32_t refStart) {
        handleRead(read, reference, refStart);
    }
    // Adds another metric of the same class (std::bad_cast for another class).
    virtual void merge(const ReadMetrics& other) = 0;
    virtual void reset() = 0;
    // Derives rates, means and medians from the counters; called once, after every merge.
    virtual void finalize() {}
    // Number of output sections.
    virtual int getNumTypes() const { return 1; }
    // One tab-separated title line per section.
    virtual void getTitles(std::vector<std::string>& titles) const = 0;
    // One list of data lines per section.
    virtual void getTextOutputs(std::vector<std::vector<std::string>>& lines) const = 0;
    // Number of reads counted.
    virtual int64_t getCount() const = 0;
};

class ReadMetricsFactory {
public:
    virtual ~ReadMetricsFactory();
    // A new, empty metric; called from every walker thread at once, so it only reads the
    // builder. The builder outlives the metrics it makes.
    virtual std::unique_ptr<ReadMetrics> create() const = 0;
};

// Metrics count the bases of a read stored without qualities (every quality byte 0xFF) as
// bases, but in no quality tally.
inline bool hasQualities(const uint8_t* quals, int32_t len) {
    return len > 0 && quals && quals[0] != 0xFF;
}
