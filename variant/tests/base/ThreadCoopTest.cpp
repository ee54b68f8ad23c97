#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "base/ThreadCoop.h"

namespace {

// Submits one child, helps, waits on it: each level of the chain blocks on the next.
void chain(thread_coop& pool, int depth, std::atomic<int>& deepest) {
    deepest = std::max(deepest.load(), depth);
    if (depth == 0) return;
    std::future<void> child =
        pool.async([&pool, depth, &deepest] { chain(pool, depth - 1, deepest); });
    pool.help(0);
    child.get();
}

// Every task below the top level spawns fanout children and waits for them all.
void tree(thread_coop& pool, int fanout, int depth, std::atomic<int>& leaves) {
    if (depth == 0) {
        leaves.fetch_add(1);
        return;
    }
    std::vector<std::future<void>> children;
    for (int i = 0; i < fanout; ++i)
        children.push_back(pool.async([&, depth] { tree(pool, fanout, depth - 1, leaves); }));
    for (auto& c : children) {
        pool.help(0);
        c.wait();
    }
    for (auto& c : children) c.get();
}

}  // namespace

TEST(ThreadCoop, DeeperQueuesAreServedFirstAndEachQueueInOrder) {
    std::vector<std::string> order;  // only the single worker touches it until join
    thread_coop pool;
    pool.addWorker([&](int) {
        auto record = [&](const char* name) { return [&order, name] { order.push_back(name); }; };
        pool.async([&] {
            order.push_back("P");
            pool.async(record("P.1"));
            pool.async(record("P.2"));
        });
        pool.async(record("Q"));
        pool.help(0);  // P runs first, then its children (one queue deeper) before Q
    });
    pool.join();
    EXPECT_EQ(order, (std::vector<std::string>{"P", "P.1", "P.2", "Q"}));
}

TEST(ThreadCoop, PrioritizedThreadIsServedBeforeOtherOutsideThreads) {
    std::vector<std::string> order;
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    thread_coop pool;
    pool.addWorker([&](int) {
        started.wait();
        pool.help(0);
    });
    pool.async([&] { order.push_back("A"); });
    pool.async([&] { order.push_back("B"); });
    std::thread merger([&] {
        thread_coop::prioritize();
        pool.async([&] { order.push_back("M"); });
        pool.help(0);  // not a pool thread: runs nothing
    });
    merger.join();
    EXPECT_TRUE(order.empty());
    go.set_value();
    pool.join();
    EXPECT_EQ(order, (std::vector<std::string>{"M", "A", "B"}));
}

TEST(ThreadCoop, NestedWaitsNeverDeadlock) {
    // One worker must finish a chain where every task waits on its child, deeper than
    // there are queues; more workers must finish trees where every worker waits at once.
    for (int workers : {1, 2, 4}) {
        for (int round = 0; round < 5; ++round) {
            thread_coop pool;
            for (int i = 0; i < workers; ++i) pool.addWorker(nullptr);

            std::atomic<int> deepest{0};
            pool.async([&] { chain(pool, 12, deepest); }).get();
            EXPECT_EQ(deepest.load(), 12);

            std::atomic<int> leaves{0};
            std::vector<std::future<void>> roots;
            for (int r = 0; r < 8; ++r)
                roots.push_back(pool.async([&] { tree(pool, 6, 3, leaves); }));
            for (auto& f : roots) f.get();
            EXPECT_EQ(leaves.load(), 8 * 6 * 6 * 6) << workers << " workers";
            pool.join();
        }
    }
}

TEST(ThreadCoop, TaskExceptionReachesItsWaiterAndThePoolGoesOn) {
    thread_coop pool;
    pool.addWorker(nullptr);
    pool.addWorker(nullptr);

    std::future<void> failed = pool.async([] { throw RuntimeError("Error: task failed\n"); });
    EXPECT_THROW(
        {
            try {
                failed.get();
            } catch (const RuntimeError& e) {
                EXPECT_STREQ(e.what(), "Error: task failed\n");
                throw;
            }
        },
        RuntimeError);
    EXPECT_THROW(pool.async(std::function<void()>()).get(), std::bad_function_call);

    // A child's failure travels up through a waiting parent running on a pool thread.
    std::future<void> parent = pool.async([&pool] {
        std::future<void> child = pool.async([] { throw std::out_of_range("child"); });
        pool.help(0);
        child.get();
    });
    EXPECT_THROW(parent.get(), std::out_of_range);

    std::atomic<int> ran{0};
    std::vector<std::future<void>> more;
    for (int i = 0; i < 100; ++i) more.push_back(pool.async([&] { ran.fetch_add(1); }));
    for (auto& f : more) f.get();
    EXPECT_EQ(ran.load(), 100);
    pool.join();
}

TEST(ThreadCoop, WorkerIndicesAndJoinServesEveryQueuedTask) {
    EXPECT_EQ(thread_coop::workerIndex(), -1);
    thread_coop pool;
    std::atomic<int> ran{0};
    // Without workers nothing runs, and an outside thread's help does not run tasks either.
    std::vector<std::future<void>> futures;
    for (int i = 0; i < 500; ++i) futures.push_back(pool.async([&] { ran.fetch_add(1); }));
    pool.help(0);
    EXPECT_EQ(ran.load(), 0);

    for (int round = 0; round < 2; ++round) {
        std::mutex m;
        std::set<int> indices;
        for (int i = 0; i < 3; ++i) {
            pool.addWorker([&](int index) {
                std::lock_guard<std::mutex> lock(m);
                EXPECT_EQ(index, thread_coop::workerIndex());
                indices.insert(index);
            });
        }
        EXPECT_EQ(pool.workerCount(), 3u);
        for (int i = 0; i < 500; ++i) futures.push_back(pool.async([&] { ran.fetch_add(1); }));
        pool.join();
        EXPECT_EQ(pool.workerCount(), 0u);
        EXPECT_EQ(indices, (std::set<int>{0, 1, 2}));
        EXPECT_EQ(ran.load(), 500 * (round + 2));
    }
    for (auto& f : futures)
        EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

TEST(ThreadCoop, DestroyingThePoolBreaksPromisesOfQueuedTasks) {
    std::future<void> orphan;
    {
        thread_coop pool;
        orphan = pool.async([] {});
    }
    try {
        orphan.get();
        FAIL() << "an abandoned task reported success";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
}

TEST(ThreadCoop, IdleTimerCountsWaits) {
    TimerRecord* idle = getTimer("threadcoop.idle");
    {
        thread_coop pool(idle);
        pool.addWorker(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pool.join();
    }
    EXPECT_GE(idle->timedCalls.load(), 1u);
    EXPECT_GE(idle->real.load(), 40000);
}

TEST(ThreadCoop, InterruptEndsWorkersWaitingOnARunFlag) {
    // Workers that loop on a run flag with a long wait must leave as soon as the flag is
    // cleared and the waits are interrupted, not when their timeout runs out.
    thread_coop pool;
    std::atomic<bool> running{true};
    for (int i = 0; i < 3; ++i)
        pool.addWorker([&](int) {
            while (running) pool.help(3600 * 1000);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let them start waiting
    running = false;
    pool.interruptWaits();
    auto joined = std::async(std::launch::async, [&] { pool.join(); });
    ASSERT_EQ(joined.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}
