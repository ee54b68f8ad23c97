// Depth of coverage per locus, per interval of the work list, per gene and per group of read
// groups: each engine counts depths window by window into a shard's per-locus rows and
// histograms; the merge thread appends the rows in shard order and folds the histograms into
// interval, gene and run statistics, which finish turns into the reports.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/metrics/DepthBins.h"
#include "algo/metrics/RefSeqTable.h"
#include "readdata/io/StagedOutput.h"

class Read;

// Kinds of read-group values a partition can group by, as mask bits in this order.
constexpr int kPartitionKinds = 5;
enum PartitionKind : int32_t {
    KIND_SAMPLE = 1,
    KIND_READGROUP = 2,
    KIND_LIBRARY = 4,
    KIND_PLATFORM = 8,
    KIND_CENTER = 16,
};

// One read group's value index per kind (sample, readgroup, library, platform, center);
// -1 where the read group lacks the tag.
using ReadGroupTuple = std::array<int32_t, kPartitionKinds>;

// One group of one partition, named after its first read group in header order.
struct GroupKey {
    const ReadGroupTuple* tuple = nullptr;
    int32_t mask = 0;
    // Lexicographic over the components the mask selects.
    bool operator<(const GroupKey& other) const;
};

struct DepthHistogram {
    std::vector<uint64_t> counts;
    uint64_t loci = 0;
    const DepthBins* bins = nullptr;  // null until data arrived
    uint64_t depthSum = 0;
};

// The distribution over loci of the (rank+1)-th highest group depth.
struct RankHistogram {
    std::vector<uint64_t> counts;
    uint64_t loci = 0;
    const DepthBins* bins = nullptr;
};

struct CoverageStats {
    uint64_t loci = 0;
    uint64_t depthSum = 0;
    std::map<int32_t, std::map<GroupKey, DepthHistogram>> groupHistograms;
    std::map<int32_t, std::vector<RankHistogram>> rankHistograms;

    void clear();
};

void mergeDepthHistogram(DepthHistogram& target, const DepthHistogram& source);
void mergeRankHistograms(std::vector<RankHistogram>& target,
                         const std::vector<RankHistogram>& source);
void mergeCoverageStats(CoverageStats& target, const CoverageStats& source);

// "sample_library" for mask 5; empty for mask 0.
std::string partitionName(int32_t mask);
// The partition mask of one option value; InvalidArgument naming algo and value.
int32_t parsePartition(const std::string& value, const char* algoName);

// The label of the bin where fraction of the loci is reached: its upper edge, ">high" for
// the last bin, "1" for a histogram that never received data.
std::string quartileLabel(const DepthHistogram& histogram, double fraction);
// Percentage of loci in the bin of threshold and above.
double thresholdPercentage(const DepthHistogram& histogram, int32_t threshold);

struct CoverageOptions {
    uint32_t readFlagMask = 0x320704;
    int32_t minMapQual = -1;
    int32_t maxMapQual = 2147483647;
    int32_t minBaseQual = -1;
    int32_t maxBaseQual = 127;
    // Bases stored without qualities (255) pass the quality bounds unless one was set.
    bool baseQualBoundSet = false;
    int32_t countType = 0;
    bool omitBaseOutput = false;
    bool printBaseCounts = false;
    bool omitLocusStat = false;
    bool omitIntervalStat = false;
    bool omitSampleStat = false;
    bool includeRefN = false;
    bool ignoreDelSites = false;
    bool includeDel = false;
    bool multipleTranscripts = false;
    std::vector<int32_t> covThresh;
};

// The groups of one partition in key order, and each header read group's group.
struct PartitionGroups {
    int32_t mask = 0;
    std::vector<GroupKey> groups;
    std::vector<int32_t> groupOfReadGroup;
};

class CoverageMetrics : public Algo {
public:
    class Engine;
    class Result;

    CoverageMetrics(AlgoContext& ctx, int argc, char** argv);
    ~CoverageMetrics() override;

    void finish() override;
    void accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;

    const CoverageOptions& options() const { return options_; }
    const DepthBins& depthBins() const { return depthBins_; }
    const std::vector<PartitionGroups>& partitions() const { return partitions_; }
    const std::string& outputPath() const { return outputPath_; }
    size_t readGroupCount() const { return readGroupTuples_.size(); }
    // groupName of a key.
    std::string groupName(const GroupKey& key) const;

private:
    struct WorkInterval {
        std::string contig;
        uint32_t start = 0;
        uint32_t end = 0;
    };
    struct Report {
        StagedOutput staged;
        std::string path;
        FILE* file = nullptr;
    };

