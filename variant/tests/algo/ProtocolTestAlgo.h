// A small algo that exists only in the tests: it shows the protocol every real algo follows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "algo/Algo.h"

// --algo ProtocolTestAlgo [-d N] [--label TEXT] OUTPUT
class ProtocolTestAlgo : public Algo {
public:
    static constexpr const char* kName = "ProtocolTestAlgo";

    ProtocolTestAlgo(AlgoContext& ctx, int argc, char** argv);

    void accumulate(const Shard& shard, std::unique_ptr<Result> result) override;
    Engine* newEngine(AlgoContext& walkerCtx) override;

    int minDepth = 10;
    std::string label;
    std::string output;
    uint64_t windowsSeen = 0;  // summed over accumulated results

    class Engine;
    class Result;
};

class ProtocolTestAlgo::Result : public Algo::Result {
public:
    explicit Result(uint64_t windows) : windows(windows) {}
    uint64_t windows;
};

class ProtocolTestAlgo::Engine : public Algo::Engine {
public:
    using Algo::Engine::Engine;
    void exec(uint32_t start, uint32_t end) override { ++windows_; }
    std::unique_ptr<Algo::Result> end() override {
        return windows_ ? std::make_unique<Result>(std::exchange(windows_, 0)) : nullptr;
    }

private:
    uint64_t windows_ = 0;
};
