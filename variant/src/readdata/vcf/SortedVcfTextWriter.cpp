/*
 * Buffers copies of lines with their contig and position in an arena, and whenever the buffered
 * bytes reach the limit sorts them by VcfTextRecordLess and appends them as one run to a temporary
 * file. Each run's byte range is recorded under its file's path in runs_. By default every run of
 * a writer goes into one file; otherwise each run gets its own file, closed at once. flush must
 * come last; takeRuns hands the files over, and the destructor deletes those it did not hand over.
 */
#include "readdata/vcf/SortedVcfTextWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Exception.h"
#include "base/TempFile.h"
#include "base/TextParse.h"
#include "readdata/io/IOHandle.h"

namespace {

// vcf_merge_one_file_per_worker, read once: 0 gives each run a file of its own.
bool oneFilePerWorker() {
    // An unset variable gives true, a value that is not a whole number throws on the first call,
    // and 0 gives false.
    static const bool value = [] {
        const char* text = getenv("vcf_merge_one_file_per_worker");
        if (!text) return true;
        int value = 0;
        if (parseInteger(text, value) != 0) {
            throw InvalidArgument(formatMessage(
                "Invalid vcf_merge_one_file_per_worker '%s': not a whole number", text));
        }
        return value != 0;
    }();
    return value;
}

// The directory of a path: up to its last '/' or '\\' ("/" for a file in the root), or ".".
std::string directoryOf(const std::string& path) {
    // Examples: "out/a.vcf" gives "out", "/a.vcf" gives "/", and "a.vcf" gives ".".
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

}  // namespace

SortedVcfTextWriter::SortedVcfTextWriter(const std::string& name, const std::string& outputPath,
                                         const std::string& tempDir, int64_t byteLimit)
    : name_(name), outputPath_(outputPath), tempDir_(tempDir), byteLimit_(byteLimit) {}

SortedVcfTextWriter::~SortedVcfTextWriter() {
    if (temp_) temp_->close();
    for (const auto& entry : runs_) unlink(entry.first.c_str());
    if (!tempPath_.empty()) unlink(tempPath_.c_str());
}

VcfRunMap SortedVcfTextWriter::takeRuns() {
    VcfRunMap runs;
    runs.swap(runs_);
    // Cleared so the destructor does not delete the file the caller now owns.
    tempPath_.clear();
    return runs;
}

void SortedVcfTextWriter::add(int32_t contig, int32_t pos, const char* text, int32_t length) {
    // The copy includes the terminating zero and buffered_ counts it, though only length bytes are
    // written.
    const int32_t size = length + 1;
    char* copy = texts_.copy(text, size_t(size));
    buffered_ += size;
    VcfTextRecord record;
    record.contig = contig;
    record.pos = pos;
    record.length = length;
    record.span = 1;
    record.text = copy;
    records_.push_back(record);
    if (buffered_ >= byteLimit_) sortAndWrite();
}

void SortedVcfTextWriter::openTempFile() {
    std::string directory = tempDir_.empty() ? directoryOf(outputPath_) : tempDir_;
    tempPath_ = tempfile(directory, outputPath_, 0);
    temp_ = IOHandle::openDecompressed(tempPath_, "w");
    if (!temp_) {
        int err = errno;
        throw RuntimeError(formatMessage("%s: Cannot not open file %s, %s", name_.c_str(),
                                         tempPath_.c_str(), strerror(err)));
    }
    runStart_ = 0;
}

void SortedVcfTextWriter::closeTempFile() {
    // The handle is moved out first so temp_ is null even when close fails and this throws; close
    // reports write errors that stuck to the handle.
    std::unique_ptr<IOHandle> temp = std::move(temp_);
    if (temp->close() != 0) {
        throw RuntimeError(formatMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                         tempPath_.c_str(), temp->errorText()));
    }
    runStart_ = 0;
}

void SortedVcfTextWriter::sortAndWrite() {
    if (records_.empty()) return;
    if (!temp_) openTempFile();
    std::sort(records_.begin(), records_.end(), VcfTextRecordLess());
    // Write failures stick to the handle and come out when it is closed.
    for (const VcfTextRecord& record : records_) temp_->write(record.text, size_t(record.length));
    temp_->flush();
    // The offset after the flush is where this run ends and where the next run in the same file
    // starts.
    int64_t end = temp_->seek(0, SEEK_CUR);
    if (end < 0) {
        throw RuntimeError(formatMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                         tempPath_.c_str(), temp_->errorText()));
    }
    runs_[tempPath_].emplace_back(runStart_, end);
    runStart_ = end;
    // When closed here, the next run opens a new file under a new path, so each path in runs_
    // holds one run.
    if (!oneFilePerWorker()) closeTempFile();
    buffered_ = 0;
    texts_.release();
    records_.clear();
}

void SortedVcfTextWriter::flush() {
    sortAndWrite();
    if (temp_) closeTempFile();
}
