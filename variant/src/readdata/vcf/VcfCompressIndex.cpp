/*
 * Copies a VCF into a new file, compressed when the output ends in .gz, while indexing it, or
 * builds an index for an existing file in place. Records are read line by line. Header lines are
 * passed through, and the first data line picks the header assembly whose contigs name the index.
 * A contig that comes back after another one, or a record starting before the one before it, stops
 * the run as unsorted. In copy mode CopyWriter handles the output and its index; in place a contig
 * index is built directly from the input's offsets and saved next to the input.
 */
#include "readdata/vcf/VcfCompressIndex.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/Exception.h"
#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/io/GzipHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/io/POSIXIOHandle.h"
#include "readdata/io/ReadLine.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfLineSpan.h"

namespace {

// Only a dot after the last slash counts, and the rest must be exactly "gz": "a.vcf.gz" matches,
// while "a.gzip", "a.GZ" and "dir.gz/a" do not.
bool hasGzExtension(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
           path.compare(dot + 1, std::string::npos, "gz") == 0;
}

// A writer whose output is opened and closed with this pass's messages; records are indexed
// through the writer's own queue, so pooled compression places them as for any VCF output.
class CopyWriter : public VCFWriter {
public:
    using VCFWriter::VCFWriter;

    // Unlike open, this writes straight to the final path with no staging. errno is saved right
    // away, before formatMessage can change it.
    void openOutput(const std::string& path) {
        path_ = path;
        output_ = IOHandle::openDecompressed(path, "w");
        if (!output_) {
            int err = errno;
            throw RuntimeError(formatMessage("%s: Failed to create file %s, %s\n", name_.c_str(),
                                             path.c_str(), strerror(err)));
        }
        ownedIndex_ = openIndexFor(path, param_);
        index_ = ownedIndex_.get();
    }

    // The output is moved out first, so output_ is null even when close throws. Nothing is
    // finished here: the caller has already ended the last contig with endContig.
    void closeOutput() {
        std::unique_ptr<IOHandle> output = std::move(output_);
        if (output->close() < 0) {
            throw RuntimeError(formatMessage("%s: Failed to write to file %s, %s\n", name_.c_str(),
                                             path_.c_str(), output->errorText()));
        }
        std::unique_ptr<GenomeIndex> index = std::move(ownedIndex_);
        index_ = nullptr;
        if (!index->save(path_)) {
            throw RuntimeError(formatMessage("%s: Failed to save index", name_.c_str()));
        }
    }
};

}  // namespace

