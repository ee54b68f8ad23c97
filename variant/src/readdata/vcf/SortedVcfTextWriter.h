// Per-worker buffering of VCF-like lines produced in no order: the lines are kept in memory up
// to a byte limit, then sorted and appended as one run to a temporary file of the worker's. The
// runs of all workers are merged at the end (mergeVcfTextOutputs).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "readdata/vcf/VcfTextArena.h"
#include "readdata/vcf/VcfTextRecord.h"

class IOHandle;

// Path of a text file -> the byte ranges [start, end) of the sorted runs in it, in writing
// order; an end of 0 or less means the end of the file.
using VcfRunMap = std::map<std::string, std::vector<std::pair<int64_t, int64_t>>>;

class SortedVcfTextWriter {
public:
    // name prefixes messages; temporary files go to tempDir, or next to outputPath when it is
    // empty; a run is written whenever byteLimit bytes of text are buffered.
    SortedVcfTextWriter(const std::string& name, const std::string& outputPath,
                        const std::string& tempDir, int64_t byteLimit);
    // Deletes the temporary files that takeRuns did not hand over; writes nothing.
    ~SortedVcfTextWriter();
    SortedVcfTextWriter(const SortedVcfTextWriter&) = delete;
    SortedVcfTextWriter& operator=(const SortedVcfTextWriter&) = delete;

    // Buffers a copy of one line; text[length] must be its terminating zero. contig is the
    // line's index in the contig list the merge will be given.
    void add(int32_t contig, int32_t pos, const char* text, int32_t length);
    // Writes the buffered lines as one sorted run.
    void sortAndWrite();
    // The last operation: writes what is buffered and closes the temporary file.
    void flush();

    const VcfRunMap& runs() const { return runs_; }
    // Hands the runs, and with them the deletion of their files, to the caller.
    VcfRunMap takeRuns();

private:
    void openTempFile();
    void closeTempFile();

    std::string name_;
    std::string outputPath_;
    std::string tempDir_;
    std::string tempPath_;
    int64_t byteLimit_;
    std::deque<VcfTextRecord> records_;
    int64_t buffered_ = 0;
    std::unique_ptr<IOHandle> temp_;
    int64_t runStart_ = 0;
    VcfRunMap runs_;
    // Texts live in chunks of at least 1 MiB, freed after each run.
    VcfTextArena texts_{1048576};
};
