// Joins BAM part files into one BAM: the parts' compressed blocks are copied byte for byte
// (no record is decoded again) behind the header as each part is handed over, the part then
// removed, and their index data is merged with offsets shifted by the bytes already written.
// The output and its index keep temporary names until close() succeeds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamIndexHelper.h"
#include "readdata/bam/ParallelReadWriter.h"
#include "readdata/io/AsyncWriteHelper.h"
#include "readdata/io/StagedOutput.h"

class ParallelBamWriter : public ParallelReadWriter {
public:
    ParallelBamWriter(const std::string& path, const WriterOptions& options);
    // Without close(), the output is left unfinished (no end-of-file block, no index).
    ~ParallelBamWriter() override;

    // Path "-" writes to standard output; the index goes to <path>.bai or option
    // "output_index_file".
    void open(BamHeader* header) override;
    void mergePart(std::unique_ptr<ReadWriterPart> part) override;
    void close() override;

    int64_t outputLength() const { return outputLength_; }

private:
    // Appends count bytes of an open part file to the output.
    void copyPart(FILE* in, const std::string& partPath, int64_t count);
    // The same inside the kernel (copy_file_range), without passing the bytes through this
    // process and, where the file system shares extents, without copying them at all. False
    // when the files do not allow it: nothing was written, the caller copies.
    bool copyPartInKernel(FILE* in, const std::string& partPath, int64_t count);
    void writeOutput(const void* data, size_t n);
    [[noreturn]] void writeOutputFailed() const;
    // Releases everything without finishing the output.
    void abandon();

    std::unique_ptr<AsyncWriteHelper> writer_;
    FILE* out_ = nullptr;
    int64_t outputLength_ = 0;
    uint8_t eofBlock_[28] = {};
    std::unique_ptr<BamIndex> index_;
    std::unique_ptr<BamIndexHelper> builder_;
    bool failed_ = false;
    // Cleared by the first part copy_file_range cannot join (another kind of output).
    bool kernelCopy_ = true;
    StagedOutput staged_;
    StagedOutput stagedIndex_;  // for "output_index_file"
};
