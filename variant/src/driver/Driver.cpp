#include "driver/Driver.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "base/Exception.h"
#include "base/TemporaryFiles.h"
#include "base/Url.h"
#include "driver/DriverHelp.h"
#include "driver/DriverOptionParser.h"
#include "driver/DriverRun.h"
#include "readdata/io/StagedOutput.h"

void printExceptionMessage(const char* message) {
    // A URL in a message never shows its password.
    std::string text = redactUrlsIn(message);
    fprintf(stderr, "%s%s", text.c_str(), !text.empty() && text.back() == '\n' ? "" : "\n");
}

void exitAtOnce(int status) {
    endTemporaryPaths();
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

void endRunOnException() {
    try {
        throw;
    } catch (const Exception& e) {
        printExceptionMessage(e.what());
    } catch (const std::exception& e) {
        // Out of memory and other library failures end the run the same way.
        printExceptionMessage(formatMessage("%s\n", e.what()));
    } catch (...) {
        std::terminate();
    }
    exitAtOnce(255);
}

int runDriver(int argc, char** argv) {
    if (argc < 2) {
        printUsage(argc > 0 ? argv[0] : "driver");
        return 0;
    }
    DriverCommandLine cl = splitCommandLine(argc, argv);
    DriverOptions opts;
    int status;
    try {
        status = parseDriverOptions(cl, opts);
        if (status == kGoOn) status = settleDriverOptions(opts);
    } catch (const Exception& e) {
        printExceptionMessage(e.what());
        exitAtOnce(255);
    }
    if (status != kGoOn) return status;
    if (opts.mode == MODE_HELP) return runHelpMode(cl);
    {
        DriverRun run(cl, opts);
        status = run.run();
    }
    // What a failed run left: unfinished outputs, parts, the job's directory.
    deferOutputPublishing(false);
    removeTemporaryPaths();
    return status;
}
