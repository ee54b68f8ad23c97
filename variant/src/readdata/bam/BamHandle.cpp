#include "readdata/bam/BamHandle.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/Exception.h"
#include "readdata/bam/BamImpl.h"
#include "readdata/bam/CramProbe.h"

namespace {

std::mutex& statsMutex() {
    static std::mutex m;
    return m;
}

long dumpStatLevel() {
    static const long level = [] {
        const char* v = getenv("BAMCACHE_DUMPSTAT");
        return v ? atol(v) : 0L;
    }();
    return level;
}

[[noreturn]] void cramNotSupported(const std::string& path) {
    throw InvalidArgument(formatMessage("CRAM input %s is not supported yet\n", path.c_str()));
}

}  // namespace

BAMHandle::BAMHandle(const std::string& path, const char* formatName)
    : path_(path), formatName_(formatName) {
    dumpStatLevel();
}

BAMHandle::BAMHandle(std::unique_ptr<IOHandle> io, const std::string& path, const char* formatName)
    : path_(path), formatName_(formatName), io_(std::move(io)) {
    dumpStatLevel();
}

BAMHandle::~BAMHandle() {
    if (ownsIndex_) delete index_;
    if (dumpStatLevel() == 0) return;
    const Counters& c = counters_;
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
        fprintf(stderr,
                "stat: total %ld/%ld/%ld fills/seeks/fseeks %ld/%ld/%ld/%ld "
                "records/skipped/dropped/fetched %s\n",
                long(c.fills), long(c.seeks), long(c.fseeks), long(c.records), long(c.skipped),
                long(c.dropped), long(c.fetched), path_.c_str());
    }
}

void BAMHandle::setIndex(BamIndexBase* index) {
    if (ownsIndex_ && index_ != index) delete index_;
    index_ = index;
    ownsIndex_ = index != nullptr;
}

void BAMHandle::shareWith(BAMHandle& clone) const {
    clone.index_ = index_;
    clone.ownsIndex_ = false;
    clone.reference_ = reference_;
    clone.statsSink_ = const_cast<Counters*>(&counters_);
}

int BAMHandle::setError(int code, const char* text) {
    errorCode_ = code;
    errorText_ = text ? text : "";
    return -1;
}

BamHeader* BAMHandle::getHeader() {
    if (!header_ && readHeader() != 0) return nullptr;
    return header_;
}

bool BAMHandle::validRecord(const BamRecord* b) const {
    if (b->tid < -1 || b->mtid < -1) return false;
    if (header_ && (b->tid >= header_->n_targets || b->mtid >= header_->n_targets)) return false;
    if (b->data_len < b->l_qname || b->l_qname < 1) return false;
    return memchr(b->data, 0, b->l_qname) == b->data + b->l_qname - 1;
}

std::unique_ptr<BAMHandle> BAMHandle::open(const std::string& path, FAHandle* reference,
                                           bool loadIndex) {
    if (cram_file_probe(path.c_str())) cramNotSupported(path);
    auto h = std::make_unique<BAMImpl>(path);
    h->open("r");
    if (loadIndex) h->setIndex(new BamIndex(path, "0"));
    return h;
}

std::unique_ptr<BAMHandle> BAMHandle::open(std::unique_ptr<IOHandle> io, const std::string& path,
                                           const std::string& formatName, FAHandle* reference,
                                           bool loadIndex) {
    if (strcasecmp(formatName.c_str(), "CRAM") == 0) cramNotSupported(path);
    auto h = std::make_unique<BAMImpl>(std::move(io), path);
    h->open("r");
    if (loadIndex) h->setIndex(new BamIndex(path, "0"));
    return h;
}
