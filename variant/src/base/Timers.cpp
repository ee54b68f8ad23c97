#include "base/Timers.h"

#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace {

int64_t toMicros(const timeval& tv) {
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + static_cast<int64_t>(tv.tv_usec);
}

int64_t nowMicros() {
    timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return 0;
    return toMicros(tv);
}

struct TimerTable {
    std::mutex mutex;
    std::map<std::string, TimerRecord> timers;
    int64_t processStart = nowMicros();
    int64_t userBaseline = 0;
    int64_t sysBaseline = 0;
};

// Never destroyed: threads may still time work while the process exits.
TimerTable& table() {
    static TimerTable* t = new TimerTable;
    return *t;
}

// Takes the process start time at start-up.
[[maybe_unused]] TimerTable& gStartupTable = table();

}  // namespace

TimerRecord* getTimer(const char* name) {
    TimerTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return &t.timers.try_emplace(name).first->second;
}

void getThreadTimes(ThreadTimes* out) {
    rusage ru;
    if (getrusage(RUSAGE_THREAD, &ru) == 0) {
        out->user = toMicros(ru.ru_utime);
        out->sys = toMicros(ru.ru_stime);
    } else {
        out->user = 0;
        out->sys = 0;
    }
    out->real = nowMicros();
}

void printTimers(std::ostream& out, bool reset) {
    TimerTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    char line[1024];
    for (auto& [name, rec] : t.timers) {
        uint32_t timed = rec.timedCalls.load();
        if (timed > 0) {
            uint32_t calls = timed + rec.untimedCalls.load();
            double scale = calls * 1e-6 / timed;
            snprintf(line, sizeof line, "%s: %u calls %.3f user %.3f sys %.3f real\n", name.c_str(),
                     calls, rec.user.load() * scale, rec.sys.load() * scale,
                     rec.real.load() * scale);
            out << line;
        }
        if (reset) {
            rec.user = 0;
            rec.sys = 0;
            rec.real = 0;
            rec.timedCalls = 0;
            rec.untimedCalls = 0;
        }
    }

    unsigned long long mem = 0, user = 0, sys = 0, real = 0;
    int64_t userNow = 0, sysNow = 0;
    rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) == 0) {
        mem = static_cast<unsigned long long>(ru.ru_maxrss) * 1024;  // Linux reports KiB
        userNow = toMicros(ru.ru_utime);
        sysNow = toMicros(ru.ru_stime);
        user = static_cast<unsigned long long>(userNow - t.userBaseline);
        sys = static_cast<unsigned long long>(sysNow - t.sysBaseline);
    }
    int64_t now = nowMicros();
    if (now != 0) real = static_cast<unsigned long long>(now - t.processStart);
    snprintf(line, sizeof line,
             "overall: %llu mem %llu.%03llu user %llu.%03llu sys %llu.%03llu real\n", mem,
             user / 1000000, user % 1000000 / 1000, sys / 1000000, sys % 1000000 / 1000,
             real / 1000000, real % 1000000 / 1000);
    out << line;

    if (reset) {
        // The next report covers CPU and wall time from here on alike.
        t.userBaseline = userNow;
        t.sysBaseline = sysNow;
        t.processStart = now;
    }
}

double wallClockSeconds() {
    timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return 0;
    return static_cast<double>(tv.tv_sec) + tv.tv_usec * 1e-6;
}

uint64_t peakMemory() {
    rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0) return 0;
    return static_cast<uint64_t>(ru.ru_maxrss) * 1024;
}

uint64_t currentMemory() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long size = 0, resident = 0;
    int n = fscanf(f, "%llu %llu", &size, &resident);
    fclose(f);
    if (n != 2) return 0;
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? resident * static_cast<uint64_t>(page) : 0;
}
