// A text output of the repeat algos: written under a temporary name and moved into place
// only when every write and the close succeeded, so that a full disk never leaves a cut
// model or detail file looking complete.
#pragma once

#include <cstdio>
#include <string>

#include "readdata/io/StagedOutput.h"

class RepeatTextOutput {
public:
    // Throws RuntimeError "<algo>: Failed open <kind> file <path>: <reason>".
    RepeatTextOutput(const std::string& algoName, const char* kind, const std::string& path);
    // An output not closed is removed.
    ~RepeatTextOutput();
    RepeatTextOutput(const RepeatTextOutput&) = delete;
    RepeatTextOutput& operator=(const RepeatTextOutput&) = delete;

    FILE* file() const { return file_; }
    // Closes and publishes; a write or close error removes the file and throws RuntimeError
    // "<algo>: Failed to write <kind> file <path>: <reason>".
    void close();

private:
    std::string algoName_;
    std::string kind_;
    std::string path_;
    StagedOutput staged_;
    FILE* file_ = nullptr;
};
