// Joins the CRAM parts of a sharded run into one CRAM file: the header, then each part's
// containers in shard order with renumbered records and re-encoded slice headers, their
// bodies copied byte for byte, and the index of the whole file from the parts' entries
// moved to where their containers land. The output and its index keep temporary names
// until close() succeeds.
#pragma once

#include <memory>
#include <string>

#include "readdata/bam/ParallelReadWriter.h"
#include "readdata/cram/CramIndexHelper.h"
#include "readdata/io/StagedOutput.h"

class CRAMImpl;
class FAHandle;

class ParallelCramWriter : public ParallelReadWriter {
public:
    ParallelCramWriter(const std::string& path, FAHandle* reference, const WriterOptions& options);
    // Without a successful close() the output is abandoned: no end-of-file container, the
    // temporary files removed.
    ~ParallelCramWriter() override;

    void open(BamHeader* header) override;
    // Throws RuntimeError naming the part when it cannot be read or appended, or when it
    // carries no CRAM part data (its reads would be lost).
    void mergePart(std::unique_ptr<ReadWriterPart> part) override;
    void close() override;

private:
    void abandon();

    FAHandle* reference_;
    std::unique_ptr<CRAMImpl> out_;
    std::unique_ptr<CramIndexHelper> index_;
    std::string indexName_;
    bool hasIndexName_ = false;
    bool failed_ = false;
    StagedOutput staged_;
    StagedOutput stagedIndex_;
};
