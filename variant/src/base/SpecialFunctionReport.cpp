/*
 * Prints framed error reports on standard error and turns a closed report of level 2 or more into
 * an InvalidArgument exception. mathErrorReport opens a frame. It records its level in a
 * process-wide variable under a mutex, and its routine, number and message in a per-thread frame.
 * The text, integer and value calls then print lines at that level and append to the frame's
 * details. A '.' terminator on any call prints the closing rule and, at a fatal level, throws with
 * the collected text.
 */
#include "base/SpecialFunctionReport.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "base/Exception.h"

// The rule above and below a report: 72 dollar signs.
#define HX_DOLLARS "$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$"

namespace {

constexpr int kBaseLevel = 0;
constexpr int kFatalLevel = 2;

std::mutex gLevelMutex;
// Last level reported by any thread; the follow-up calls read it to choose their format and to
// decide whether to print at all.
int gLastLevel = 0;

// What the open frame says, kept to build the exception text of a fatal report.
struct OpenFrame {
    std::string routine;
    long number = 0;
    std::string message;
    std::string details;
};
thread_local OpenFrame tFrame;

int lastLevel() {
    std::lock_guard<std::mutex> lock(gLevelMutex);
    return gLastLevel;
}

void closeIfEnded(char terminator, int level) {
    if (terminator != '.') return;
    fputs(HX_DOLLARS "\n \n", stderr);
    if (level < kFatalLevel) return;
    // A fatal argument error must not look like success: it ends the run as an error.
    OpenFrame frame = std::move(tFrame);
    tFrame = OpenFrame();
    throw InvalidArgument(formatMessage("%s reports error %ld: %s%s\n", frame.routine.c_str(),
                                        frame.number, frame.message.c_str(),
                                        frame.details.c_str()));
}

}  // namespace

void mathErrorReport(const char* routine, long number, int level, const char* message,
                     char terminator) {
    int effective = level + kBaseLevel;
    {
        std::lock_guard<std::mutex> lock(gLevelMutex);
        gLastLevel = effective;
    }
    if (effective < -1) return;
    tFrame = OpenFrame{routine, number, message, std::string()};
    fprintf(stderr, " \n" HX_DOLLARS "\n SUBPROGRAM %s REPORTS ERROR NO. %4ld\n", routine, number);
    bool fatal = effective >= kFatalLevel;
    fprintf(stderr, fatal ? lookupErrorFormat("%s \n") : "%s \n", message);
    closeIfEnded(terminator, effective);
}

void mathErrorText(const char* text, char terminator) {
    int level = lastLevel();
    if (level < -1) return;
    fprintf(stderr, level >= kFatalLevel ? lookupErrorFormat("%s \n") : "%s \n", text);
    tFrame.details += std::string(", ") + text;
    closeIfEnded(terminator, level);
}

void mathErrorInteger(const char* name, long value, char terminator) {
    int level = lastLevel();
    if (level < -1) return;
    if (level >= kFatalLevel) {
        fprintf(stderr, lookupErrorFormat("%s = %5ld\n"), name, value);
    } else {
        fprintf(stderr, "\t%s = %5ld\n", name, value);
    }
    // Example: a report ("R", 3, 2, "msg", ',') followed by ("N", 5, '.') throws "R reports error
    // 3: msg, N = 5" with a newline.
    tFrame.details += ", " + std::string(name) + " = " + std::to_string(value);
    closeIfEnded(terminator, level);
}

void mathErrorValue(const char* name, double value, char terminator) {
    int level = lastLevel();
    if (level < -1) return;
    fprintf(stderr, level >= kFatalLevel ? lookupErrorFormat("%s\t = %g \n") : "%s\t = %g \n", name,
            value);
    char text[64];
    snprintf(text, sizeof text, "%g", value);
    tFrame.details += ", " + std::string(name) + " = " + text;
    closeIfEnded(terminator, level);
}
