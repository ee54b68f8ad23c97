// The Sharder cuts the work list into shards, keeps the finished ones until they can be
// merged in order, reports progress, and holds back walkers that run too far ahead of the
// merge.
//
// Merge order is group by group (a group is the region a shard was cut from) and by shard
// index within a group. A trailing "NO_COOR" entry is cut first (index 0) and, its group
// being the last, merged last.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "driver/ShardScheduler.h"

struct DriverOptions;

// What a walker measured while it worked on one shard.
struct ShardStatistics {
    int64_t user = 0;  // thread CPU times and wall time, microseconds
    int64_t sys = 0;
    int64_t real = 0;
    int32_t timedRuns = 0;
    int64_t reads = 0;  // reads the walker's read stream loaded
};

// A shard with one result per algo (command-line order; null where an algo had none).
struct FinishedShard {
    Shard shard;
    std::vector<std::unique_ptr<Algo::Result>> results;
};

class Sharder : public ShardScheduler {
public:
    // Takes the shard size, thread count, capacities, work-unit limits and steal policies
    // from the options. Entry groups must not decrease along the list.
    Sharder(std::vector<Shard> workList, const DriverOptions& options);
    ~Sharder() override;

    // The walker's own queue while at least two walkers are active; otherwise the pending
    // shard with the smallest index, which the merge may be waiting for.
    bool next(Shard& out, int walker) override;

    // Hands in a finished shard. Blocks while the shard lies beyond the merge cursor, another
    // walker is active and too many shards or bytes wait to be merged.
    void shardDone(const Shard& shard, std::vector<std::unique_ptr<Algo::Result>> results,
                   const ShardStatistics& stats);

    // Waits for shards that may be merged and appends them in merge order; false once every
    // shard has been cut and merged.
    bool popReady(std::vector<FinishedShard>& out);

    // After the merge handed one shard's results to the algos: their sizes leave the memory
    // in use, and the waiting walkers are woken once both limits are at or below 80 %.
    void releaseMemory(int64_t bytes);

    // Wall-clock seconds when the Sharder was built.
    double startTime() const { return startTime_; }

protected:
    bool produce(Shard& out) override;

private:
    using Key = std::pair<int32_t, int32_t>;  // {group, index}
    struct GroupRange {
        int32_t first = 0;
        int32_t end = -1;      // -1 while the group is still being cut
        bool present = false;  // some entry belongs to the group
    };

    void switchGroup(int32_t group);
    void advanceCursor();
    void reportProgress(const Shard& shard);

    std::vector<Shard> entries_;
    uint32_t shardSize_;
    int32_t current_ = -1;     // entry being cut; -1 once the list is exhausted
    int32_t listSize_ = 0;     // entries to visit before wrapping round
    int32_t firstNoCoor_ = 0;  // first trailing "NO_COOR" entry still to wrap from; 0: none
    uint64_t position_ = 0;    // start of the next shard in the current entry
    int32_t nextIndex_ = 0;
    int32_t currentGroup_ = -1;
    std::vector<GroupRange> groups_;
    int32_t cursorGroup_ = -1;  // next shard to merge; group -1 once everything is merged
    int32_t cursorIndex_ = 0;
    std::map<Key, FinishedShard> finished_;
    std::condition_variable ready_;
    std::condition_variable room_;
    int32_t active_;
    uint64_t capacity_, capacity80_;
    int64_t memoryInUse_ = 0;
    int64_t memoryCapacity_, memoryCapacity80_;
    int64_t totalBases_ = 0;
    int64_t doneBases_ = 0;
    int64_t userTime_ = 0;
    int64_t sysTime_ = 0;
    double startTime_;
};
