/*
 * Holds the logic shared by the alignment-file handles: factories that open CRAM through an opener
 * installed at run time, or BAM otherwise. With loadIndex they first insist on a regular file,
 * then load the index and hold it against the header. A handle owns its index; clones borrow it,
 * and they add their cache counters into the parent's when destroyed, under one process-wide
 * mutex. When BAMCACHE_DUMPSTAT is a nonzero number, a handle without a parent logs its own totals
 * instead. Reader errors are kept as a code and text through setError.
 */
#include "readdata/bam/BamHandle.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/Exception.h"
#include "base/Logger.h"
#include "base/TextParse.h"
#include "readdata/bam/BamImpl.h"
#include "readdata/bam/CramProbe.h"

namespace {

// A function-local static, so the mutex exists before any handle's destructor uses it.
std::mutex& statsMutex() {
    static std::mutex m;
    return m;
}

long dumpStatLevel() {
    // Parsed once per process; a value that is not a number logs a warning and counts as 0, which
    // turns statistics off.
    static const long level = [] {
        const char* v = getenv("BAMCACHE_DUMPSTAT");
        long n = 0;
        if (v && parseInteger<long>(v, n) != 0) {
            bamLogger().log(Logger::kWarn, "BAMCACHE_DUMPSTAT=%s is not a number: ignored", v);
            n = 0;
        }
        return n;
    }();
    return level;
}

BAMHandle::CramOpener& cramOpener() {
    // Null until setCramOpener installs one; openCram then refuses CRAM input.
    static BAMHandle::CramOpener opener = nullptr;
    return opener;
}

std::unique_ptr<BAMHandle> openCram(std::unique_ptr<IOHandle> io, const std::string& path,
                                    FAHandle* reference, bool loadIndex) {
    if (!cramOpener())
        throw InvalidArgument(formatMessage("CRAM input %s is not supported\n", path.c_str()));
    return cramOpener()(std::move(io), path, reference, loadIndex);
}

// An indexed input must be a file to seek in; a device or a pipe would otherwise fail later
// on an index named after it. A path that cannot be looked at is left to open.
void requireRegularFile(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        throw InvalidArgument(formatMessage(
            "Input %s is not a regular BAM file: reads are fetched through an index, which "
            "needs a file to seek in\n",
            path.c_str()));
    }
}

// Loads the index beside the file and holds it against the header: one made for another
// file (or an older version of this one) would send reads to offsets that hold none.
void loadIndex(BAMHandle& h) {
    auto* index = new BamIndex(h.path(), "0");
    // The handle takes ownership before the check, so when the mismatch throws, the index is freed
    // along with the handle.
    h.setIndex(index);
    const BamHeader* header = h.getHeader();  // a header that fails is reported by its reader
    // Without a readable header the contig count is not checked.
    if (header && index->contigCount() != header->n_targets) {
        throw InvalidArgument(formatMessage(
            "BAM index %s does not match BAM file %s: it lists %d contigs, the header %d "
            "(stale index?)\n",
            index->indexFile().c_str(), h.path().c_str(), index->contigCount(), header->n_targets));
    }
}

}  // namespace

const Logger& bamLogger() {
    static const Logger log("BAM");
    return log;
}

BAMHandle::BAMHandle(const std::string& path, const char* formatName)
    : path_(path), formatName_(formatName) {
    // Called here so the variable is read, and any warning logged, when the first handle is made
    // rather than when one dies.
    dumpStatLevel();
}

BAMHandle::BAMHandle(std::unique_ptr<IOHandle> io, const std::string& path, const char* formatName)
    : path_(path), formatName_(formatName), io_(std::move(io)) {
    dumpStatLevel();
}

BAMHandle::~BAMHandle() {
    // Clones have ownsIndex_ false, so a shared index is freed only by the handle that loaded it.
    if (ownsIndex_) delete index_;
    if (dumpStatLevel() == 0) return;
    const Counters& c = counters_;
    // statsSink_ points into the parent's counters, so the parent must outlive its clones. The
    // lock is needed because clones may die on other threads.
    if (statsSink_) {
        std::lock_guard<std::mutex> lock(statsMutex());
        statsSink_->fills += c.fills;
        statsSink_->seeks += c.seeks;
        statsSink_->fseeks += c.fseeks;
        statsSink_->records += c.records;
        statsSink_->skipped += c.skipped;
        statsSink_->dropped += c.dropped;
        statsSink_->fetched += c.fetched;
    } else if (c.fills > 0) {
        bamLogger().log(Logger::kInfo,
                        "stat: total %ld/%ld/%ld fills/seeks/fseeks %ld/%ld/%ld/%ld "
                        "records/skipped/dropped/fetched %s",
                        long(c.fills), long(c.seeks), long(c.fseeks), long(c.records),
                        long(c.skipped), long(c.dropped), long(c.fetched), path_.c_str());
    }
}

void BAMHandle::setIndex(BamIndexBase* index) {
    // Setting the same pointer again keeps it alive, and null clears ownership.
    if (ownsIndex_ && index_ != index) delete index_;
    index_ = index;
    ownsIndex_ = index != nullptr;
}

void BAMHandle::shareWith(BAMHandle& clone) const {
    clone.index_ = index_;
    clone.ownsIndex_ = false;
    clone.reference_ = reference_;
    // The const_cast lets a const source hand out its own counters for clones to add into.
    clone.statsSink_ = const_cast<Counters*>(&counters_);
}

int BAMHandle::setError(int code, const char* text) {
    errorCode_ = code;
    // A null text is stored as an empty string.
    errorText_ = text ? text : "";
    return -1;
}

void BAMHandle::setCramOpener(CramOpener opener) { cramOpener() = opener; }

BamHeader* BAMHandle::getHeader() {
    // The header is read lazily on first use; a failed read leaves the error kept and returns
    // null.
    if (!header_ && readHeader() != 0) return nullptr;
    return header_;
}

bool BAMHandle::validRecord(const BamRecord* b) const {
    // -1 is the only negative contig index allowed, meaning no contig.
    if (b->tid < -1 || b->mtid < -1) return false;
    if (header_ && (b->tid >= header_->n_targets || b->mtid >= header_->n_targets)) return false;
    if (b->data_len < b->l_qname || b->l_qname < 1) return false;
    // The first NUL must be the last byte of the name: l_qname 5 with "abcd\0" passes, "ab\0d\0"
    // fails.
    return memchr(b->data, 0, b->l_qname) == b->data + b->l_qname - 1;
}

std::unique_ptr<BAMHandle> BAMHandle::open(const std::string& path, FAHandle* reference,
                                           bool loadIndex) {
    // The file check comes before the format probe, so a pipe or device is refused whatever its
    // content.
    if (loadIndex) requireRegularFile(path);
    if (cram_file_probe(path.c_str())) return openCram(nullptr, path, reference, loadIndex);
    auto h = std::make_unique<BAMImpl>(path);
    // open throws on failure, and the unique_ptr then frees the handle.
    h->open("r");
    if (loadIndex) ::loadIndex(*h);
    return h;
}

std::unique_ptr<BAMHandle> BAMHandle::open(std::unique_ptr<IOHandle> io, const std::string& path,
                                           const std::string& formatName, FAHandle* reference,
                                           bool loadIndex) {
    // The name is compared without case; any name other than CRAM opens as BAM.
    if (strcasecmp(formatName.c_str(), "CRAM") == 0)
        return openCram(std::move(io), path, reference, loadIndex);
    auto h = std::make_unique<BAMImpl>(std::move(io), path);
    h->open("r");
    if (loadIndex) ::loadIndex(*h);
    return h;
}