void compressAndIndexVcf(const std::string& name, thread_coop* pool, const std::string& input,
                         const std::string& output) {
    // An empty output means indexing the input in place, which needs a seekable file, not stdin.
    const bool inPlace = output.empty();
    if (inPlace && input == "-") {
        throw InvalidArgument(formatMessage("%s: Indexing of stdin not supported\n", name.c_str()));
    }
    std::unique_ptr<CopyWriter> writer;
    if (!inPlace) {
        if (output == "-") {
            throw InvalidArgument(
                formatMessage("%s: Output to stdout not supported\n", name.c_str()));
        }
        writer = std::make_unique<CopyWriter>(name);
        writer->openOutput(output);
    }
    std::unique_ptr<IOHandle> in;
    // Stdin is read as it comes: it gets no gzip wrapper, whatever its content.
    if (input == "-" && !inPlace) {
        in = std::make_unique<POSIXIOHandle>(0, false);
    } else {
        in = IOHandle::open(input, "r");
        if (!in) {
            int err = errno;
            throw RuntimeError(formatMessage("%s: Failed to open file %s, %s\n", name.c_str(),
                                             input.c_str(), IOHandle::openErrorText(input, err)));
        }
        // In place the index needs BGZF virtual offsets; a copy accepts any gzip stream.
        if (hasGzExtension(input)) {
            // In place the index needs BGZF virtual offsets of the input, so only a BGZF stream
            // fits; a copy re-offsets everything through the writer, so any gzip stream will do.
            if (inPlace) {
                in = std::make_unique<BGZFHandle>(std::move(in), -1);
            } else {
                in = std::make_unique<GzipHandle>(std::move(in), -1);
            }
        }
    }

    std::unique_ptr<GenomeIndex> placeIndex;
    GenomeIndex* index;
    VCFHeader header;
    // In place the header is parsed first and the input rewound, so the header lines pass through
    // the loop again (written nowhere, since out is null). A copy can't rewind stdin, so it
    // collects the header text and parses it at the first data line.
    if (inPlace) {
        placeIndex = openIndexFor(input, GenomeIndex::Param{"vcf", 0, 0, 0});
        index = placeIndex.get();
        header.read(*in, input);
        in->seek(0, SEEK_SET);
    } else {
        index = writer->index();
        if (pool) writer->setAsync(pool);
    }
    IOHandle* out = writer ? writer->output() : nullptr;

    std::string line;
    std::string headerText;
    int64_t lineNumber = 0;
    bool sawData = false;
    std::string contig;
    bool inContig = false;
    std::unique_ptr<GenomeIndex::ContigIndex> ci;  // in place
    int64_t lastStart = -1;
    VCFWriter::Result result;
    // Both paths add the finished contig index even when it counts no records, unlike
    // VCFWriter::closeContig.
    auto endContig = [&] {
        if (writer) {
            writer->endContig(result);
            if (result.ci) index->addContigIndex(std::move(result.ci));
        } else if (ci) {
            ci->finish();
            index->addContigIndex(std::move(ci));
        }
    };
    auto writeLine = [&](const char* text, size_t length) {
        if (out && out->write(text, length) != int64_t(length)) {
            throw RuntimeError(formatMessage("%s: Failed to write to file %s, %s\n", name.c_str(),
                                             output.c_str(), out->errorText()));
        }
    };

    for (;;) {
        // Only in place is the offset before each line needed: it becomes the start of a new
        // contig's index.
        int64_t before = inPlace ? in->seek(0, SEEK_CUR) : 0;
        if (!readLine(*in, line)) {
            if (in->errorCode() == 0) break;
            throw RuntimeError(formatMessage("%s: Failed to read from file %s, %s\n", name.c_str(),
                                             input.c_str(), in->errorText()));
        }
        const int64_t length = int64_t(line.size());
        ++lineNumber;
        const char* text = line.c_str();
        // A last line without a newline marks the file as truncated.
        if (text[length - 1] != '\n') {
            throw RuntimeError(
                formatMessage("%s: Truncated file %s\n", name.c_str(), input.c_str()));
        }
        if (text[0] == '#') {
            writeLine(text, size_t(length));
            // Only the lines before the first record make up the parsed header; later '#' lines
            // are copied but not parsed.
            if (!inPlace && !sawData) headerText.append(text, size_t(length));
            continue;
        }
        // CHROM, POS and the start of REF.
        const char* tab1 = strchr(text, '\t');
        const char* tab2 = tab1 ? strchr(tab1 + 1, '\t') : nullptr;
        const char* tab3 = tab2 ? strchr(tab2 + 1, '\t') : nullptr;
        if (!tab3) {
            throw RuntimeError(
                formatMessage("%s: Too few fields at line %d\n", name.c_str(), int(lineNumber)));
        }
        std::string chrom(text, size_t(tab1 - text));
        // Parsed once, at the first record: the first assembly (in map order) that names this
        // record's CHROM supplies the index's contig names. If none does, no names are set.
        if (!sawData) {
            sawData = true;
            if (!inPlace) {
                MemoryIOHandle headerIn(headerText.data(), headerText.size());
                header.read(headerIn, input);
            }
            for (const auto& assembly : header.getContigs()) {
                bool holds = false;
                for (const Contig& c : assembly.second) holds = holds || chrom == c.name;
                if (holds) {
                    index->setContigNames(assembly.second);
                    break;
                }
            }
        }
        if (!inContig || chrom != contig) {
            if (inContig) endContig();
            inContig = true;
            // A contig that already has an index was seen before another one, so the input is not
            // sorted by contig.
            if (index->hasContigIndex(chrom)) {
                std::string posText(tab1 + 1, size_t(tab2 - tab1 - 1));
                throw RuntimeError(formatMessage(
                    "%s: Input file %s is not sorted at line %d (%s:%s)\n", name.c_str(),
                    input.c_str(), int(lineNumber), chrom.c_str(), posText.c_str()));
            }
            contig = chrom;
            lastStart = -1;
            if (writer) {
                writer->beginContig(chrom);
            } else {
                ci = index->newContigIndex(chrom);
                ci->start(before);
            }
        }
        const VcfLineSpan span = readVcfLineSpan(line, input, lineNumber);
        const int64_t start = span.start, end = span.end;
        writeLine(text, size_t(length));
        // Records with a negative start, or an end not past their start, are still written but not
        // indexed and skip the order check.
        if (start >= 0 && start < end) {
            if (start < lastStart) {
                throw RuntimeError(formatMessage(
                    "%s: Input file %s is not sorted at line %d (%s:%d)\n", name.c_str(),
                    input.c_str(), int(lineNumber), contig.c_str(), int(start + 1)));
            }
            lastStart = start;
            if (writer) {
                writer->indexRecord(int32_t(start), int32_t(end));
            } else {
                // In place the entry's offset is the input's position just after the line, as the
                // writer's indexRecord uses the position after the record.
                ci->add(uint32_t(start), uint32_t(end), in->seek(0, SEEK_CUR));
            }
        }
    }
    // The last contig is ended here, since no contig change comes after the final record.
    if (inContig) endContig();
    if (writer) {
        writer->closeOutput();
    } else if (!index->save(input)) {
        throw RuntimeError(formatMessage("%s: Failed to save index", name.c_str()));
    }
}
