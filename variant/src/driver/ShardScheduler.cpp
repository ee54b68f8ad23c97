/*
 * Hands out shards under one mutex. Each walker takes from its own deque, and an empty deque is
 * refilled with one work unit built from produce. Once produce is exhausted and the walker's deque
 * is empty, it steals from another non-empty deque, chosen by the inter policy, at a position
 * chosen by the intra policy. A shard produced but not fitting the unit being built is held back
 * and starts the next unit.
 */
#include "driver/ShardScheduler.h"

#include <cstdlib>

#include "driver/DriverOptions.h"
#include "driver/WorkList.h"

ShardScheduler::ShardScheduler(int32_t threadCount, int32_t groupRefLen, int32_t groupRefGap,
                               int32_t intraPolicy, int32_t interPolicy)
    : queues_(size_t(threadCount > 0 ? threadCount : 1)),
      groupRefLen_(groupRefLen),
      groupRefGap_(groupRefGap),
      intraPolicy_(intraPolicy),
      interPolicy_(interPolicy) {}

ShardScheduler::~ShardScheduler() = default;

bool ShardScheduler::next(Shard& out, int walker) {
    std::lock_guard<std::mutex> lock(mutex_);
    return nextLocked(out, walker);
}

bool ShardScheduler::nextLocked(Shard& out, int walker) {
    size_t chosen = 0;
    // chosen starts at 0 and moves to the first non-empty queue, then to any queue with a smaller
    // front index. If all queues are empty, queue 0 is refilled.
    if (walker < 0) {
        // The front of a queue is the smallest shard it holds.
        for (size_t q = 0; q < queues_.size(); ++q) {
            if (queues_[q].empty()) continue;
            if (queues_[chosen].empty() || queues_[q].front().index < queues_[chosen].front().index)
                chosen = q;
        }
    } else {
        // Example: with 4 queues, walker 6 uses queue 2.
        chosen = size_t(walker) % queues_.size();
    }
    Queue& queue = queues_[chosen];
    if (queue.empty() && !fillQueue(queue)) return steal(out);
    out = queue.front();
    queue.pop_front();
    return true;
}

bool ShardScheduler::fillQueue(Queue& queue) {
    queue.clear();
    Shard shard;
    if (haveHeld_) {
        shard = held_;
        haveHeld_ = false;
    } else if (!produce(shard)) {
        return false;
    }
    const Shard first = shard;
    queue.push_back(shard);
    for (;;) {
        // The unit spans from the first shard's start to the last one's end. With groupRefLen 1
        // (the default), any non-empty shard ends the unit at once.
        int64_t length = int64_t(queue.back().end) - int64_t(first.start);
        if (length >= groupRefLen_ || isNoCoor(queue.back().contig)) break;
        if (!produce(shard)) break;
        // One contig (the same text) and a start within the gap of the first shard's end.
        if (shard.contig != first.contig ||
            int64_t(shard.start) - int64_t(first.end) > groupRefGap_) {
            held_ = shard;
            haveHeld_ = true;
            break;
        }
        queue.push_back(shard);
    }
    return true;
}

bool ShardScheduler::steal(Shard& out) {
    std::vector<size_t> victims;
    for (size_t q = 0; q < queues_.size(); ++q)
        if (!queues_[q].empty()) victims.push_back(q);
    if (victims.empty()) return false;

    size_t victim = victims[0];
    switch (interPolicy_) {
        case INTER_RANDOM:
            // random_ starts from a fixed state, so the same order of calls gives the same picks
            // from run to run.
            victim = victims[size_t(nrand48(random_)) % victims.size()];
            break;
        case INTER_MOST:
            // The comparison is strict, so ties keep the earliest queue in the list.
            for (size_t q : victims)
                if (queues_[q].size() > queues_[victim].size()) victim = q;
            break;
        default:  // INTER_LEAST
            for (size_t q : victims)
                if (queues_[q].size() < queues_[victim].size()) victim = q;
            break;
    }

    Queue& queue = queues_[victim];
    size_t position = 0;
    switch (intraPolicy_) {
        case INTRA_RANDOM:
            position = size_t(nrand48(random_)) % queue.size();
            break;
        case INTRA_LAST:
            // INTRA_LAST takes the back of the queue, its most recently queued shard.
            position = queue.size() - 1;
            break;
        default:  // INTRA_FIRST
            break;
    }
    out = queue[position];
    queue.erase(queue.begin() + std::ptrdiff_t(position));
    return true;
}
