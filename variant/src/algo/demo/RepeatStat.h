// RepeatStat: counts how short reads cross the reference's short tandem repeats and fits the
// PCR indel model (per motif class and copy count, the pair-HMM's insertion and deletion
// caps) that the short-read germline caller loads. With a detail file the counts are kept,
// and a later run without reads fits the model from them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/demo/RepeatStatCounter.h"
#include "algo/demo/RepeatStatTable.h"

class RepeatStat : public Algo {
public:
    class Engine;
    class Result;

    RepeatStat(AlgoContext& ctx, int argc, char** argv);
    ~RepeatStat() override;

    void init() override;
    void finish() override;
    void accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;

    const RepeatStatParam& param() const { return param_; }
    const RepeatStatTable& table() const { return table_; }

private:
    RepeatStatParam param_;
    RepeatStatTable table_;
    std::string outputPath_;
    std::string detailPath_;
};

class RepeatStat::Result : public Algo::Result {
public:
    RepeatStatTable table;
};

class RepeatStat::Engine : public Algo::Engine {
public:
    Engine(AlgoContext& walkerCtx, RepeatStat& algo);
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> end() override;

private:
    const RepeatStatParam& param_;
    RepeatStatCounter counter_;
    RepeatStatTable table_;
    std::vector<char> ref_;
    std::vector<Read*> reads_;
};
