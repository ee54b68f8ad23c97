/*
 * Joins separately written BAM parts into one file with a single BAI index. open() writes the
 * header through BAMImpl to a temporary file, copies all of it but the end-of-file block into the
 * staged output, keeps that block in eofBlock_ and starts the index builder after the header. Each
 * mergePart() adds the part's index data, shifted by the bytes already written, and appends the
 * part without its own end-of-file block, by copy_file_range when possible and otherwise through
 * AsyncWriteHelper buffers. close() writes the saved block, ends and finishes the index and
 * publishes both files; a failure abandons them.
 */
#include "readdata/bam/ParallelBamWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/Exception.h"
#include "base/TemporaryFiles.h"
#include "readdata/bam/BamImpl.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/bgzf/BgzfBlock.h"

namespace {

// Stack buffer size for copies that bypass the writer thread.
constexpr size_t kDirectPiece = 16384;

// Removes a temporary file when it goes out of scope.
struct TempFileGuard {
    std::string path;
    ~TempFileGuard() {
        if (!path.empty()) removeTemporaryPath(path);
    }
};

struct FileCloser {
    FILE* f;
    ~FileCloser() {
        if (f) fclose(f);
    }
};

// Reports the input's current offset, which shows where the data ran out.
[[noreturn]] void shortRead(FILE* in, const std::string& path) {
    throw RuntimeError(
        formatMessage("Failed to read file %s, corrupted/truncated file at offset %ld\n",
                      path.c_str(), long(ftello(in))));
}

}  // namespace

ParallelBamWriter::ParallelBamWriter(const std::string& path, const WriterOptions& options)
    : ParallelReadWriter(path, options) {}

ParallelBamWriter::~ParallelBamWriter() {
    // Neither out_ nor writer_ means close() completed or open() never started an output.
    if (!out_ && !writer_) return;
    // The warning is printed only when no failure has been recorded.
    if (!failed_) {
        fprintf(stderr, "Error: output %s was not closed and is left unfinished\n",
                outputPath_.c_str());
    }
    abandon();
}

void ParallelBamWriter::abandon() {
    failed_ = true;
    writer_.reset();  // writes what was queued; write errors no longer matter
    // Standard output is flushed but stays open.
    if (out_ == stdout) {
        fflush(out_);
    } else if (out_) {
        fclose(out_);
    }
    out_ = nullptr;
    builder_.reset();
    index_.reset();
    staged_.discard();
    stagedIndex_.discard();
}

void ParallelBamWriter::writeOutput(const void* data, size_t n) {
    if (n && fwrite(data, 1, n, out_) != n) writeOutputFailed();
}

