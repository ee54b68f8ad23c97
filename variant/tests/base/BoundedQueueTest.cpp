/*
 * Tests a bounded queue of void pointers that closes when nullptr is pushed. After that, push
 * returns false, and pop returns the items queued earlier in order, then nullptr on every call.
 * Items are integers offset by one, so id 0 never becomes a null pointer. Blocking is observed by
 * waiting briefly on futures whose threads run push or pop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "base/BoundedQueue.h"

namespace {

void* item(uintptr_t id) { return reinterpret_cast<void*>(id + 1); }
uintptr_t idOf(void* p) { return reinterpret_cast<uintptr_t>(p) - 1; }

// True when the call has not returned within 30 ms.
bool stillBlocked(std::future<bool>& f) {
    return f.wait_for(std::chrono::milliseconds(30)) == std::future_status::timeout;
}

}  // namespace

TEST(BoundedQueue, ClosingDeliversWhatWasQueuedThenNull) {
    BoundedQueue q(4);
    EXPECT_TRUE(q.push(item(1)));
    EXPECT_TRUE(q.push(item(2)));
    // The first nullptr is accepted and closes the queue, so both later pushes are refused.
    EXPECT_TRUE(q.push(nullptr));
    EXPECT_FALSE(q.push(nullptr));
    EXPECT_FALSE(q.push(item(3)));
    EXPECT_EQ(q.pop(), item(1));
    EXPECT_EQ(q.pop(), item(2));
    // Once the items queued before closing are drained, each pop returns nullptr.
    EXPECT_EQ(q.pop(), nullptr);
    EXPECT_EQ(q.pop(), nullptr);
}

TEST(BoundedQueue, FullQueueBlocksProducerUntilPop) {
    BoundedQueue q(1);
    ASSERT_TRUE(q.push(item(1)));
    // Capacity 1 is already used, so this push has to wait on its own thread.
    auto second = std::async(std::launch::async, [&] { return q.push(item(2)); });
    EXPECT_TRUE(stillBlocked(second));
    EXPECT_EQ(q.pop(), item(1));
    EXPECT_TRUE(second.get());
    EXPECT_EQ(q.pop(), item(2));
}

TEST(BoundedQueue, CloseWakesBlockedProducersAndConsumers) {
    BoundedQueue full(1);
    ASSERT_TRUE(full.push(item(1)));
    std::vector<std::future<bool>> producers;
    for (int i = 0; i < 3; ++i)
        producers.push_back(
            std::async(std::launch::async, [&, i] { return full.push(item(10 + i)); }));
    for (auto& p : producers) EXPECT_TRUE(stillBlocked(p));
    // Closing does not wait for room in a full queue, and it releases the three waiting producers
    // with false.
    full.push(nullptr);
    for (auto& p : producers) EXPECT_FALSE(p.get());  // refused, so still the producer's
    EXPECT_EQ(full.pop(), item(1));
    // The item queued before the close still comes out ahead of nullptr.
    EXPECT_EQ(full.pop(), nullptr);

    BoundedQueue empty(2);
    std::vector<std::future<void*>> consumers;
    for (int i = 0; i < 3; ++i)
        consumers.push_back(std::async(std::launch::async, [&] { return empty.pop(); }));
    EXPECT_EQ(consumers[0].wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    empty.push(nullptr);
    for (auto& c : consumers) EXPECT_EQ(c.get(), nullptr);
}

TEST(BoundedQueue, ManyProducersAndConsumersLoseNothing) {
    // Closing while producers still push: every accepted item arrives exactly once, and no
    // refused one arrives at all.
    const int kProducers = 4, kConsumers = 3, kPerProducer = 500;
    for (bool closeEarly : {false, true}) {
        for (int round = 0; round < 10; ++round) {
            BoundedQueue q(3);
            std::vector<std::vector<uintptr_t>> accepted(kProducers), received(kConsumers);
            std::vector<std::thread> threads;
            std::atomic<int> producersDone{0};
            for (int p = 0; p < kProducers; ++p) {
                threads.emplace_back([&, p] {
                    for (int i = 0; i < kPerProducer; ++i) {
                        // Ids are distinct across producers, and id / kPerProducer recovers the
                        // producer.
                        uintptr_t id = static_cast<uintptr_t>(p) * kPerProducer + i;
                        if (q.push(item(id))) accepted[p].push_back(id);
                    }
                    producersDone.fetch_add(1);
                });
            }
            for (int c = 0; c < kConsumers; ++c) {
                threads.emplace_back([&, c] {
                    while (void* p = q.pop()) received[c].push_back(idOf(p));
                });
            }
            // With closeEarly, the close lands after 300 µs, possibly while pushes are still
            // running; otherwise every producer has finished and none was refused.
            if (closeEarly) {
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            } else {
                while (producersDone.load() < kProducers) std::this_thread::yield();
            }
            q.push(nullptr);
            for (auto& t : threads) t.join();

            // The queue is FIFO: each consumer sees one producer's items in push order.
            for (auto& r : received) {
                std::vector<uintptr_t> last(kProducers, 0);
                for (uintptr_t id : r) {
                    // last holds id + 1, so a producer's first id, even 0, passes against the
                    // initial 0.
                    EXPECT_GT(id + 1, last[id / kPerProducer]);
                    last[id / kPerProducer] = id + 1;
                }
            }
            std::vector<uintptr_t> sent, got;
            for (auto& a : accepted) sent.insert(sent.end(), a.begin(), a.end());
            for (auto& r : received) got.insert(got.end(), r.begin(), r.end());
            std::sort(sent.begin(), sent.end());
            std::sort(got.begin(), got.end());
            // Sorting both lists makes this a multiset check: no loss, no duplicate, nothing
            // refused delivered.
            ASSERT_EQ(sent, got) << "closeEarly=" << closeEarly << " round " << round;
            if (!closeEarly) {
                EXPECT_EQ(got.size(), size_t(kProducers * kPerProducer));
            }
        }
    }
}
