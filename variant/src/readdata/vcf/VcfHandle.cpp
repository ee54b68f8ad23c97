/*
 * Reads the data lines of one VCF text in windows. A VcfHandle opens the file, maps contig names
 * to list indexes and holds the byte range. A FetchState pulls lines through one line buffer into
 * an arena of vcfMaxLen() bytes and parses each line into a VcfTextRecord. fill() must come first;
 * next() then walks the window and refills it. Each refill clears the arena, so the texts of the
 * window before are gone. A line that does not fit the arena waits in the line buffer and opens
 * the next window.
 */
#include "readdata/vcf/VcfHandle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VcfLineSpan.h"

VcfHandle::VcfHandle(const std::string& name, const std::vector<Contig>* contigs,
                     const std::string& path)
    : name_(name), contigs_(contigs), path_(path) {
    for (size_t i = 0; i < contigs->size(); ++i) {
        // A null contig name maps as the empty string; with a repeated name the later index wins.
        contigMap_[(*contigs)[i].name ? (*contigs)[i].name : ""] = int32_t(i);
    }
    io_ = IOHandle::openDecompressed(path, "r");
    if (!io_) {
        // errno is taken at once, before building the message can change it.
        int err = errno;
        throw RuntimeError(formatMessage("%s: Cannot not open file %s, %s", name.c_str(),
                                         path.c_str(), IOHandle::openErrorText(path, err)));
    }
}

// The clone keeps the name map but starts with an open range and an empty contig cache.
VcfHandle::VcfHandle(const VcfHandle& from, std::unique_ptr<IOHandle> io)
    : name_(from.name_),
      contigs_(from.contigs_),
      contigMap_(from.contigMap_),
      io_(std::move(io)),
      path_(from.path_) {}

VcfHandle::~VcfHandle() = default;

std::unique_ptr<VcfHandle> VcfHandle::clone() {
    std::unique_ptr<IOHandle> io = io_->clone();
    if (!io) {
        throw RuntimeError(formatMessage("%s: Cannot not open file %s, %s", name_.c_str(),
                                         path_.c_str(), io_->errorText()));
    }
    return std::unique_ptr<VcfHandle>(new VcfHandle(*this, std::move(io)));
}

void VcfHandle::setRange(int64_t start, int64_t end) {
    rangeStart_ = start;
    rangeEnd_ = end;
    if (io_->seek(start, SEEK_SET) < 0) {
        throw RuntimeError(formatMessage("%s: %s", name_.c_str(), io_->errorText()));
    }
}

bool VcfHandle::pastEnd() {
    // An end below 1 means an open range, so no position ever counts as past it.
    if (rangeEnd_ < 1) return false;
    return io_->seek(0, SEEK_CUR) >= rangeEnd_;
}

int32_t VcfHandle::findContig(std::string_view contigName) {
    // A hit on the cached name skips the map lookup; names missing from the list are never cached,
    // so each such line searches the map again.
    if (lastIndex_ >= 0 && contigName == lastName_) return lastIndex_;
    auto it = contigMap_.find(contigName);
    if (it == contigMap_.end()) return -1;
    lastName_.assign(contigName);
    lastIndex_ = it->second;
    return lastIndex_;
}

VcfHandle::FetchState::FetchState(VcfHandle* handle)
    : handle_(handle), arena_(size_t(vcfMaxLen())) {}

VcfHandle::FetchState::~FetchState() = default;

void VcfHandle::FetchState::corrupted(int64_t offset) {
    throw RuntimeError(formatMessage("%s: %s is corrupted at byte offset %lld",
                                     handle_->name_.c_str(), handle_->path_.c_str(),
                                     static_cast<long long>(offset)));
}

void VcfHandle::FetchState::reportUnknownContigs() {
    if (unknownLines_ == 0) return;
    throw RuntimeError(formatMessage(
        "%s: %s has %lld lines whose contig is not in the contig list (the first names %s)",
        handle_->name_.c_str(), handle_->path_.c_str(), (long long)unknownLines_,
        firstUnknown_.c_str()));
}