void ParallelBamWriter::open(BamHeader* header) {
    failed_ = true;  // until the output is started
    std::string indexPath = outputPath_ + ".bai";
    auto option = options_.find("output_index_file");
    if (option != options_.end()) indexPath = option->second;
    // The output and its index stay under temporary names until close() succeeds.
    staged_.stage(outputPath_);
    std::string writeIndexPath = staged_.path() + ".bai";
    if (option != options_.end()) {
        stagedIndex_.stage(indexPath);
        writeIndexPath = stagedIndex_.path();
    } else {
        staged_.addCompanion(".bai");
    }
    // The guard removes the header file on every way out of open(), throws included.
    TempFileGuard headerFile{createTemporaryFile(temporaryDirectory(), ".tmp.", ".header.bam")};
    const std::string& headerPath = headerFile.path;

    {
        BAMImpl bam(headerPath);
        char mode[16] = "w";
        if (level_ >= 0) snprintf(mode, sizeof mode, "w%d", level_);
        bam.open(mode);
        bam.setHeader(header);
        if (bam.writeHeader() != 0) {
            throw RuntimeError(
                formatMessage("Failed to write to %s: %s\n", headerPath.c_str(), bam.errorText()));
        }
        bam.setHeader(nullptr);
        if (!bam_header_check_index_range(header)) {
            throw RuntimeError(
                formatMessage("Failed to create bam index, contig length out of range\n"));
        }
        index_ = std::make_unique<BamIndex>(writeIndexPath, header ? header->n_targets : 0);
        // The builder starts at the offset past the header, where the first part's records will
        // sit.
        builder_ = std::make_unique<BamIndexHelper>(*index_, bam.tell(), true);
        if (bam.close() != 0) {
            throw RuntimeError(
                formatMessage("Failed to write to %s: %s\n", headerPath.c_str(), bam.errorText()));
        }
    }

    FileCloser in{fopen(headerPath.c_str(), "r")};
    if (!in.f) {
        throw InvalidArgument(
            formatMessage("Failed to open file %s, %s\n", headerPath.c_str(), strerror(errno)));
    }
    // Seeking back kBgzfEofSize bytes from the end lands on the end-of-file block, so ftello gives
    // the header's length without it.
    if (fseeko(in.f, -kBgzfEofSize, SEEK_END) != 0) {
        throw RuntimeError(
            formatMessage("Failed to seek in file %s: %s\n", headerPath.c_str(), strerror(errno)));
    }
    int64_t headerLength = ftello(in.f);
    if (fread(eofBlock_, 1, kBgzfEofSize, in.f) != size_t(kBgzfEofSize)) {
        shortRead(in.f, headerPath);
    }
    if (fseeko(in.f, 0, SEEK_SET) != 0) {
        throw RuntimeError(
            formatMessage("Failed to seek in file %s: %s\n", headerPath.c_str(), strerror(errno)));
    }

    // Standard output is written directly; any other path goes to the staged name.
    out_ = outputPath_ == "-" ? stdout : fopen(staged_.path().c_str(), "w");
    if (!out_) {
        throw InvalidArgument(
            formatMessage("Failed to open file %s, %s\n", outputPath_.c_str(), strerror(errno)));
    }
    char piece[kDirectPiece];
    for (int64_t left = headerLength; left > 0;) {
        size_t n = size_t(std::min<int64_t>(left, int64_t(sizeof piece)));
        if (fread(piece, 1, n, in.f) != n) shortRead(in.f, headerPath);
        writeOutput(piece, n);
        left -= int64_t(n);
    }
    // outputLength_ counts the compressed bytes in the output, which is where the next part
    // starts.
    outputLength_ = headerLength;
    // The writer thread starts only after the header bytes are in the stream, so the header comes
    // first.
    writer_ = std::make_unique<AsyncWriteHelper>(out_, outputPath_);
    failed_ = false;
}

void ParallelBamWriter::copyPart(FILE* in, const std::string& partPath, int64_t count) {
    for (int64_t left = count; left > 0;) {
        // Without a writer thread, bytes go through a stack buffer and fwrite.
        if (!writer_) {
            char piece[kDirectPiece];
            size_t n = size_t(std::min<int64_t>(left, int64_t(sizeof piece)));
            if (fread(piece, 1, n, in) != n) shortRead(in, partPath);
            writeOutput(piece, n);
            left -= int64_t(n);
            continue;
        }
        // With one, each piece is read into a buffer taken from the helper and queued with the
        // length actually read, before a short read throws.
        AsyncWriteHelper::Buffer* b = writer_->take();
        size_t n = size_t(std::min<int64_t>(left, b->capacity));
        size_t got = fread(b->data.get(), 1, n, in);
        b->length = int(got);
        writer_->queue(b);
        if (got != n) shortRead(in, partPath);
        left -= int64_t(n);
    }
}

bool ParallelBamWriter::copyPartInKernel(FILE* in, const std::string& partPath, int64_t count) {
    // Standard output, or a kernel copy already turned off, takes the buffered path.
    if (!kernelCopy_ || out_ == stdout) return false;
    // What the writer thread holds must land first: the kernel appends at the file offset.
    if (writer_) {
        writer_->finish();
        writer_.reset();
    }
    if (fflush(out_) != 0) writeOutputFailed();
    const int outFd = fileno(out_);
    // The copy reads the part from offset 0, whatever its FILE position, and writes at the
    // output's own file offset, advancing it.
    loff_t from = 0;
    for (int64_t left = count; left > 0;) {
        ssize_t n = copy_file_range(fileno(in), &from, outFd, nullptr, size_t(left), 0);
        if (n > 0) {
            left -= n;
        } else if (n == 0) {
            // The part ended before its size said; the message tells where.
            fseeko(in, from, SEEK_SET);
            shortRead(in, partPath);
        } else if (errno == EINTR) {
            continue;
        } else if (left == count && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                                     errno == EOPNOTSUPP || errno == EBADF)) {
            // Nothing written: the part goes through this process from now on.
            kernelCopy_ = false;
            writer_ = std::make_unique<AsyncWriteHelper>(out_, outputPath_);
            return false;
        } else {
            // Once some bytes have been copied, any other error ends the copy as a write failure.
            writeOutputFailed();
        }
    }
    return true;
}

