/*
 * Implements Logger's formatting and the single standard-error engine that all tagged loggers
 * share. A tagged Logger copies the engine's default threshold once, at construction. log then
 * formats the message and passes it to the engine, which writes one timestamped line for each
 * call.
 */
#include "base/Logger.h"

#include <sys/time.h>

#include <cstdarg>
#include <ctime>

namespace {

void writeLogLine(FILE* out, int level, const char* message, const char* tag) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    char when[64];
    strftime(when, sizeof when, "%F/%T", &local);
    fprintf(out, "%s.%06d %s %s:%s\n", when, static_cast<int>(now.tv_usec), tag,
            StdioLoggerEngine::levelName(level), message);
}

// Made by the first tagged logger, during static initialisation, and never deleted.
StdioLoggerEngine* processEngine() {
    static StdioLoggerEngine* engine = [] {
        // Line buffering makes each log line reach stderr as soon as it ends.
        setvbuf(stderr, nullptr, _IOLBF, 0);
        return new StdioLoggerEngine(stderr, Logger::kInfo);
    }();
    return engine;
}

}  // namespace

Logger::Logger(const char* tag) : tag_(tag) {
    if (tag) {
        StdioLoggerEngine* engine = processEngine();
        engine_ = engine;
        threshold_ = engine->defaultThreshold();
        return;
    }
    // A null-tag logger keeps no engine, so enabled is false and it never logs. It reports itself
    // once under the INIT tag.
    setvbuf(stderr, nullptr, _IOLBF, 0);
    writeLogLine(stderr, kError, "Initial logger with NULL tag.", "INIT");
    fflush(stderr);
}

void Logger::log(int level, const char* format, ...) const {
    if (!enabled(level)) return;
    char message[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    engine_->write(level, message, tag_);
}

StdioLoggerEngine::~StdioLoggerEngine() { fflush(out_); }

void StdioLoggerEngine::write(int level, const char* message, const char* tag) {
    writeLogLine(out_, level, message, tag);
}

const char* StdioLoggerEngine::levelName(int level) {
    static const char* const kNames[] = {"ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};
    // Levels out of range are clamped, so -1 prints as ERROR and 9 as TRACE.
    if (level < Logger::kError) level = Logger::kError;
    if (level > Logger::kTrace) level = Logger::kTrace;
    return kNames[level];
}
