// A metric report file written under a temporary name and published only when it was
// closed cleanly, so that a failed run leaves no report looking complete.
#pragma once

#include <cstdio>
#include <string>

#include "readdata/io/StagedOutput.h"

struct StagedReport {
    StagedReport() = default;
    StagedReport(const StagedReport&) = delete;
    StagedReport& operator=(const StagedReport&) = delete;
    // An unfinished report is dropped with its staged file.
    ~StagedReport();

    // Creates the file and writes the header line and a newline. Throws InvalidArgument
    // "<errorPrefix>cannot open file <path>, <reason>".
    void open(const std::string& path, const std::string& header, const std::string& errorPrefix);
    // Closes and publishes; a write or close error throws
    // "<name>: Failed to close file <path>: <reason>" and drops the file.
    void close(const std::string& name);

    std::string path;
    StagedOutput staged;
    FILE* out = nullptr;
};