bool VcfHandle::FetchState::parseLine(const char* line, int32_t size, int64_t offset) {
    // size counts the terminator, so length covers the text with its newline; the span parsing
    // trims that newline.
    int32_t length = size - 1;
    const char* end = line + length;
    const char* tab1 = static_cast<const char*>(memchr(line, '\t', size_t(length)));
    if (!tab1) corrupted(offset);
    int32_t contig = handle_->findContig(std::string_view(line, size_t(tab1 - line)));
    if (contig < 0) {
        // Only the first unknown name is kept for the message, and the line takes no arena bytes.
        if (unknownLines_++ == 0) firstUnknown_.assign(line, size_t(tab1 - line));
        return false;
    }
    const char* tab2 = static_cast<const char*>(memchr(tab1 + 1, '\t', size_t(end - tab1 - 1)));
    const char* tab3 =
        tab2 ? static_cast<const char*>(memchr(tab2 + 1, '\t', size_t(end - tab2 - 1))) : nullptr;
    // At least four columns are needed, so that REF exists before the span is read.
    if (!tab3) corrupted(offset);
    const VcfLineSpan span =
        readVcfLineSpan(std::string_view(line, size_t(length)), handle_->path_, offset, true);
    VcfTextRecord record;
    record.contig = contig;
    // Example: POS 100 and REF ACG give span start 99 and end 102, so pos is 100 and span 3.
    record.pos = int32_t(span.start + 1);
    record.length = length;
    record.span = int32_t(span.end - span.start);
    record.text = arena_.copy(line, size_t(size));
    arenaUsed_ += size;
    window_.push_back(record);
    return true;
}

bool VcfHandle::FetchState::fill() {
    if (!handle_) return false;
    const int32_t capacity = vcfMaxLen();
    // Clearing the arena frees the texts of the previous window, so the records and current_ that
    // point into it are dropped with it.
    arena_.clear();
    arenaUsed_ = 0;
    nextIndex_ = 0;
    window_.clear();
    current_ = nullptr;
    // The pending line is still in the line buffer; it must be copied into the arena before the
    // next read overwrites it.
    if (pendingSize_ > 0) {
        parseLine(lineBuffer_.get(), pendingSize_, pendingOffset_);
        pendingSize_ = 0;
    }
    // One byte more than the longest line, so that a line too long to keep is seen whole.
    if (!lineBuffer_) {
        lineBuffer_.reset(new char[size_t(capacity) + 1]);
        lineCapacity_ = capacity + 1;
    }
    IOHandle* io = handle_->io_.get();
    char* line = lineBuffer_.get();
    bool inHeaderLine = false;  // skipping the rest of a header line longer than the buffer
    for (;;) {
        // Where the line starts: the range check and the messages take it.
        const int64_t offset = io->seek(0, SEEK_CUR);
        // A data line that starts before the range end is read whole even when it runs past it,
        // and the tail of a long header line is skipped even past the end.
        if (!inHeaderLine && handle_->rangeEnd_ >= 1 && offset >= handle_->rangeEnd_) break;
        int64_t n = io->read_until(line, size_t(lineCapacity_ - 1), '\n');
        if (n <= 0) break;
        // A line is whole when it ends in a newline or the read stopped short of the buffer, as at
        // the end of the file.
        bool whole = line[n - 1] == '\n' || n < lineCapacity_ - 1;
        if (inHeaderLine || line[0] == '#') {
            inHeaderLine = !whole;
            continue;
        }
        int32_t size = int32_t(n) + 1;
        // With vcfMaxLen() of 1000 a read takes at most 1000 bytes; a line filling them gives size
        // 1001 and is corrupt, so the longest line kept is 999 bytes with its newline.
        if (size > capacity) corrupted(offset);
        line[n] = '\0';
        // Breaking here leaves this line untouched in the buffer for the next window.
        if (arenaUsed_ + size > capacity) {
            pendingSize_ = size;
            pendingOffset_ = offset;
            break;
        }
        parseLine(line, size, offset);
    }
    if (io->errorCode() != 0) {
        throw RuntimeError(formatMessage("%s: %s", handle_->name_.c_str(), io->errorText()));
    }
    // Lines with unknown contigs take no arena space, so an empty window means reading reached the
    // end, after every such line was counted.
    if (window_.empty()) {
        reportUnknownContigs();
        return false;
    }
    current_ = &window_[0];
    nextIndex_ = 1;
    return true;
}

void VcfHandle::FetchState::next() {
    if (!handle_) return;
    if (size_t(nextIndex_) < window_.size()) {
        current_ = &window_[size_t(nextIndex_++)];
        return;
    }
    // fill() returning false means the range or file is done; release frees the buffers and makes
    // later calls do nothing.
    if (!fill()) release();
}

void VcfHandle::FetchState::release() {
    lineBuffer_.reset();
    arena_.release();
    window_.clear();
    current_ = nullptr;
    handle_ = nullptr;
    pendingSize_ = 0;
}
