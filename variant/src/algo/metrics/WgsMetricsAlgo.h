// Whole-genome coverage: the high-quality depth at every known reference position, every
// aligned base left out of it by reason, and the unfiltered depth and base-quality
// distributions behind the het-SNP sensitivity estimate.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "algo/Algo.h"
#include "readdata/io/StagedOutput.h"

class Read;
class thread_coop;

struct WgsMetricsOptions {
    int32_t minMapQual = 20;
    int32_t minBaseQual = 20;
    int32_t coverageCap = 250;
    bool includeUnpaired = false;
    bool baseQualHistogram = false;
    int32_t sampleSize = 10000;
};

// The report's columns after GENOME_TERRITORY, in order. While counting the exclusions hold
// base counts and the thresholds position counts; the summary turns them into fractions.
enum WgsSlot {
    kMeanCoverage,
    kSdCoverage,
    kMedianCoverage,
    kMadCoverage,
    kExcMapq,
    kExcDupe,
    kExcUnpaired,
    kExcBaseq,
    kExcOverlap,
    kExcCapped,
    kExcTotal,
    kPct1X,
    kPct100X = kPct1X + 13,
    kHetSnpSensitivity,
    kHetSnpQ,
    kWgsSlots
};

// Depth thresholds of the PCT_nX columns.
constexpr std::array<int32_t, 14> kWgsDepthThresholds = {1,  5,  10, 15, 20, 25, 30,
                                                         40, 50, 60, 70, 80, 90, 100};

struct WgsCounts {
    int64_t territory = 0;
    std::array<double, kWgsSlots> slots{};
    std::vector<int64_t> baseQualityHistogram;
    std::vector<int64_t> unfilteredCoverageHistogram;
    std::vector<int64_t> highQualityCoverageHistogram;

    void clear();
    // Adds the counting-time slots and the histograms of other.
    void add(const WgsCounts& other);
};

// Turns the counting-time slots into the reported statistics.
// The sensitivity sampling runs on pool when one is given.
void computeWgsSummary(WgsCounts& counts, const WgsMetricsOptions& options, thread_coop* pool);
// The metric and histogram sections of the report.
void writeWgsReport(FILE* out, const WgsCounts& counts, const WgsMetricsOptions& options);

class WgsMetricsAlgo : public Algo {
public:
    class Engine;
    class Result;

    WgsMetricsAlgo(AlgoContext& ctx, int argc, char** argv);
    ~WgsMetricsAlgo() override;

    void finish() override;
    void accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;

    const WgsMetricsOptions& options() const { return options_; }

private:
    void parseOptions(int argc, char** argv);

    WgsMetricsOptions options_;
    std::string outputPath_;
    StagedOutput staged_;
    FILE* out_ = nullptr;
    WgsCounts totals_;
};

class WgsMetricsAlgo::Result : public Algo::Result {
public:
    explicit Result(WgsCounts counts) : counts(std::move(counts)) {}
    WgsCounts counts;
};

class WgsMetricsAlgo::Engine : public Algo::Engine {
public:
    Engine(AlgoContext& walkerCtx, WgsMetricsAlgo& algo);

    void begin() override;
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> end() override;

private:
    // Screens the window's reads into usable_, counting the excluded ones once.
    void screenReads(uint32_t start, uint32_t end);
    void countUnfiltered(uint32_t start, uint32_t end);
    void groupMates();
    // Adds the read's good bases inside the window to depth (indexed from depthStart).
    void countGoodBases(const Read& read, uint32_t start, uint32_t end, int32_t* depth,
                        uint32_t depthStart);
    void countDepths(uint32_t start, uint32_t end);

    const WgsMetricsOptions& options_;
    WgsCounts counts_;
    std::vector<char> reference_;
    std::vector<Read*> fetched_;
    std::vector<Read*> usable_;
    std::vector<Read*> singles_;
    std::vector<std::vector<Read*>> groups_;
    size_t groupCount_ = 0;
    std::unordered_map<std::string_view, int64_t> byName_;
    std::vector<int32_t> unfiltered_;
    std::vector<int32_t> highQuality_;
    std::vector<int32_t> span_;
};