void ParallelBamWriter::writeOutputFailed() const {
    // An errno of 0 is reported as EIO.
    throw InvalidArgument(formatMessage("Failed to write to file %s, %s\n", outputPath_.c_str(),
                                        strerror(errno ? errno : EIO)));
}

void ParallelBamWriter::mergePart(std::unique_ptr<ReadWriterPart> part) {
    // The guard deletes the part file however this call ends.
    TempFileGuard partFile{part->path};
    if (failed_ || !out_) {
        throw RuntimeError(formatMessage("Cannot append %s to %s: the output is not open\n",
                                         part->path.c_str(), outputPath_.c_str()));
    }
    try {
        auto* data = dynamic_cast<BamIndexData*>(part->data.get());
        // A part's virtual offsets count from its own start, and the shift moves their block
        // address. With 1000 bytes written, (200 << 16) | 5 becomes (1200 << 16) | 5.
        if (builder_ && data) data->addTo(*builder_, outputLength_ << 16);

        FileCloser in{fopen(part->path.c_str(), "r")};
        if (!in.f) {
            throw RuntimeError(
                formatMessage("Failed to open file %s: %s\n", part->path.c_str(), strerror(errno)));
        }
        struct stat st;
        if (fstat(fileno(in.f), &st) != 0) {
            throw RuntimeError(formatMessage("Failed to get stat for file %s: %s\n",
                                             part->path.c_str(), strerror(errno)));
        }
        // A part must end with its end-of-file block: a part cut short would otherwise lose
        // its last bytes in the middle of the joined file.
        uint8_t tail[kBgzfEofSize];
        if (st.st_size < kBgzfEofSize || fseeko(in.f, -kBgzfEofSize, SEEK_END) != 0 ||
            fread(tail, 1, sizeof tail, in.f) != sizeof tail ||
            memcmp(tail, kBgzfEofMarker, sizeof tail) != 0 || fseeko(in.f, 0, SEEK_SET) != 0) {
            throw RuntimeError(formatMessage("Corrupted file %s\n", part->path.c_str()));
        }
        // Only the blocks before the end-of-file block are copied; outputLength_ grows by that
        // amount before the copy.
        int64_t blocks = int64_t(st.st_size) - kBgzfEofSize;
        outputLength_ += blocks;
        if (!copyPartInKernel(in.f, part->path, blocks)) copyPart(in.f, part->path, blocks);
    } catch (...) {
        // A failure here marks the output failed, so close() abandons it.
        failed_ = true;
        throw;
    }
}

void ParallelBamWriter::close() {
    // Returns at once when the output was never opened or is already closed.
    if (!out_ && !writer_ && !builder_) return;
    if (failed_) {
        abandon();
        return;
    }
    try {
        if (writer_) {
            // Queued pieces must be written before the end-of-file block goes out directly through
            // out_.
            writer_->finish();
            writer_.reset();
        }
        // The index data ends where the end-of-file block starts.
        builder_->endData(outputLength_ << 16, false);
        writeOutput(eofBlock_, sizeof eofBlock_);
        int closed = out_ == stdout ? fflush(out_) : fclose(out_);
        out_ = nullptr;
        // A failed close throws before the index is finished, so neither file is published.
        if (closed != 0) {
            throw RuntimeError(formatMessage("Failed to close file %s: %s\n", outputPath_.c_str(),
                                             strerror(errno)));
        }
        builder_->finishData();
        builder_.reset();
        index_->finish();
        index_.reset();
        staged_.publish();
        stagedIndex_.publish();
    } catch (...) {
        abandon();
        throw;
    }
}
