// One read file made from many: each shard writes a part file with its own writer, and the
// parallel writer appends the parts in the order they are handed over and merges their
// index data into one index.
#pragma once

#include <memory>
#include <string>

#include "readdata/bam/ReadWriter.h"

// A shard's finished part: its file and the index data its writer left.
struct ReadWriterPart {
    std::string path;
    std::unique_ptr<WriterDataImpl> data;
};

// A new, unique, empty part file for a shard of outputPath, in tempDirectory or (when it is
// empty) next to the output; removed by an early end of the run. Throws RuntimeError.
std::string createPartFile(const std::string& outputPath, const std::string& tempDirectory,
                           int shard);

class ParallelReadWriter {
public:
    ParallelReadWriter(const std::string& path, const WriterOptions& options);
    virtual ~ParallelReadWriter();
    ParallelReadWriter(const ParallelReadWriter&) = delete;
    ParallelReadWriter& operator=(const ParallelReadWriter&) = delete;

    // Writes the header and starts the output; throws on failure.
    virtual void open(BamHeader* header) = 0;
    // Appends a part and deletes its file; throws on failure.
    virtual void mergePart(std::unique_ptr<ReadWriterPart> part) = 0;
    // Finishes the output and its index; throws on failure. A writer that failed earlier is
    // left unfinished. A second call does nothing.
    virtual void close() = 0;

    // Temporary files go here; empty: next to the output.
    void setTempDirectory(const std::string& dir) { tempDirectory_ = dir; }
    // Where this writer's temporary files go.
    std::string temporaryDirectory() const;
    // A new, unique temporary file for a shard's part (created empty).
    std::string partPath(int shard) const;

    // A writer for the format, "bam" or "cram" in any case (any other: InvalidArgument
    // naming it). The caller owns it.
    static std::unique_ptr<ParallelReadWriter> create(const std::string& path, FAHandle* reference,
                                                      const WriterOptions& options,
                                                      const std::string& formatName);
    using CramFactory = std::unique_ptr<ParallelReadWriter> (*)(const std::string&, FAHandle*,
                                                                const WriterOptions&);
    static void setCramFactory(CramFactory factory);

    const std::string& outputPath() const { return outputPath_; }

protected:
    std::string outputPath_;
    int level_ = -1;
    WriterOptions options_;
    std::string tempDirectory_;
};
