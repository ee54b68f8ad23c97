// Tagged loggers writing timestamped lines to standard error through one shared engine.
#pragma once

#include <cstdio>

class Logger {
public:
    enum Level : int { kError = 0, kWarn = 1, kInfo = 2, kDebug = 3, kTrace = 4 };

    class Engine {
    public:
        virtual ~Engine() = default;
        virtual void write(int level, const char* message, const char* tag) = 0;
    };

    // With a tag, binds to the process-wide standard-error engine (made on first use).
    // With a null tag, says so on standard error and never logs.
    explicit Logger(const char* tag);

    bool enabled(int level) const { return engine_ && threshold_ >= level; }

    // Formats into a 1024-byte buffer (longer messages are cut) and writes one line when
    // the level passes the threshold.
    void log(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    int threshold() const { return threshold_; }
    const char* tag() const { return tag_; }

private:
    int threshold_ = kInfo;
    Engine* engine_ = nullptr;
    const char* tag_;
};

// Writes "<local date>/<time>.<microseconds> <tag> <LEVEL>:<message>\n" lines to a stdio
// stream, one formatted print per line.
class StdioLoggerEngine : public Logger::Engine {
public:
    explicit StdioLoggerEngine(FILE* out, int defaultThreshold = Logger::kInfo)
        : out_(out), defaultThreshold_(defaultThreshold) {}
    ~StdioLoggerEngine() override;
    void write(int level, const char* message, const char* tag) override;
    int defaultThreshold() const { return defaultThreshold_; }

    // The five-character name printed for a level.
    static const char* levelName(int level);

private:
    FILE* out_;
    int defaultThreshold_;
};
