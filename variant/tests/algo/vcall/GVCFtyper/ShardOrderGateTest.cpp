// The gate between walkers and the merge thread: shard order, the bound on waiting
// results, shards the algo never begins, and release of every waiter on failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "algo/vcall/GVCFtyper/ShardOrderGate.h"
#include "base/Exception.h"

namespace {

using namespace std::chrono_literals;

// Waits for a future, failing instead of hanging.
template <typename T>
bool readyWithin(std::future<T>& f, std::chrono::milliseconds limit) {
    return f.wait_for(limit) == std::future_status::ready;
}

TEST(ShardOrderGateTest, ShardsEndingInReverseOrderPassInShardOrder) {
    ShardOrderGate gate;
    for (int i : {1, 2, 3}) gate.started(i);
    // Shards 3 and 2 end first: both wait for shard 1.
    auto third = std::async(std::launch::async, [&] { gate.pass(3); });
    auto second = std::async(std::launch::async, [&] { gate.pass(2); });
    EXPECT_FALSE(readyWithin(third, 50ms));
    EXPECT_FALSE(readyWithin(second, 50ms));
    gate.pass(1);
    ASSERT_TRUE(readyWithin(second, 5000ms));
    ASSERT_TRUE(readyWithin(third, 5000ms));
    EXPECT_EQ(gate.inFlight(), 3u);

    // Shard 3 also waits for shard 2 once shard 1 has passed.
    ShardOrderGate next;
    for (int i : {1, 2, 3}) next.started(i);
    next.pass(1);
    auto last = std::async(std::launch::async, [&] { next.pass(3); });
    EXPECT_FALSE(readyWithin(last, 50ms));
    next.pass(2);
    ASSERT_TRUE(readyWithin(last, 5000ms));
}

TEST(ShardOrderGateTest, SeventhResultInFlightWaitsForTheMergeThread) {
    ShardOrderGate gate;
    for (int i = 0; i < 7; ++i) gate.started(i);
    for (int i = 0; i < 6; ++i) gate.pass(i);
    std::atomic<bool> passed{false};
    auto seventh = std::async(std::launch::async, [&] {
        gate.pass(6);
        passed = true;
    });
    EXPECT_FALSE(readyWithin(seventh, 100ms));
    EXPECT_FALSE(passed);
    gate.received();  // the merge thread takes one
    ASSERT_TRUE(readyWithin(seventh, 5000ms));
    EXPECT_TRUE(passed);
    EXPECT_EQ(gate.inFlight(), 6u);
}

TEST(ShardOrderGateTest, ShardOvertakenBeforeItBeganIsNotHeldToTheBound) {
    // Shard 1's walker was slow to begin; shards 2 and 3 passed and fill the bound. The merge
    // thread needs shard 1 before it can take either, so shard 1 must pass.
    ShardOrderGate gate(2);
    gate.started(0);
    gate.pass(0);
    gate.received();
    for (int i : {2, 3}) {
        gate.started(i);
        gate.pass(i);
    }
    gate.started(1);
    auto overtaken = std::async(std::launch::async, [&] { gate.pass(1); });
    ASSERT_TRUE(readyWithin(overtaken, 5000ms));
    // Shard 4 comes after every passed shard: the bound holds it until the merge thread takes one.
    gate.started(4);
    auto next = std::async(std::launch::async, [&] { gate.pass(4); });
    EXPECT_FALSE(readyWithin(next, 50ms));
    gate.received();
    gate.received();
    ASSERT_TRUE(readyWithin(next, 5000ms));
}

TEST(ShardOrderGateTest, ShardsNeverBegunAreNotWaitedFor) {
    // Unplaced-read shards take indexes 0 and 1 but never reach the engines.
    ShardOrderGate gate;
    gate.started(2);
    gate.started(3);
    auto later = std::async(std::launch::async, [&] { gate.pass(3); });
    EXPECT_FALSE(readyWithin(later, 50ms));
    gate.pass(2);
    ASSERT_TRUE(readyWithin(later, 5000ms));
    // A shard that ends without having begun passes at once.
    gate.pass(9);
    EXPECT_EQ(gate.inFlight(), 3u);
}

TEST(ShardOrderGateTest, StopReleasesEveryWaiterWithAnError) {
    ShardOrderGate gate(1);
    for (int i = 0; i < 4; ++i) gate.started(i);
    gate.pass(0);  // the one result allowed in flight
    std::vector<std::future<void>> waiting;
    for (int i : {3, 2, 1}) waiting.push_back(std::async(std::launch::async, [&, i] { gate.pass(i); }));
    for (auto& w : waiting) EXPECT_FALSE(readyWithin(w, 30ms));
    gate.stop();  // the merge thread or a pool failed
    for (auto& w : waiting) {
        ASSERT_TRUE(readyWithin(w, 5000ms));
        EXPECT_THROW(w.get(), RuntimeError);
    }
    EXPECT_THROW(gate.pass(7), RuntimeError);
}

}  // namespace
