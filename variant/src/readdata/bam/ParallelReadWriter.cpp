/*
 * Builds the names of the parallel writer's part files and picks its concrete writer. create
 * checks the format name, hands "cram" to the factory the CRAM layer installed, and otherwise
 * makes a ParallelBamWriter. Part files come from createPartFile, which partPath and outside
 * callers both use.
 */
#include "readdata/bam/ParallelReadWriter.h"

#include <strings.h>

#include "base/TemporaryFiles.h"
#include "readdata/bam/ParallelBamWriter.h"
#include "readdata/io/StagedOutput.h"

ParallelReadWriter::ParallelReadWriter(const std::string& path, const WriterOptions& options)
    : outputPath_(path), level_(writerCompressionLevel(options)), options_(options) {}

ParallelReadWriter::~ParallelReadWriter() = default;

std::string ParallelReadWriter::temporaryDirectory() const {
    return temporaryDirectoryFor(outputPath_, tempDirectory_);
}

std::string ParallelReadWriter::partPath(int shard) const {
    return createPartFile(outputPath_, tempDirectory_, shard);
}

std::string createPartFile(const std::string& outputPath, const std::string& tempDirectory,
                           int shard) {
    // The part's name ends with the output's file name and the shard number, so parts of different
    // outputs in one directory stay apart. For example, shard 3 of "out.bam" gets a name beginning
    // ".tmp." and ending ".out.bam.part3".
    return createTemporaryFile(temporaryDirectoryFor(outputPath, tempDirectory), ".tmp.",
                               "." + fileNameOf(outputPath) + ".part" + std::to_string(shard));
}

namespace {
// This is separate from ReadWriter's factory of the same name. It stays null until setCramFactory
// is called, and until then create never reaches a CRAM writer.
ParallelReadWriter::CramFactory gCramFactory = nullptr;
}  // namespace

void ParallelReadWriter::setCramFactory(CramFactory factory) { gCramFactory = factory; }

std::unique_ptr<ParallelReadWriter> ParallelReadWriter::create(const std::string& path,
                                                               FAHandle* reference,
                                                               const WriterOptions& options,
                                                               const std::string& formatName) {
    // Throws InvalidArgument for a format name that neither writer kind accepts, before any
    // factory is consulted.
    requireBamOutput(path, formatName);
    // The format name is compared without regard to case, so "CRAM" and "Cram" also select the
    // factory.
    if (gCramFactory && strcasecmp(formatName.c_str(), "cram") == 0)
        return gCramFactory(path, reference, options);
    return std::make_unique<ParallelBamWriter>(path, options);
}
