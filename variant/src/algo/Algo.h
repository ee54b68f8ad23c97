// The protocol every algo follows: one Algo per --algo group for the whole run, one
// Algo::Engine per algo on each walker thread, one Algo::Result per shard, handed back to
// the algo in merge order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoContext.h"

// Named statistics of a run; each algo adds its own values.
using RunStatistics = std::map<std::string, std::vector<std::string>>;

class Algo {
public:
    class Engine;
    class Result;

    // The constructor of a derived algo is its option parser: it is given the driver's
    // context and the words of its group (algo name first).
    Algo(AlgoContext& ctx, const char* name);
    virtual ~Algo();
    Algo(const Algo&) = delete;
    Algo& operator=(const Algo&) = delete;

    // Called once on the main thread before the walk. Refuses a run mode the algo does not
    // support (RuntimeError); overrides open their outputs and then call this.
    virtual void init();
    // Called on the main thread after the walk: close outputs, write indexes.
    virtual void finish() {}
    // One shard's result, in merge order, on the merge thread. Never null.
    virtual void accumulate(const Shard& shard, std::unique_ptr<Result> result) = 0;
    // A new engine bound to a walker's context; called once per walker thread.
    virtual Engine* newEngine(AlgoContext& walkerCtx) = 0;
    virtual void releaseEngine(Engine* engine);
    // True when the algo takes no reads without coordinates.
    virtual bool ignoreNoCoor() const { return true; }
    virtual void statistics(RunStatistics& stats) {}

    AlgoContext& ctx;  // the driver's context, never a walker's
    std::string name;
    uint32_t supportedModes = 1u << MODE_TRAVERSAL;
};

class Algo::Engine {
public:
    Engine(AlgoContext& walkerCtx, Algo& algo) : ctx(walkerCtx), algo(algo) {}
    virtual ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // A shard begins: the needed range becomes the shard's. Overrides may widen it and
    // open per-shard outputs.
    virtual void begin();
    // Processes the window [start, end) of the current shard; may raise needStart.
    virtual void exec(uint32_t start, uint32_t end) = 0;
    // Processes the current batch of unplaced reads; only for algos that take them.
    virtual void exec_no_coor();
    // Closes the shard; null when it produced nothing.
    virtual std::unique_ptr<Result> end() = 0;

    // The lowest read start that the window starting at start takes, so that each read is
    // handled once: start itself, except on a region's first window, which also takes the
    // reads starting before the region unless the preceding region of the contig took them.
    uint32_t lowerBound(uint32_t start) const;

    AlgoContext& ctx;  // the walker's context; its shard is the current one
    Algo& algo;
    uint32_t needStart = 0;  // lowest position whose reads are still needed
    uint32_t needEnd = 0;    // one past the highest position the shard will look at
};

class Algo::Result {
public:
    virtual ~Result();
    // Estimated bytes held, counted against the scheduler's memory capacity.
    virtual size_t size() const { return 1024; }
};

// The temporary file in which an engine writes its part of outputName for the current
// shard: the name with "_<shard index>" put before its last slen characters, made unique in
// the job's temporary directory (or beside the output when there is none).
std::string tempfile(const Algo::Engine& engine, const std::string& outputName, int slen);
