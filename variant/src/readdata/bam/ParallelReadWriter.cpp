#include "readdata/bam/ParallelReadWriter.h"

#include "base/TempFile.h"
#include "readdata/bam/ParallelBamWriter.h"

ParallelReadWriter::ParallelReadWriter(const std::string& path, const WriterOptions& options)
    : outputPath_(path), level_(writerCompressionLevel(options)), options_(options) {}

ParallelReadWriter::~ParallelReadWriter() = default;

std::string ParallelReadWriter::partPath(int shard) const {
    return tempfile(tempDirectory_, outputPath_ + "_" + std::to_string(shard), 0);
}

std::unique_ptr<ParallelReadWriter> ParallelReadWriter::create(const std::string& path,
                                                               FAHandle* reference,
                                                               const WriterOptions& options,
                                                               const std::string& formatName) {
    requireBamOutput(path, formatName);
    return std::make_unique<ParallelBamWriter>(path, options);
}
