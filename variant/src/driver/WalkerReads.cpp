/*
 * Forwards each of a walker's read requests to its own clone of the driver's read cache; without a
 * cache, every call does nothing and counts return 0.
 */
#include "driver/WalkerReads.h"

#include "readdata/reads/ReadCache.h"

WalkerReads::WalkerReads(ReadCache* driverCache, FAHandle* reference) {
    if (driverCache) cache_ = driverCache->clone(reference);
}

WalkerReads::~WalkerReads() = default;

void WalkerReads::setContig(const char* contig) {
    if (cache_) cache_->setContig(contig);
}

void WalkerReads::advance(uint32_t start, uint32_t wantedEnd) {
    if (cache_) cache_->advance(start, wantedEnd);
}

size_t WalkerReads::fetchUnplaced(size_t maxReads) {
    return cache_ ? cache_->fetchUnmapped(maxReads) : 0;
}

int64_t WalkerReads::loadedReads() const { return cache_ ? int64_t(cache_->readCount()) : 0; }
