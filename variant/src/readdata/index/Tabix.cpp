/*
 * Sets up tabix indexes and manages on-demand loading. With onDemand, getContigIndex reads a
 * contig's bins from the kept ".tbi" handle when its reference count rises from zero.
 * releaseContigIndex unloads them when the count falls back to zero, so every get needs a matching
 * release. mutex_ guards the counts and the loading. create gives an empty index with the same
 * header fields, contig names and compaction threshold.
 */
#include "readdata/index/Tabix.h"

#include <cassert>
#include <cstdio>

#include "base/Exception.h"
#include "readdata/io/IOHandle.h"

namespace {

// Compaction threshold of contigs loaded on demand for coarse reading.
constexpr int64_t kCoarseCompaction = 262144;

}  // namespace

Tabix::Tabix(const Param& param)
    : GenomeIndex(param), compactThreshold_(param.exact ? 0 : 65536), onDemand_(param.onDemand) {}

Tabix::~Tabix() {
    if (kept_) kept_->close();
}

std::unique_ptr<GenomeIndex> Tabix::create() const {
    auto index = std::make_unique<Tabix>(Param());
    index->setContigNames(contigs_);
    index->format = format;
    index->colSeq = colSeq;
    index->colBeg = colBeg;
    index->colEnd = colEnd;
    index->meta = meta;
    index->skip = skip;
    index->compactThreshold_ = compactThreshold_;
    return index;
}

std::unique_ptr<GenomeIndex::ContigIndex> Tabix::newContigIndex(const std::string& name) const {
    return std::make_unique<Index>(name);
}

GenomeIndex::ContigIndex* Tabix::getContigIndex(const std::string& name) {
    auto* index = static_cast<Index*>(GenomeIndex::getContigIndex(name));
    if (!index || !onDemand_) return index;
    std::lock_guard<std::mutex> lock(mutex_);
    // On a failed seek or read, the reference just taken is dropped and the partial bins are freed
    // before the throw. For coarse reading, freshly loaded bins are compacted with the larger
    // threshold.
    if (index->refCount++ == 0 && !index->loaded()) {
        index->count = 0;
        index->firstWindow = 0;
        if (kept_->seek(index->fileOffset, SEEK_SET) != index->fileOffset ||
            !index->readBins(*kept_)) {
            --index->refCount;
            index->unload();
            throw RuntimeError(formatMessage(
                "Failed to reload index for %s from file %s, %s\n", name.c_str(), tbiPath_.c_str(),
                kept_->errorCode() ? kept_->errorText() : "file truncated"));
        }
        if (param_.coarse) index->compact(kCoarseCompaction, true);
    }
    return index;
}

void Tabix::releaseContigIndex(ContigIndex* base) {
    if (!base || !onDemand_) return;
    auto* index = static_cast<Index*>(base);
    std::lock_guard<std::mutex> lock(mutex_);
    assert(index->refCount > 0);
    if (--index->refCount == 0) index->unload();
}
