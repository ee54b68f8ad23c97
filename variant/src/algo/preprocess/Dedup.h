// The second pass of duplicate marking. For every window it loads the score-info lines
// filed at the window's positions (the first pass's facts about far mates), decides the
// duplicates and writes every read once, marked with 0x400 or dropped. It can also fix mate
// flags and insert sizes, write the duplicate names instead of reads, mark reads named in
// lists, run the first pass itself (function "score_info") and merge partial metrics.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "algo/Algo.h"
#include "algo/ReadWriterAlgo.h"
#include "algo/demo/LocusStat.h"
#include "algo/preprocess/DedupCounters.h"
#include "algo/preprocess/DedupDecision.h"
#include "algo/preprocess/DedupParams.h"
#include "algo/preprocess/LocusCollector.h"
#include "algo/preprocess/MateInfoByVcf.h"

class IOHandle;
class ReadFilter;
class StagedOutput;
class StringMdbSet;
class VCFCache;

class Dedup : public Algo {
public:
    class Engine;
    class Result;

    enum Function : int { kScoreInfo = 0, kMarkDuplicates = 1, kFixMates = 2, kNameList = 3 };

    Dedup(AlgoContext& ctx, int argc, char** argv);
    ~Dedup() override;

    void init() override;
    void finish() override;
    void accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;
    void releaseEngine(Algo::Engine* engine) override;
    bool ignoreNoCoor() const override;

    int function() const { return function_; }
    const DedupParams& params() const { return params_; }
    uint32_t flagMask() const { return flagMask_; }
    bool rmdup() const { return rmdup_; }
    bool fixmate() const { return fixmate_ != 0; }
    bool fixisize() const { return fixisize_; }
    int32_t opticalDistance() const { return opticalDistance_; }
    const LibraryTable& libraries() const { return libraries_; }
    size_t libraryCount() const { return libraryNames_.size(); }
    bool writesNames() const { return outputDupReadName_; }
    const std::string& dupNamePath() const { return dupNamePath_; }
    ReadWriterAlgo* writer() const { return writer_.get(); }
    LocusCollector* collector() const { return collector_.get(); }
    const std::vector<std::unique_ptr<VCFCache>>& scoreInfo() const { return scoreInfo_; }
    const std::vector<std::unique_ptr<ReadFilter>>& filters() const { return filters_; }

private:
    void parseOptions(int argc, char** argv);
    void buildLibraries();
    void openNameOutput();
    void appendShardNames(const std::string& path);
    void closeNameOutput();

    std::unique_ptr<ReadWriterAlgo> writer_;
    std::vector<std::string> writerWords_;
    std::string commandLine_;
    std::unique_ptr<LocusCollector> collector_;
    std::vector<std::string> collectorWords_;
    DedupParams params_;
    uint32_t flagMask_ = kDedupFlagMask;
    int function_ = kMarkDuplicates;
    bool rmdup_ = false;
    int fixmate_ = 0;
    bool fixisize_ = false;
    int32_t opticalDistance_ = 100;
    bool opticalHistogram_ = false;
    bool merge_ = false;
    std::vector<DedupCounters> totals_;
    std::vector<LocusStat> histograms_;
    bool keepsHistograms_ = false;
    std::string metricsPath_;
    std::vector<std::string> scoreInfoPaths_;
    std::vector<std::unique_ptr<VCFCache>> scoreInfo_;
    LibraryTable libraries_;
    std::vector<std::string> libraryNames_;
    std::string dupNamePath_;
    bool outputDupReadName_ = false;
    std::unique_ptr<StagedOutput> nameOutput_;
    std::unique_ptr<IOHandle> nameText_;
    std::unique_ptr<StringMdbSet> nameDatabase_;
    std::vector<std::string> nameLists_;
    std::vector<std::unique_ptr<ReadFilter>> filters_;
};

class Dedup::Result : public Algo::Result {
public:
    ~Result() override;

    std::unique_ptr<Algo::Result> writerResult;
    std::unique_ptr<Algo::Result> collectorResult;
    std::vector<DedupCounters> counters;
    std::vector<LocusStat> histograms;
    // The shard's duplicate names; removed with the result unless the algo took them.
    std::string namePath;
};

class Dedup::Engine : public Algo::Engine {
public:
    Engine(AlgoContext& walkerCtx, Dedup& algo);
    ~Engine() override;

    void begin() override;
    void exec(uint32_t start, uint32_t end) override;
    void exec_no_coor() override;
    std::unique_ptr<Algo::Result> end() override;

    // Hands the embedded first-pass engine over (function "score_info").
    LocusCollector::Engine* takeCollectorEngine() { return collectorEngine_.release(); }

private:
    void processWindow(const DedupWindow& window);
    void loadScoreInfo(uint32_t fetchStart, uint32_t fetchEnd);
    void markDuplicates(const DedupWindow& window);
    void fixMates(const DedupWindow& window);
    void applyNameFilter(const DedupWindow& window);
    // True when a name-list filter rejects the read: it is listed.
    bool rejectedByFilters(Read* read);
    // Writes a read with the mate fixes of the window and, for a duplicate, 0x400 added.
    void writeRead(const Read& read, bool duplicate);
    void writeRecord(const BamRecord* record);
    void writeShardNames();
    void closeShardNames();

    Dedup& dedup_;
    std::unique_ptr<ReadWriterAlgo::Engine> writerEngine_;
    std::unique_ptr<LocusCollector::Engine> collectorEngine_;
    std::vector<DedupCounters> counters_;
    std::vector<LocusStat> histograms_;
    std::string namePath_;
    FILE* nameFile_ = nullptr;
    std::unordered_set<std::string> windowNames_;
    std::vector<Read*> reads_;
    std::vector<Read*> windowReads_;
    DuplicateSet duplicates_;
    MateFixTable fixes_;
    MateInfoByVcf mates_;
    std::vector<const VCFEvent*> events_;
    std::vector<std::unique_ptr<VCFCache>> scoreInfo_;
    std::vector<std::unique_ptr<ReadFilter>> filters_;
    DedupWorkspace work_;
    BamRecord scratch_{};
};
