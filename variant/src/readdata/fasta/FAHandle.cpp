#include "readdata/fasta/FAHandle.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/Exception.h"
#include "base/Logger.h"

namespace {

// fetch never throws: its callers see -1 and the cause goes to the log.
const Logger kLog("FASTA");

// A header check line: 1023 bytes and its terminating zero.
constexpr size_t kHeaderLineSize = 1024;
// Reads that must reach the end of an over-long comment line.
constexpr int kCommentExtraReads = 10;

// File offset of a base, from the contig's line layout.
uint64_t baseOffset(const FaiEntry& e, uint32_t pos) {
    return e.offset + pos % e.lineBases + uint64_t(e.lineWidth) * (pos / e.lineBases);
}

// Copies bases upper-cased; dst may equal or trail src. True when a byte cannot be a base
// (white space, a control byte, '>'): the index does not describe the file.
bool copyBases(char* dst, const char* src, size_t n) {
    unsigned bad = 0;
    auto convert = [&bad](unsigned char c) {
        bad |= unsigned(uint8_t(c - 0x21) > 0x5D) | unsigned(c == '>');
        return char(uint8_t(c - 'a') < 26 ? c - 0x20 : c);
    };
    size_t i = 0;
    // Whole blocks are loaded before they are stored, so a trailing dst never overwrites
    // bytes still to be read.
    for (; i + 16 <= n; i += 16) {
        unsigned char block[16];
        memcpy(block, src + i, 16);
        for (unsigned char& c : block) c = static_cast<unsigned char>(convert(c));
        memcpy(dst + i, block, 16);
    }
    for (; i < n; ++i) dst[i] = convert(static_cast<unsigned char>(src[i]));
    return bad != 0;
}

// True when every byte is white space, as line terminators (and trailing blanks) are.
bool allBlank(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c != ' ' && (c < '\t' || c > '\r')) return false;
    }
    return true;
}

// True when a file can be opened, or exists but cannot (the open will then say why).
bool fileExists(const std::string& path) {
    if (IOHandle::open(path, "q")) return true;
    return errno != ENOENT && errno != ENOTDIR;
}

}  // namespace

FAHandle::FAHandle(const std::string& path) : path_(path) {
    file_ = IOHandle::open(path_, "r");
    if (!file_) {
        throw InvalidArgument(formatMessage("Failed to open FASTA file %s: %s\n", path_.c_str(),
                                            IOHandle::openErrorText(path_)));
    }
    // The index is found first, so that an index file given in place of the FASTA file is
    // named as such rather than as a file with a bad header.
    std::string indexPath = findIndexPath();
    checkHeader();
    auto table = std::make_unique<FaiTable>();
    loadIndex(*table, indexPath);
    contigs_ = table.release();
}

FAHandle::FAHandle(const FAHandle& source, std::unique_ptr<IOHandle> file)
    : path_(source.path_), contigs_(source.contigs_), file_(std::move(file)), borrowed_(true) {}

namespace {
std::atomic<void (*)(FAHandle*)> closeHook{nullptr};
}  // namespace

void FAHandle::setCloseHook(void (*hook)(FAHandle*)) { closeHook.store(hook); }

FAHandle::~FAHandle() {
    if (!borrowed_)
        if (void (*hook)(FAHandle*) = closeHook.load()) hook(this);
    file_.reset();
    if (!borrowed_) delete contigs_;
}

std::unique_ptr<FAHandle> FAHandle::clone() {
    std::unique_ptr<IOHandle> file = file_->clone();
    if (!file) {
        throw RuntimeError(
            formatMessage("Failed to open FASTA file %s: %s\n", path_.c_str(), file_->errorText()));
    }
    return std::unique_ptr<FAHandle>(new FAHandle(*this, std::move(file)));
}

std::string FAHandle::findIndexPath() const {
    std::string indexPath = path_ + ".fai";
    if (fileExists(indexPath)) return indexPath;
    // The extension is looked for in the file name only, never in a directory name.
    size_t slash = path_.rfind('/');
    size_t dot = path_.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        if (path_.compare(dot, std::string::npos, ".fai") == 0) {
            throw InvalidArgument(
                formatMessage("FASTA input %s is an index file\n", path_.c_str()));
        }
        indexPath = path_.substr(0, dot) + ".fai";
        if (fileExists(indexPath)) return indexPath;
    }
    throw InvalidArgument(formatMessage("Failed to find FASTA index file for %s\n", path_.c_str()));
}

