// Named process-wide timers, per-thread CPU and wall times, and the memory figures the
// driver and the algos report.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>

// CPU and wall times of the calling thread, in microseconds.
struct ThreadTimes {
    int64_t user = 0;
    int64_t sys = 0;
    int64_t real = 0;
};

// One named timer. Any thread may add to it at any time; the report scales the measured
// times from the timed calls to all calls.
struct TimerRecord {
    std::atomic<int64_t> user{0};
    std::atomic<int64_t> sys{0};
    std::atomic<int64_t> real{0};
    std::atomic<uint32_t> timedCalls{0};
    std::atomic<uint32_t> untimedCalls{0};

    // Adds the times between two samples of getThreadTimes as one timed call.
    void addTimed(const ThreadTimes& before, const ThreadTimes& after) {
        user.fetch_add(after.user - before.user, std::memory_order_relaxed);
        sys.fetch_add(after.sys - before.sys, std::memory_order_relaxed);
        real.fetch_add(after.real - before.real, std::memory_order_relaxed);
        timedCalls.fetch_add(1, std::memory_order_relaxed);
    }
    // Counts a call that was not measured.
    void addUntimed() { untimedCalls.fetch_add(1, std::memory_order_relaxed); }
};

// The timer of that name, created on first request. The pointer stays valid for the life
// of the process.
TimerRecord* getTimer(const char* name);

// The calling thread's user and system CPU time (0 when they cannot be read) and the
// wall-clock time (0 when it cannot be read).
void getThreadTimes(ThreadTimes* out);

// Writes one line per timer with at least one timed call, in name order, then the
// "overall:" line of peak memory and process times. With reset, every timer is zeroed
// and the process figures start again from now.
void printTimers(std::ostream& out, bool reset = false);

// Seconds since the epoch.
double wallClockSeconds();

// Peak resident size of the process, in bytes.
uint64_t peakMemory();

// Current resident size of the process, in bytes; 0 when it cannot be read.
uint64_t currentMemory();
