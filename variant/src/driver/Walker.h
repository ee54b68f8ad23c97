// A walker: one pool task that takes shards from the Sharder, runs every algo's engine over
// each of them window by window, and hands the shard's results back for merging.
#pragma once

#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "algo/Algo.h"

class Sharder;
class WalkerReads;
struct DriverOptions;
struct ShardStatistics;

// What every walker of one walk reads; owned by the main thread for the whole walk.
struct WalkSetup {
    Sharder* sharder = nullptr;
    const std::vector<GenomeRegion>* contigs = nullptr;  // "NO_COOR" last
    std::map<std::string_view, size_t> contigIndex;      // name to index in contigs
    const DriverOptions* options = nullptr;
    std::vector<Algo*> algos;                    // command-line order
    const AlgoContext* driverContext = nullptr;  // reference, read cache, pool, ...

    // Fills contigIndex from contigs.
    void indexContigs();
};

class Walker {
public:
    Walker(const WalkSetup& setup, int index) : setup_(setup), index_(index) {}

    // The pool task: walks until no shard is left. A failure prints its message and ends the
    // process at once with status 255.
    void operator()();

    // The walk itself: per-walker reference copy and read stream, one engine per algo, then
    // every shard the Sharder hands out.
    void walk();

private:
    void walkShard(AlgoContext& ctx, const std::vector<Algo::Engine*>& engines, WalkerReads& reads);

    const WalkSetup& setup_;
    int index_;
};
