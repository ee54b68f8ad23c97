#include "driver/WalkerReads.h"

#include "base/Exception.h"

// The merged read stream (ReadCache) is not part of this build: start-up refuses read inputs,
// so a walker never has a read cache here. When it comes, each function below becomes one
// call: ReadCache::clone(reference), deleting the clone, ReadCache::setContig,
// ReadCache::advance, ReadCache::fetchUnmapped and the cache's loaded-read counter.

WalkerReads::WalkerReads(ReadCache* driverCache, FAHandle* reference) {
    (void)reference;
    if (driverCache)
        throw RuntimeError(formatMessage("Walking the reads of the inputs is not supported yet\n"));
}

WalkerReads::~WalkerReads() = default;

void WalkerReads::setContig(const char* contig) { (void)contig; }

void WalkerReads::advance(uint32_t start, uint32_t wantedEnd) {
    (void)start;
    (void)wantedEnd;
}

size_t WalkerReads::fetchUnplaced(size_t maxReads) {
    (void)maxReads;
    return 0;
}

int64_t WalkerReads::loadedReads() const { return 0; }
