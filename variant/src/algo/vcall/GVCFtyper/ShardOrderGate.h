// Hands finished shards from the walkers to the merge thread in shard order, with a bound on
// how many results wait for it. Only shards that a walker began are waited for, so shards
// the algo never sees (unplaced reads) cannot stall the gate; stop() releases every waiter.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

class ShardOrderGate {
public:
    explicit ShardOrderGate(uint32_t maxInFlight = 6) : maxInFlight_(maxInFlight) {}

    // A walker began the shard: later shards wait for it to pass.
    void started(int32_t index);
    // Blocks until every begun shard before this one has passed and fewer than maxInFlight
    // results wait (a shard that later shards overtook before it began is not held to the
    // bound); then counts this one in flight. Throws RuntimeError once stopped.
    void pass(int32_t index);
    // The merge thread took one result.
    void received();
    // Wakes every waiter; pass() throws from now on.
    void stop();

    uint32_t inFlight() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::set<int32_t> begun_;
    uint32_t inFlight_ = 0;
    int32_t highestPassed_ = -1;
    const uint32_t maxInFlight_;
    bool stopped_ = false;
};
