/*
 * Writes a text output to a staged file and publishes it only after a clean close. The constructor
 * stages the path and opens the staged file; close() checks the stream's error flag and the result
 * of fclose, then either publishes the file or discards it.
 */
#include "algo/demo/RepeatTextOutput.h"

#include <cerrno>
#include <cstring>

#include "base/Exception.h"

RepeatTextOutput::RepeatTextOutput(const std::string& algoName, const char* kind,
                                   const std::string& path)
    : algoName_(algoName), kind_(kind), path_(path) {
    try {
        staged_.stage(path);
    } catch (const RuntimeError& e) {
        throw RuntimeError(formatMessage("%s: Failed open %s file %s: %s", algoName.c_str(), kind,
                                         path.c_str(), e.what()));
    }
    file_ = fopen(staged_.path().c_str(), "w");
    if (!file_) {
        // errno is saved first because discard could change it.
        const int error = errno;
        staged_.discard();
        throw RuntimeError(formatMessage("%s: Failed open %s file %s: %s", algoName.c_str(), kind,
                                         path.c_str(), strerror(error)));
    }
}

RepeatTextOutput::~RepeatTextOutput() {
    if (file_) fclose(file_);
}

void RepeatTextOutput::close() {
    // A failed write anywhere before the close shows in the stream's error flag.
    int error = ferror(file_) ? (errno ? errno : EIO) : 0;
    if (fclose(file_) != 0 && !error) error = errno ? errno : EIO;
    // Nulled before any throw so the destructor does not close the stream a second time.
    file_ = nullptr;
    if (error) {
        staged_.discard();
        throw RuntimeError(formatMessage("%s: Failed to write %s file %s: %s", algoName_.c_str(),
                                         kind_.c_str(), path_.c_str(),
                                         strerror(error)));
    }
    staged_.publish();
}
