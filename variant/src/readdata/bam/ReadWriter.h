// The writer of one read file. BamWriter writes BAM with its BAI index; a part of a sharded
// run leaves its index data behind (writer data) for the parallel writer that joins parts.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "readdata/bam/BamHeader.h"
#include "readdata/bam/BamRecord.h"

class FAHandle;
class thread_coop;

using WriterOptions = std::map<std::string, std::string>;

// What a finished part leaves for the writer that joins it.
class WriterDataImpl {
public:
    virtual ~WriterDataImpl() = default;
};

class ReadWriter {
public:
    ReadWriter(const std::string& path, const WriterOptions& options);
    virtual ~ReadWriter();
    ReadWriter(const ReadWriter&) = delete;
    ReadWriter& operator=(const ReadWriter&) = delete;

    // Starts an output (null path: the writer's path). A part is opened with no header and
    // the index on. Throws RuntimeError when the output cannot be started.
    virtual void open(const char* path, BamHeader* header, bool writeHeader, bool makeIndex);
    // Ends the file and its index: 0, or -1 with errorCode and errorText. A writer that
    // failed earlier leaves its output unfinished and returns -1.
    virtual int done() = 0;
    // Appends one record, in coordinate order: 0, or -1 with errorCode and errorText.
    virtual int write(const BamRecord* b) = 0;
    // Compresses blocks on the pool from now on (call after open).
    virtual int startAsync(thread_coop* pool) = 0;
    virtual int errorCode() const { return errorCode_; }
    virtual const char* errorText() const { return errorText_.c_str(); }

    // A writer for the format, "bam" or "cram" in any case (any other: InvalidArgument
    // naming it). The caller owns it.
    static std::unique_ptr<ReadWriter> create(const std::string& path, FAHandle* reference,
                                              const WriterOptions& options,
                                              const std::string& formatName);
    // The CRAM layer installs its writer here, being a layer above this one.
    using CramFactory = std::unique_ptr<ReadWriter> (*)(const std::string&, FAHandle*,
                                                        const WriterOptions&);
    static void setCramFactory(CramFactory factory);

    // The index data a finished part left, handed to the joining writer.
    std::unique_ptr<WriterDataImpl> takeWriterData() { return std::move(writerData_); }
    const std::string& outputPath() const { return outputPath_; }
    const std::string& currentPath() const { return currentPath_; }

protected:
    int setError(int code, const char* text);

    std::string outputPath_;
    std::string currentPath_;
    bool writeHeader_ = false;
    bool makeIndex_ = true;
    int level_ = -1;
    std::unique_ptr<WriterDataImpl> writerData_;
    WriterOptions options_;
    int errorCode_ = 0;
    std::string errorText_;
};

// The BGZF level of writer options: "bam_compression", else -1.
int writerCompressionLevel(const WriterOptions& options);

// Throws InvalidArgument unless the format name is one the writers can write: "bam", or
// "cram" once the CRAM writers are linked in (any case).
void requireBamOutput(const std::string& path, const std::string& formatName);