    void parseOptions(int argc, char** argv, std::vector<int32_t>& masks);
    void buildGroups(const std::vector<int32_t>& masks);
    void writeLocusHeader();
    std::string reportFileName(int32_t mask, const char* suffix) const;
    Report& openReport(std::map<int32_t, std::unique_ptr<Report>>& files, int32_t mask,
                       const char* suffix);
    void closeReport(Report& report);
    void appendShardRows(const std::string& tempPath);
    void reportInterval(const WorkInterval& interval, const CoverageStats& stats);
    std::string groupColumnTitles(const std::map<GroupKey, DepthHistogram>& groups) const;
    std::string groupColumns(const std::map<GroupKey, DepthHistogram>& groups, uint64_t loci,
                             bool ownLoci) const;
    void writeSampleSummary();
    void writeStatistics();
    void writeCumulativeCoverage();
    void writeIntervalStatistics();
    void writeGeneSummary();

    CoverageOptions options_;
    DepthBins depthBins_;
    std::array<std::map<std::string, int32_t>, kPartitionKinds> valueIndex_;
    std::array<std::vector<std::string>, kPartitionKinds> valueNames_;
    std::vector<ReadGroupTuple> readGroupTuples_;
    std::vector<PartitionGroups> partitions_;
    std::string outputPath_;
    StagedOutput staged_;
    FILE* output_ = nullptr;
    CoverageStats totalStats_;
    CoverageStats intervalStats_;
    std::unique_ptr<WorkInterval> currentInterval_;
    std::map<int32_t, std::unique_ptr<Report>> intervalSummaryFiles_;
    std::map<int32_t, std::vector<RankHistogram>> intervalRankHistograms_;
    std::unique_ptr<RefSeqTable> geneTable_;
    struct GeneCoverage {
        CoverageStats stats;
        std::string geneName;
    };
    std::vector<GeneCoverage> geneStats_;
    std::vector<char> copyBuffer_;
};

class CoverageMetrics::Result : public Algo::Result {
public:
    ~Result() override;
    // The shard's rows; removed when the result is dropped unconsumed.
    std::string tempPath;
    CoverageStats stats;
};

class CoverageMetrics::Engine : public Algo::Engine {
public:
    Engine(AlgoContext& walkerCtx, CoverageMetrics& algo);
    ~Engine() override;

    void begin() override;
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> end() override;

private:
    // depth, then the A, C, G, T, N and D columns.
    using DepthSlot = std::array<int32_t, 7>;
    struct Block {
        bool deletion = false;
        uint32_t start = 0, end = 0;
        int32_t queryStart = 0;
    };
    struct BlockWalk;

    bool countsMapq(const Read& read) const;
    bool countsQuality(uint8_t quality) const;
    // The read's range after short-insert clipping, inside [start, wend).
    bool countedRange(const Read& read, uint32_t start, uint32_t wend, uint32_t& from,
                      uint32_t& to) const;
    void countSingleReads(uint32_t start, uint32_t wend);
    void countReadPairs(uint32_t start, uint32_t wend);
    void countBlock(const Read& read, const Block& block, uint32_t start, uint32_t from,
                    uint32_t to, DepthSlot* slots);
    void countPairOverlap(const Read& a, const Read& b, const Block& blockA, const Block& blockB,
                          uint32_t start, uint32_t from, uint32_t to, DepthSlot* slotsA,
                          DepthSlot* slotsB);
    DepthSlot* slotsOf(const Read& read, uint32_t start);
    void countLoci(uint32_t start, uint32_t wend);
    // Appends the locus row to the window's rows.
    void writeRow(uint32_t position, int64_t total);

    const CoverageMetrics& coverage_;
    const CoverageOptions& options_;
    const DepthBins& bins_;
    std::vector<char> refBases_;
    // slots_[read group][position - window start]
    std::vector<std::vector<DepthSlot>> slots_;
    std::vector<Read*> singles_;
    std::vector<Read*> pairs_;
    // Per partition: group tallies of the current locus and the shard's histograms.
    std::vector<std::vector<DepthSlot>> tallies_;
    std::vector<std::vector<std::vector<uint64_t>>> groupCounts_;
    std::vector<std::vector<uint64_t>> groupDepthSums_;
    std::vector<std::vector<std::vector<uint64_t>>> rankCounts_;
    std::vector<int32_t> depths_;
    bool counted_ = false;
    uint64_t loci_ = 0;
    uint64_t depthSum_ = 0;
    std::string tempPath_;
    FILE* tempFile_ = nullptr;
    std::string row_;
};
