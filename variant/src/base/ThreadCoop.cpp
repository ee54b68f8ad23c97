#include "base/ThreadCoop.h"

#include <algorithm>
#include <cassert>
#include <chrono>

namespace {

// -1 outside any pool, 0 on a worker, one more for each task the thread runs inside help;
// prioritize takes a non-pool thread below -1.
thread_local int tNested = -1;
thread_local int tWorkerIndex = -1;

// Levels beyond the deepest queue share it: a thread there still takes the tasks it
// submits, so waits cannot deadlock however deep tasks nest.
int queueOf(int level) {
    int q = level >= 0 ? level : -level - 1;
    return std::min(q, thread_coop::kLevels - 1);
}

}  // namespace

thread_coop::thread_coop(TimerRecord* idleTimer) : idleTimer_(idleTimer) {}

thread_coop::~thread_coop() {
    // Unwinding past a pool whose owner never joined must not end the process.
    if (!workers_.empty()) join();
}

void thread_coop::addWorker(WorkerBody body) {
    std::lock_guard<std::mutex> lock(mutex_);
    int index = static_cast<int>(workers_.size());
    workers_.emplace_back(&thread_coop::workerLoop, this, std::move(body), index);
    ++active_;
}

std::future<void> thread_coop::async(std::function<void()> task) {
    Task t{std::move(task), std::promise<void>()};
    std::future<void> result = t.done.get_future();
    enqueue(std::move(t));
    return result;
}

void thread_coop::enqueue(Task&& task) {
    int q = queueOf(tNested);
    std::lock_guard<std::mutex> lock(mutex_);
    // Threads waiting at level q or shallower may take the task; wake one that no earlier
    // notification has claimed yet.
    for (int k = q; k >= 0; --k) {
        Level& level = taskq_[k];
        if (level.waiters > level.woken) {
            ++level.woken;
            level.wake.notify_one();
            break;
        }
    }
    taskq_[q].tasks.push_back(std::move(task));
}

bool thread_coop::dequeue(Task& holder, int timeoutMs) {
    assert(tNested >= 0);
    const int level = queueOf(tNested);
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline;  // read the clock only once a task is not at hand
    bool haveDeadline = false;
    ThreadTimes idleStart;
    bool timingIdle = false;
    auto endIdle = [&] {
        if (!timingIdle) return;
        ThreadTimes now;
        getThreadTimes(&now);
        idleTimer_->addTimed(idleStart, now);
    };

    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t interruptsSeen = interrupts_;
    for (;;) {
        for (int k = kLevels - 1; k >= level; --k) {
            std::deque<Task>& tasks = taskq_[k].tasks;
            if (!tasks.empty()) {
                holder = std::move(tasks.front());
                tasks.pop_front();
                lock.unlock();
                endIdle();
                return true;
            }
        }
        if (timeoutMs == 0 || active_ < 1 || interrupts_ != interruptsSeen) break;
        Clock::time_point now = Clock::now();
        if (!haveDeadline) {
            deadline = now + std::chrono::milliseconds(timeoutMs);
            haveDeadline = true;
        }
        if (timeoutMs > 0 && now >= deadline) break;
        if (idleTimer_ && !timingIdle) {
            // Sample the clocks outside the lock, then look for tasks again.
            lock.unlock();
            getThreadTimes(&idleStart);
            timingIdle = true;
            lock.lock();
            continue;
        }
        Clock::duration wait = timeoutMs < 0 ? Clock::duration(std::chrono::hours(1))
                                             : Clock::duration(deadline - now);
        Level& mine = taskq_[level];
        ++mine.waiters;
        mine.wake.wait_for(lock, wait);
        --mine.waiters;
        if (mine.woken > 0) --mine.woken;
    }
    lock.unlock();
    endIdle();
    return false;
}

void thread_coop::help(int timeoutMs) {
    if (tNested < 0) {
        std::this_thread::yield();
        return;
    }
    Task holder;
    while (dequeue(holder, timeoutMs)) {
        ++tNested;
        try {
            holder.run();
            holder.done.set_value();
        } catch (...) {
            // The failure belongs to whoever waits on the task, not to this thread.
            holder.done.set_exception(std::current_exception());
        }
        --tNested;
        holder.run = nullptr;  // release what the task captured before waiting again
    }
}

void thread_coop::releaseActive(std::unique_lock<std::mutex>&) {
    if (--active_ >= 1) return;
    // Nobody is left to submit: every waiter must see that and stop waiting.
    for (Level& level : taskq_) {
        level.woken = level.waiters;
        level.wake.notify_all();
    }
}

void thread_coop::workerLoop(WorkerBody body, int index) {
    tNested = 0;
    tWorkerIndex = index;
    if (body) body(index);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        releaseActive(lock);
    }
    help(-1);
}

void thread_coop::interruptWaits() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++interrupts_;
    for (Level& level : taskq_) {
        level.woken = level.waiters;
        level.wake.notify_all();
    }
}

void thread_coop::join() {
    std::this_thread::yield();
    std::vector<std::thread> threads;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        releaseActive(lock);
        threads.swap(workers_);
    }
    for (std::thread& t : threads) t.join();
    std::lock_guard<std::mutex> lock(mutex_);
    ++active_;
}

size_t thread_coop::workerCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return workers_.size();
}

void thread_coop::prioritize() {
    assert(tNested < 0);
    --tNested;
}

int thread_coop::workerIndex() { return tWorkerIndex; }

int& thread_coop::workerIndexRef() { return tWorkerIndex; }
