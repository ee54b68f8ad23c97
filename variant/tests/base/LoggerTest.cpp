/*
 * Checks the line layout written by StdioLoggerEngine, and the level filtering and message cutting
 * of a tagged Logger writing to standard error. Each line is matched against kLine.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

#include "base/Logger.h"

namespace {

// "YYYY-MM-DD/HH:MM:SS.uuuuuu <tag> <LEVEL>:<message>\n"
const std::regex kLine(R"(^(\d{4}-\d{2}-\d{2}/\d{2}:\d{2}:\d{2})\.\d{6} (\S+) (.{5}):(.*)\n$)");

// Formats a time as local date and time to the second, the part of the stamp that kLine captures.
std::string localStamp(time_t t) {
    struct tm local;
    localtime_r(&t, &local);
    char buf[64];
    strftime(buf, sizeof buf, "%F/%T", &local);
    return buf;
}

}  // namespace

TEST(Logger, EngineWritesOneTimestampedLinePerMessage) {
    // Levels 0 to 4 map to these names, each padded to five characters.
    const char* const names[] = {"ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};
    for (int level = 0; level <= 4; ++level) {
        FILE* f = tmpfile();
        ASSERT_NE(f, nullptr);
        time_t before = time(nullptr);
        // The message holds a '%' that must come out literally, so write does not treat it as a
        // format.
        StdioLoggerEngine(f).write(level, "disk 90% full", "BamWriter");
        time_t after = time(nullptr);
        rewind(f);
        char buf[256] = {};
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);

        std::string line(buf, n);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
        // The second may tick during the write, so either the stamp from before or the one from
        // after is accepted.
        EXPECT_TRUE(m[1] == localStamp(before) || m[1] == localStamp(after)) << line;
        EXPECT_EQ(m[2], "BamWriter");
        EXPECT_EQ(m[3], names[level]);
        EXPECT_EQ(m[4], "disk 90% full");
    }
}

TEST(Logger, TaggedLoggerWritesUpToInfoAndCutsLongMessages) {
    Logger log("LoggerTest");
    // The default threshold is kInfo, so the kDebug and kTrace calls below write nothing.
    EXPECT_EQ(log.threshold(), Logger::kInfo);
    std::string big(2000, 'x');
    testing::internal::CaptureStderr();
    log.log(Logger::kDebug, "hidden %d", 1);
    log.log(Logger::kTrace, "hidden %d", 2);
    log.log(Logger::kInfo, "shown %d", 3);
    log.log(Logger::kError, "%s", big.c_str());
    std::string err = testing::internal::GetCapturedStderr();

    size_t split = err.find('\n') + 1;
    std::smatch m;
    std::string first = err.substr(0, split), second = err.substr(split);
    ASSERT_TRUE(std::regex_match(first, m, kLine)) << err;
    EXPECT_EQ(m[2], "LoggerTest");
    EXPECT_EQ(m[3], "INFO ");
    EXPECT_EQ(m[4], "shown 3");
    ASSERT_TRUE(std::regex_match(second, m, kLine)) << err;
    EXPECT_EQ(m[3], "ERROR");
    // The 2000-character message is cut to 1023 characters, and the line still ends with a
    // newline.
    EXPECT_EQ(m[4], std::string(1023, 'x'));
}

TEST(Logger, NullTagSaysSoOnceAndNeverLogs) {
    testing::internal::CaptureStderr();
    // Constructing with a null tag writes a single INIT error line at once. The later log call
    // adds nothing, since the capture must match exactly one line.
    Logger log(nullptr);
    log.log(Logger::kError, "never written");
    std::string err = testing::internal::GetCapturedStderr();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(err, m, kLine)) << err;
    EXPECT_EQ(m[2], "INIT");
    EXPECT_EQ(m[3], "ERROR");
    EXPECT_EQ(m[4], "Initial logger with NULL tag.");
    // Such a logger is disabled even for errors.
    EXPECT_FALSE(log.enabled(Logger::kError));
}