// Everything before the first sequence header must be blank lines or ';' comments.
void FAHandle::checkHeader() {
    char line[kHeaderLineSize];
    auto readLine = [&]() {
        int64_t n = file_->read_until(line, kHeaderLineSize - 1, '\n');
        if (n < 0) {
            throw InvalidArgument(formatMessage("Failed to read FASTA file %s: %s\n", path_.c_str(),
                                                file_->errorText()));
        }
        return n;
    };
    for (int lineNumber = 1;; ++lineNumber) {
        int64_t n = readLine();
        if (n == 0 || line[0] == '>') return;
        if ((n == 1 && line[0] == '\n') || (n == 2 && line[0] == '\r' && line[1] == '\n')) {
            continue;
        }
        if (line[0] != ';') {
            throw InvalidArgument(formatMessage(
                "Invalid input file: FASTA: Invalid header at line %d in %s\n", lineNumber,
                path_.c_str()));
        }
        // End of file also ends a comment.
        bool ended = line[n - 1] == '\n';
        for (int extra = 0; !ended && extra < kCommentExtraReads; ++extra) {
            n = readLine();
            ended = n == 0 || line[n - 1] == '\n';
        }
        if (!ended) {
            throw InvalidArgument(formatMessage(
                "Invalid input file: FASTA: Comment too long at line %d in %s\n", lineNumber,
                path_.c_str()));
        }
    }
}

int32_t FAHandle::fetch(const char* name, uint32_t start, uint32_t end, char* buffer) {
    const FaiEntry* e = findContig(*contigs_, name);
    if (!e) return -1;
    if (start >= end || start >= e->length) return 0;
    uint32_t stop = std::min(end, e->length);
    const int64_t from = int64_t(baseOffset(*e, start));
    const int64_t to = int64_t(baseOffset(*e, stop));

    if (file_->seek(0, SEEK_CUR) != from && file_->seek(from, SEEK_SET) != from) {
        kLog.log(Logger::kError, "Failed to seek to contig %s:%u in FASTA file %s: %s", name,
                 start, path_.c_str(), file_->errorText());
        return -1;
    }

    // Raw bytes are read straight into the caller's buffer, never more than the bases still
    // missing, and the bases are then packed down over the line terminators in place.
    const uint32_t want = stop - start;
    uint32_t stored = 0;
    uint32_t column = start % e->lineBases;
    int64_t pos = from;
    bool mismatch = false;
    while (stored < want && !mismatch) {
        size_t n = size_t(std::min<int64_t>(want - stored, to - pos));
        if (n == 0) {
            mismatch = true;
            break;
        }
        char* raw = buffer + stored;
        int64_t got = file_->read(raw, n);
        if (got < 0) {
            kLog.log(Logger::kError, "Failed to read FASTA file %s: %s", path_.c_str(),
                     file_->errorText());
            return -1;
        }
        if (got == 0) {
            kLog.log(Logger::kError, "Truncated contig %s in FASTA file %s", name, path_.c_str());
            return -1;
        }
        pos += got;
        for (size_t i = 0; i < size_t(got);) {
            size_t k;
            if (column < e->lineBases) {
                k = std::min<size_t>(e->lineBases - column, size_t(got) - i);
                mismatch |= copyBases(buffer + stored, raw + i, k);
                stored += uint32_t(k);
            } else {
                k = std::min<size_t>(e->lineWidth - column, size_t(got) - i);
                mismatch |= !allBlank(raw + i, k);
            }
            i += k;
            column += uint32_t(k);
            if (column == e->lineWidth) column = 0;
        }
    }
    if (mismatch) {
        // A stale or foreign index: report it rather than return the wrong bases.
        kLog.log(Logger::kError, "FASTA file %s does not match its index at %s:%u",
                 path_.c_str(), name, start);
        return -1;
    }
    return int32_t(stored);
}

void FAHandle::getContigs(std::vector<Contig>& contigs, std::map<std::string, int>& indexOf) const {
    for (const std::string& name : contigs_->names) {
        if (indexOf.count(name)) continue;
        const FaiEntry& e = contigs_->entries.find(name)->second;
        indexOf.emplace(name, int(contigs.size()));
        contigs.push_back(Contig{name.c_str(), 0, e.length});
    }
}
