// Alignment summary of a set of reads: read, PF and aligned counts, high-quality (mapping
// quality 20 or more) bases, mismatch, error and indel rates, strand balance, chimeras,
// adapter reads and bad cycles. One row of the alignment summary report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/metrics/ReadMetrics.h"

class AlignmentSummaryMetricBuilder : public ReadMetricsFactory {
public:
    // The 16-mers (and their reverse complements) of the adapters, skipping those with more
    // than one N.
    explicit AlignmentSummaryMetricBuilder(const std::vector<std::string>& adapters);
    std::unique_ptr<ReadMetrics> create() const override;

    std::vector<std::string> adapterKmers;
    int32_t maxInsertSize = 100000;
};

class AlignmentSummaryMetric : public ReadMetrics {
public:
    explicit AlignmentSummaryMetric(const AlignmentSummaryMetricBuilder& params)
        : params_(&params) {}

    void handleRead(const BAMRead& read, const std::string& reference,
                    int32_t refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    void finalize() override;
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override;
    int64_t getCount() const override { return out.totalReads; }

    // Counters that only feed the derived values.
    struct Raw {
        int64_t adapterReads = 0;
        int64_t forwardAlignedReads = 0;
        int64_t chimeraCandidates = 0;
        int64_t chimeraReads = 0;
        int64_t readBases = 0;
        int64_t indelEvents = 0;
        int64_t mismatchBases = 0;
    };
    // The report's columns.
    struct Output {
        int64_t totalReads = 0;
        int64_t pfReads = 0;
        double pctPfReads = 0;
        int64_t pfNoiseReads = 0;
        int64_t pfReadsAligned = 0;
        double pctPfReadsAligned = 0;
        int64_t pfAlignedBases = 0;
        int64_t pfHqAlignedReads = 0;
        int64_t pfHqAlignedBases = 0;
        int64_t pfHqAlignedQ20Bases = 0;
        double pfHqMedianMismatches = 0;
        double pfMismatchRate = 0;
        double pfHqErrorRate = 0;
        double pfIndelRate = 0;
        double meanReadLength = 0;
        int64_t readsAlignedInPairs = 0;
        double pctReadsAlignedInPairs = 0;
        int64_t badCycles = 0;
        double strandBalance = 0;
        double pctChimeras = 0;
        double pctAdapter = 0;
    };
    const Raw& raw() const { return raw_; }
    Output out;

private:
    bool startsWithAdapter(const char* bases) const;
    void countChimera(const BAMRead& read);
    void addBadCycle(int32_t cycle);

    const AlignmentSummaryMetricBuilder* params_;
    Raw raw_;
    std::vector<int64_t> badCycleCounts_;       // by cycle
    std::vector<int64_t> hqMismatchHistogram_;  // reads by their number of HQ mismatches
};
