/*
 * Opens a report under a staged name after checking its directory, writes the header, and on close
 * hands the file to closeMetricsReport only if it was opened.
 */
#include "algo/metrics/StagedReport.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "algo/metrics/ReadMetricsAlgo.h"
#include "base/Exception.h"

StagedReport::~StagedReport() {
    if (out) fclose(out);
}

void StagedReport::open(const std::string& reportPath, const std::string& header,
                        const std::string& errorPrefix) {
    path = reportPath;
    auto refuse = [&](int error) {
        throw InvalidArgument(formatMessage("%scannot open file %s, %s", errorPrefix.c_str(),
                                            path.c_str(), strerror(error)));
    };
    // The directory must be writable and searchable before anything is staged.
    if (access(directoryOf(path).c_str(), W_OK | X_OK) != 0) refuse(errno);
    staged.stage(path);
    out = fopen(staged.path().c_str(), "w");
    if (!out) {
        // errno is saved before discard, which may change it, so the message names the fopen
        // failure.
        const int error = errno;
        staged.discard();
        refuse(error);
    }
    fputs(header.c_str(), out);
    fputc('\n', out);
}

void StagedReport::close(const std::string& name) {
    if (out) closeMetricsReport(out, staged, name, path);
}
