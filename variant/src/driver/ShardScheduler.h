// Hands shards to the walkers: one queue per walker, refilled one work unit at a time from
// the source of shards, with stealing between queues once the source is exhausted.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "algo/AlgoContext.h"

class ShardScheduler {
public:
    // The policies are the values of IntraStealPolicy and InterStealPolicy.
    ShardScheduler(int32_t threadCount, int32_t groupRefLen, int32_t groupRefGap,
                   int32_t intraPolicy, int32_t interPolicy);
    virtual ~ShardScheduler();
    ShardScheduler(const ShardScheduler&) = delete;
    ShardScheduler& operator=(const ShardScheduler&) = delete;

    // The next shard for a walker; false when no shard is left anywhere. Walker -1 is given
    // the pending shard with the smallest index.
    virtual bool next(Shard& out, int walker);

protected:
    using Queue = std::deque<Shard>;

    // next with the mutex held.
    bool nextLocked(Shard& out, int walker);
    // Cuts the next shard of the source, with the mutex held; false when it is exhausted.
    virtual bool produce(Shard& out) = 0;
    // Refills an empty queue with one work unit: consecutive shards of one contig while the
    // next one starts within groupRefGap of the first one's end, until the unit spans at
    // least groupRefLen bases. With the mutex held; false when nothing was left.
    virtual bool fillQueue(Queue& queue);

    // Guards the scheduler and everything a derived scheduler keeps.
    std::mutex mutex_;

private:
    bool steal(Shard& out);

    std::vector<Queue> queues_;
    int32_t groupRefLen_;
    int32_t groupRefGap_;
    int32_t intraPolicy_;
    int32_t interPolicy_;
    unsigned short random_[3] = {7919, 0, 0};  // nrand48 state of both random policies
    bool haveHeld_ = false;
    Shard held_;  // produced, kept back for the next work unit
};
