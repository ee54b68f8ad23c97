// The cooperative thread pool. A thread that waits for work it submitted runs queued
// tasks itself instead of idling; tasks submitted from deeper nesting levels are served
// first, so nested work finishes before new outer work starts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Timers.h"

class thread_coop {
public:
    static constexpr int kLevels = 8;

    // The body a worker runs before it serves the remaining tasks; it gets the worker index.
    using WorkerBody = std::function<void(int)>;

    // idleTimer, when given, accumulates the time threads spend waiting for tasks.
    explicit thread_coop(TimerRecord* idleTimer = nullptr);
    // Joins workers that are still running; tasks still queued are dropped and their
    // futures report a broken promise.
    ~thread_coop();
    thread_coop(const thread_coop&) = delete;
    thread_coop& operator=(const thread_coop&) = delete;

    // Starts one more worker thread: it runs body, then serves tasks until no thread that
    // could submit more is active and nothing is left for it.
    void addWorker(WorkerBody body);

    // Queues task at the caller's nesting level. The future becomes ready when the task
    // has run and rethrows what the task threw. Callers help(0) before waiting on it.
    std::future<void> async(std::function<void()> task);

    // On a pool thread, runs tasks of the caller's level or deeper until none arrives
    // within timeoutMs (0: only those already queued; negative: no limit). On any other
    // thread, yields the processor once.
    void help(int timeoutMs);

    // Releases the calling thread's active count, waits until every worker has finished
    // (serving all queued tasks) and counts the caller again. New workers may be added later.
    void join();

    // Ends every wait in help() now, so that workers whose bodies loop on a run flag see
    // it cleared at once rather than at the end of their timeout.
    void interruptWaits();

    // Number of worker threads started and not yet joined.
    size_t workerCount() const;

    // Makes what a non-pool thread submits run before what other non-pool threads submit.
    static void prioritize();

    // The calling thread's worker index within the pool that started it, -1 elsewhere.
    static int workerIndex();
    static int& workerIndexRef();

private:
    struct Task {
        std::function<void()> run;
        std::promise<void> done;
    };
    struct Level {
        std::deque<Task> tasks;
        std::condition_variable wake;
        int32_t waiters = 0;  // threads waiting on wake
        int32_t woken = 0;    // notifications sent to waiters that have not yet woken
    };

    void enqueue(Task&& task);
    bool dequeue(Task& holder, int timeoutMs);
    void workerLoop(WorkerBody body, int index);
    void releaseActive(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    Level taskq_[kLevels];
    std::vector<std::thread> workers_;
    int32_t active_ = 1;
    uint64_t interrupts_ = 0;  // bumped by interruptWaits
    TimerRecord* idleTimer_;
};
