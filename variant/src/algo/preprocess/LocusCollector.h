// The first pass of duplicate marking: one walk over the reads that writes the score-info
// file, in which every read end whose mate lies far away is filed under the mate's locus.
// Each walker's engine keeps its lines in its own sorted runs; finish merges all runs into
// the sorted, compressed and indexed output.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/preprocess/DedupParams.h"
#include "readdata/vcf/SortedVcfTextWriter.h"

class Read;

class LocusCollector : public Algo {
public:
    class Engine;
    class Result : public Algo::Result {};

    // Parses the option words (argv[0] is the algo name); throws InvalidArgument.
    LocusCollector(AlgoContext& ctx, int argc, char** argv);
    ~LocusCollector() override;

    void finish() override;
    void accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;
    void releaseEngine(Algo::Engine* engine) override;

    const DedupParams& params() const { return params_; }
    int fixmateLevel() const { return fixmateLevel_; }
    uint32_t flagMask() const { return flagMask_; }
    const std::string& outputPath() const { return outputPath_; }

private:
    void parseOptions(int argc, char** argv);
    void removeRunFiles();

    DedupParams params_;
    int function_ = 0;  // 0 "score_info", 1 "fixmate"
    int fixmateLevel_ = 0;
    std::string outputPath_;
    std::mutex runsMutex_;
    VcfRunMap runs_;
    uint32_t flagMask_ = kDedupFlagMask;
};

class LocusCollector::Engine : public Algo::Engine {
public:
    Engine(AlgoContext& walkerCtx, LocusCollector& algo);
    ~Engine() override;

    void begin() override;
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> end() override;

    SortedVcfTextWriter& writer() { return writer_; }

private:
    LocusCollector& collector_;
    SortedVcfTextWriter writer_;
    std::vector<Read*> reads_;
};
