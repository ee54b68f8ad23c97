#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Timers.h"

namespace {

std::string report(bool reset = false) {
    std::ostringstream out;
    printTimers(out, reset);
    return out.str();
}

// Burns CPU on the calling thread until it has used at least ms milliseconds more.
void spinCpu(int ms) {
    ThreadTimes start, now;
    getThreadTimes(&start);
    volatile uint64_t sink = 0;
    do {
        for (int i = 0; i < 100000; ++i) sink = sink + i;
        getThreadTimes(&now);
    } while ((now.user + now.sys) - (start.user + start.sys) < ms * 1000);
}

// The user, system and wall seconds of the report's overall line.
std::vector<double> overallTimes(const std::string& text) {
    std::smatch m;
    std::regex re("overall: [0-9]+ mem ([0-9.]+) user ([0-9.]+) sys ([0-9.]+) real");
    if (!std::regex_search(text, m, re)) return {-1, -1, -1};
    return {std::stod(m[1]), std::stod(m[2]), std::stod(m[3])};
}

}  // namespace

TEST(Timers, SameNameSameRecord) {
    EXPECT_EQ(getTimer("timers.same"), getTimer("timers.same"));
    EXPECT_NE(getTimer("timers.same"), getTimer("timers.other"));
}

TEST(Timers, ReportScalesTimedCallsToAllCallsAndSkipsUnusedTimers) {
    getTimer("timers.never");                  // created, never used
    getTimer("timers.untimed")->addUntimed();  // counted but never measured
    TimerRecord* t = getTimer("timers.scaled");
    for (int i = 0; i < 3; ++i) {
        ThreadTimes before{1000, 0, 5000000}, after{1000 + 100000, 20000, 5000000 + 500000};
        t->addTimed(before, after);
        t->addUntimed();
    }

    std::string text = report();
    EXPECT_NE(text.find("timers.scaled: 6 calls 0.600 user 0.120 sys 3.000 real\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("timers.never"), std::string::npos) << text;
    EXPECT_EQ(text.find("timers.untimed"), std::string::npos) << text;
    // The overall line always ends the report, with three decimals on each time.
    EXPECT_TRUE(std::regex_search(
        text, std::regex("\noverall: [0-9]+ mem [0-9]+\\.[0-9]{3} user [0-9]+\\.[0-9]{3} sys "
                         "[0-9]+\\.[0-9]{3} real\n$")))
        << text;
}

TEST(Timers, ResetZeroesTimersAndRestartsProcessFigures) {
    report(true);  // start from a clean slate
    TimerRecord* t = getTimer("timers.reset");
    t->addTimed(ThreadTimes{0, 0, 0}, ThreadTimes{0, 0, 2000});
    spinCpu(200);

    std::string before = report(true);
    EXPECT_NE(before.find("timers.reset: 1 calls 0.000 user 0.000 sys 0.002 real\n"),
              std::string::npos)
        << before;
    std::string after = report();
    EXPECT_EQ(after.find("timers.reset"), std::string::npos) << after;
    EXPECT_EQ(t->timedCalls.load(), 0u);
    EXPECT_EQ(t->real.load(), 0);

    std::vector<double> was = overallTimes(before), now = overallTimes(after);
    EXPECT_GE(was[0] + was[1], 0.15) << before;  // printed to the millisecond: leave slack
    EXPECT_LT(now[0] + now[1], was[0] + was[1] - 0.1) << after;
    EXPECT_LE(now[2], was[2]) << after;

    // Used again after the reset, the timer reports only the new call.
    t->addTimed(ThreadTimes{0, 0, 0}, ThreadTimes{0, 0, 1000});
    EXPECT_NE(report().find("timers.reset: 1 calls 0.000 user 0.000 sys 0.001 real\n"),
              std::string::npos);
}

TEST(Timers, ThreadTimesCountOnlyTheCallingThread) {
    ThreadTimes start, end;
    getThreadTimes(&start);
    std::thread busy([] { spinCpu(150); });
    busy.join();
    getThreadTimes(&end);
    EXPECT_LT((end.user + end.sys) - (start.user + start.sys), 50000);
    EXPECT_GE(end.real - start.real, 100000);

    getThreadTimes(&start);
    spinCpu(100);
    getThreadTimes(&end);
    EXPECT_GE((end.user + end.sys) - (start.user + start.sys), 100000);
    EXPECT_NEAR(wallClockSeconds(), end.real * 1e-6, 5.0);
}

TEST(Timers, MemoryFiguresAreBytes) {
    const size_t size = 64u << 20;
    uint64_t base = currentMemory();
    std::vector<char> block(size, 1);  // touched, so resident
    uint64_t grown = currentMemory();
    EXPECT_GE(grown, base + size - (4u << 20));
    EXPECT_GE(peakMemory(), size);  // the kernel updates the peak lazily
    EXPECT_EQ(block[size - 1], 1);
}
