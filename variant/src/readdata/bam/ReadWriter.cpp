/*
 * Holds the parts shared by the single-file writers: the compression level read from the options,
 * the format check, the stored error, and create. create dispatches on the format name to the CRAM
 * factory or to a BamWriter.
 */
#include "readdata/bam/ReadWriter.h"

#include <strings.h>

#include <cstdlib>

#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/bam/BamWriter.h"

int writerCompressionLevel(const WriterOptions& options) {
    auto it = options.find("bam_compression");
    int level = -1;
    // A missing option and a value parseInteger rejects both give -1. For example, "6" gives 6 and
    // "six" gives -1. No range is checked here.
    if (it == options.end() || parseInteger(std::string_view(it->second), level) != 0) return -1;
    return level;
}

namespace {
// Set by the CRAM layer. requireBamOutput accepts "cram" only once this is set, which keeps create
// from calling a null factory.
ReadWriter::CramFactory gCramFactory = nullptr;
}  // namespace

void ReadWriter::setCramFactory(CramFactory factory) { gCramFactory = factory; }

void requireBamOutput(const std::string& path, const std::string& formatName) {
    if (strcasecmp(formatName.c_str(), "bam") == 0) return;
    if (gCramFactory && strcasecmp(formatName.c_str(), "cram") == 0) return;
    throw InvalidArgument(formatMessage("Cannot write %s as %s: only BAM and CRAM output are supported\n",
                                        path.c_str(), formatName.c_str()));
}

ReadWriter::ReadWriter(const std::string& path, const WriterOptions& options)
    : outputPath_(path), level_(writerCompressionLevel(options)), options_(options) {}

ReadWriter::~ReadWriter() = default;

void ReadWriter::open(const char* path, BamHeader* header, bool writeHeader, bool makeIndex) {
    // The base class only records whether to index. Path, header and writeHeader are left to the
    // overrides.
    makeIndex_ = makeIndex;
}

// Returns -1 so that a failing write or done can report its error in a single return statement. A
// null text is stored as empty.
int ReadWriter::setError(int code, const char* text) {
    errorCode_ = code;
    errorText_ = text ? text : "";
    return -1;
}

std::unique_ptr<ReadWriter> ReadWriter::create(const std::string& path, FAHandle* reference,
                                               const WriterOptions& options,
                                               const std::string& formatName) {
    requireBamOutput(path, formatName);
    if (strcasecmp(formatName.c_str(), "cram") == 0) return gCramFactory(path, reference, options);
    return std::make_unique<BamWriter>(path, options);
}
