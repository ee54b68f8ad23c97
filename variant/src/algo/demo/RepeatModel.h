// RepeatModel: trains the long-read caller's repeat model. Walkers count, for each reference
// short tandem repeat, the copies every spanning read shows; finish fits per unit class and
// copy count the pair-HMM gap caps that reproduce the observed copy spread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/demo/RepeatModelTable.h"
#include "algo/demo/RepeatScanner.h"

struct VCFEvent;
class VCFCache;

class RepeatModel : public Algo {
public:
    class Engine;
    class Result;

    RepeatModel(AlgoContext& ctx, int argc, char** argv);
    ~RepeatModel() override;

    void init() override;
    void finish() override;
    void accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;

    const RepeatModelParam& param() const { return param_; }
    const std::vector<std::unique_ptr<VCFCache>>& knownSites() const { return knownSites_; }

private:
    RepeatModelParam param_;
    std::string outputPath_;
    std::string detailPath_;
    std::vector<std::string> knownSitePaths_;
    std::vector<std::unique_ptr<VCFCache>> knownSites_;
    RepeatCopyTable table_;
    uint64_t overlong_ = 0;
};

class RepeatModel::Result : public Algo::Result {
public:
    RepeatCopyTable table;
    uint64_t overlong = 0;
};

class RepeatModel::Engine : public Algo::Engine {
public:
    Engine(AlgoContext& walkerCtx, RepeatModel& algo);
    ~Engine() override;
    void begin() override;
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> end() override;

private:
    const RepeatModelParam& param_;
    std::vector<std::unique_ptr<VCFCache>> knownSites_;
    RepeatScanner scanner_;
    RepeatCopyTable table_;
    uint64_t overlongReported_ = 0;
    std::vector<char> ref_;
    std::vector<Read*> reads_;
    std::vector<const VCFEvent*> events_;
    std::vector<uint32_t> sites_;
};
