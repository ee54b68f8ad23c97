// Coverage by reference GC: every 100-base reference window gets a GC percentage; each read
// is assigned one window (the one starting a base after a forward read's start, or ending at
// a reverse read's end) and counted under that window's GC, once per category (all reads,
// and on request per sample, library and read group, optionally also without duplicates).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/ReadMetrics.h"
#include "algo/metrics/ReadMetricsAlgo.h"

class Read;
struct ReadGroupRecord;

constexpr int32_t kGcWindowSize = 100;
constexpr int kGcBins = 101;

struct GCBiasCategory {
    std::string level;  // "ALL_READS", "SAMPLE", "LIBRARY" or "READ_GROUP"
    bool unique = false;
    std::string name;
};

// The categories of a run, with, per read group of the header, the categories it counts in.
struct GCBiasCategories {
    std::vector<GCBiasCategory> list;
    std::vector<std::vector<int32_t>> byReadGroup;
    std::vector<int32_t> withoutReadGroup;
};

// Builds the categories from the header's read groups; levels are the accumulation levels.
GCBiasCategories makeGcBiasCategories(const std::vector<ReadGroupRecord>& readGroups,
                                      const std::vector<std::string>& levels,
                                      bool alsoIgnoreDuplicates);

struct GCBiasBin {
    int32_t gc = 0;
    int64_t windows = 0;
    int64_t readStarts = 0;
    int32_t meanBaseQuality = 0;
    double normalizedCoverage = 0;
    double errorBarWidth = 0;
};

struct GCBiasCounts {
    std::array<int64_t, kGcBins> windows{};
    std::array<int64_t, kGcBins> readStarts{};
    std::array<int64_t, kGcBins> bases{};
    std::array<int64_t, kGcBins> errors{};
    int64_t totalClusters = 0;
    int64_t alignedReads = 0;

    std::vector<GCBiasBin> bins;
    double atDropout = 0, gcDropout = 0;
    std::array<double, 5> normalizedByRange{};
    bool computed = false;

    void add(const GCBiasCounts& other);
    // Bins, dropouts and range coverages; a category without assigned reads stays
    // uncomputed.
    void finalize();
};

class GCBiasMetric : public ReadMetrics {
public:
    explicit GCBiasMetric(const GCBiasCategories& categories)
        : categories_(categories), counts_(categories.list.size()) {}

    void handleRead(const BAMRead&, const std::string&, int32_t) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    void finalize() override;
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override;
    int64_t getCount() const override { return 0; }
    std::string getSummaryTitle() const;
    void getSummaryTextOutputs(std::vector<std::string>& lines) const;

    // Adds one window of GC percentage gc in every category.
    void addWindow(int gc) {
        for (GCBiasCounts& c : counts_) ++c.windows[size_t(gc)];
    }
    std::vector<GCBiasCounts>& counts() { return counts_; }
    const std::vector<GCBiasCounts>& counts() const { return counts_; }

private:
    const GCBiasCategories& categories_;
    std::vector<GCBiasCounts> counts_;
};

// The GC percentage of the count windows of kGcWindowSize bases starting at bases,
// bases + 1, ... (bases must hold count + kGcWindowSize - 1 of them), slid one base at a
// time; -1 marks a window with more than 4 N bases.
void computeWindowGcs(const char* bases, int32_t count, int32_t* out);

// The aligned-base mismatches (ignoring case) plus inserted and deleted bases of a read,
// over the part of its alignment inside reference [refStart, refStart + reference size).
int32_t countMismatchesWithInsDel(const Read& read, const std::string& reference,
                                  int32_t refStart);
