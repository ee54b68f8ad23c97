// Hybrid-selection (target capture) metrics: how reads and aligned bases fall on, near and
// off the baits, how well the targets are covered by bases that pass the quality limits,
// which bases were excluded and why, the library size from the selected pairs and the extra
// sequencing each coverage goal needs.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/metrics/ReadMetrics.h"
#include "readdata/interval/IntervalList.h"

class Read;

struct HsMetricOptions {
    int32_t nearDistance = 250;
    int32_t minMapQual = 20;
    int32_t minBaseQual = 20;
    bool clipOverlappingReads = true;
    int32_t coverageCap = 200;
};

// Merged, sorted intervals by contig name.
using ContigIntervalMap = std::map<std::string, std::vector<IntervalEntry>>;

// The capture design: the maps and what is derived from them once, before the walk.
struct BaitSetInfo {
    std::string name;
    int64_t baitTerritory = 0;
    int64_t targetTerritory = 0;
    int64_t genomeSize = 0;
    // Per contig of the target map, one GC fraction per target in map order.
    std::map<std::string, std::vector<double>> targetGc;
    ContigIntervalMap targets;
    ContigIntervalMap baits;
    // Index of each target contig's first target when all targets are numbered in map order.
    std::map<std::string, int32_t> firstTarget;
    // Targets as loaded, before merging.
    int32_t targetCount = 0;
};

// The per-base target coverage saturates here.
constexpr int16_t kMaxTargetCoverage = 32767;

// The library-size estimate of the selected pairs: bisection of U / S = 1 - exp(-N / S)
// in 40 halvings from [1, 100 * 10^k] times U; 0 when N <= 0 or U >= N.
int64_t hsLibrarySize(int64_t pairs, int64_t uniquePairs);

// The numbers behind the sequencing-penalty estimate.
struct HsPenaltyInputs {
    int64_t librarySize = 0;
    int64_t onTargetFromPairBases = 0;
    int64_t targetTerritory = 0;
    double fold80 = 0;
    int64_t selectedPairs = 0;
    int64_t selectedUniquePairs = 0;
    int64_t onTargetBases = 0;
    int64_t uniqueBasesAligned = 0;
};
// How many times the aligned bases must grow for 80 percent of the target bases to reach
// goal; 0 without a library, -1 when it cannot be reached.
double hsPenalty(const HsPenaltyInputs& in, int goal);

class HsMetric : public ReadMetrics {
public:
    HsMetric(const HsMetricOptions& options, const BaitSetInfo& baitSet);

    void handleRead(const BAMRead& read, const std::string& reference, int32_t refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    void finalize() override;
    int getNumTypes() const override { return 2; }
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override;
    int64_t getCount() const override { return totalReads_; }

    // Reference bases of the read that its mate covers again, for clipping the overlap;
    // 0 when the mate starts before it, on another contig, or is not mapped.
    static int32_t mateOverlap(const Read& read);

private:
    struct Coverage {
        std::vector<int16_t> highQuality;
        std::vector<int16_t> unfiltered;
    };
    // The cursor's contig: its targets and baits (null when it has none) and numbering.
    struct ContigView {
        int32_t tid = -2;
        const std::vector<IntervalEntry>* targets = nullptr;
        const std::vector<IntervalEntry>* baits = nullptr;
        int32_t firstTarget = 0;
        int32_t targetCursor = 0;
        int32_t baitCursor = 0;
    };

    void selectContig(const Read& read);
    Coverage& coverageOf(int32_t target, uint32_t length);
    void countBases(const Read& read, int32_t limit);
    void computeTargetCoverage();
    void computeGcDropout();
    void dumpCoverage() const;

    const HsMetricOptions* options_;
    const BaitSetInfo* baitSet_;
    ContigView view_;
    // Scratch per read: indexes into the contig's targets and baits.
    std::vector<int32_t> overlapTargets_;
    std::vector<int32_t> overlapBaits_;
    std::vector<Coverage*> targetCoverage_;

    int64_t totalReads_ = 0, pfReads_ = 0, pfBases_ = 0, pfUniqueReads_ = 0;
    int64_t pfSelectedPairs_ = 0, pfSelectedUniquePairs_ = 0;
    int64_t pfUqReadsAligned_ = 0, pfUqBasesAligned_ = 0, pfBasesAligned_ = 0;
    int64_t onBaitBases_ = 0, nearBaitBases_ = 0, offBaitBases_ = 0;
    int64_t onTargetBases_ = 0, onTargetFromPairBases_ = 0;
    // Base counts until finalize makes them fractions of the aligned bases.
    double excludedDupe_ = 0, excludedMapq_ = 0, excludedBaseq_ = 0, excludedOverlap_ = 0,
           excludedOffTarget_ = 0;
    // By global target index (targets numbered in map order).
    std::map<int32_t, Coverage> coverage_;
    std::vector<int64_t> baseQualityHistogram_;
    std::vector<int64_t> coverageHistogram_;

    // Set by finalize.
    double pctPfReads_ = 0, pctPfUqReads_ = 0, pctPfUqReadsAligned_ = 0;
    double pctSelectedBases_ = 0, pctOffBait_ = 0, onBaitVsSelected_ = 0;
    double meanBaitCoverage_ = 0, foldEnrichment_ = 0, meanTargetCoverage_ = 0;
    double zeroCoverageTargetsPct_ = 0, fold80_ = 0;
    std::array<double, 8> pctTargetBases_{};
    double atDropout_ = 0, gcDropout_ = 0;
    double baitDesignEfficiency_ = 0, pctUsableOnBait_ = 0, pctUsableOnTarget_ = 0;
    int64_t librarySize_ = 0;
    std::array<double, 6> hsPenalties_{};
};
