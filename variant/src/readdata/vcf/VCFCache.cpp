/*
 * Opens an indexed VCF file and keeps the window of records one walker reads from it. The
 * constructor checks the fileformat line, rewinds and loads the index; a clone shares that index
 * and gets its own handle. fetch trims or drops the window, then has fill read on from where it
 * stopped or from an index chunk, and getEvents scans the event queue. Events point into the text
 * of the linked blocks, so blocks and events are released together.
 */
#include "readdata/vcf/VCFCache.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/vcf/VCFCacheBlock.h"

namespace {

// Serialises the merging of a clone's statistics into its parent.
std::mutex statsMutex;

// The version of a "##fileformat=VCFv<major>.<minor>" first line.
bool readFileformat(std::string_view head, int& major, int& minor) {
    constexpr std::string_view kPrefix = "##fileformat=VCFv";
    if (!startsWith(head, kPrefix)) return false;
    head.remove_prefix(kPrefix.size());
    const size_t dot = head.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view rest = head.substr(dot + 1);
    // Only leading digits count as the minor version: "##fileformat=VCFv4.2\n##..." gives major 4
    // and minor 2.
    rest = rest.substr(0, rest.find_first_not_of("0123456789"));
    return parseInteger(head.substr(0, dot), major) == 0 && parseInteger(rest, minor) == 0;
}

}  // namespace

VCFCache::VCFCache(const std::string& path, const GenomeIndex::Param& param) : path_(path) {
    // The first call reads the environment, so the settings are fixed before any block is taken.
    VCFCacheSettings::get();
    handle_ = IOHandle::openDecompressed(path, "r");
    if (!handle_) {
        throw RuntimeError(
            formatMessage("Failed to open vcf file %s: %s\n", path.c_str(), strerror(errno)));
    }
    bgzf_ = dynamic_cast<BGZFHandle*>(handle_.get());
    compressed_ = bgzf_ != nullptr;

    char head[1024];
    // At most 1023 bytes, leaving room for the NUL that lets head be read as a C string by
    // readFileformat.
    int64_t n = handle_->read(head, sizeof head - 1);
    if (n < 0) {
        throw RuntimeError(
            formatMessage("Failed to read vcf file %s: %s\n", path.c_str(), handle_->errorText()));
    }
    if (n == 0) throw RuntimeError(formatMessage("Empty vcf file %s\n", path.c_str()));
    head[n] = '\0';
    int major = 0, minor = 0;
    if (!readFileformat(head, major, minor)) {
        throw RuntimeError(formatMessage("Unrecognized format for vcf file %s\n", path.c_str()));
    }
    if (major != 4) {
        throw RuntimeError(formatMessage("Unsupported format v%d.%d for vcf file %s\n", major,
                                         minor, path.c_str()));
    }
    if (handle_->seek(0, SEEK_SET) != 0) readFailed();

    ownedIndex_ = openIndexFor(path, param);
    if (!ownedIndex_->loadIndices(path)) {
        throw RuntimeError(formatMessage("Failed to load index for %s\n", path.c_str()));
    }
    // Only the original owns the index; clones copy this pointer, so they must be destroyed before
    // it.
    index_ = ownedIndex_.get();
}

void VCFCache::startReadAhead() {
    // Windows are mostly read on from where the last one stopped: inflating the next blocks
    // meanwhile hides most of the decompression. Without it, reading is only slower. Started
    // by the first fill, not before: a cache that only reads the header, or only hands out
    // clones (one per walker), would have its helpers inflate blocks nobody takes and hold
    // one of the process's few read-ahead places.
    readAheadStarted_ = true;
    if (bgzf_) bgzf_->setReadAhead(true);
}

VCFCache::VCFCache(VCFCache& parent)
    : path_(parent.path_),
      index_(parent.index_),
      handle_(parent.handle_->clone()),
      clone_(true),
      compressed_(parent.compressed_),
      privateBlockSize_(parent.privateBlockSize_),
      parentStats_(&parent.stats_) {
    if (!handle_) {
        throw RuntimeError(formatMessage("Failed to open vcf file %s: %s\n", path_.c_str(),
                                         strerror(parent.handle_->errorCode())));
    }
    bgzf_ = dynamic_cast<BGZFHandle*>(handle_.get());
}

std::unique_ptr<VCFCache> VCFCache::clone() {
    return std::unique_ptr<VCFCache>(new VCFCache(*this));
}

VCFCache::~VCFCache() {
    // The window's blocks and events go before the contig reference they were read for is
    // released.
    if (contig_) {
        dropWindow();
        index_->releaseContigIndex(contig_);
        contig_ = nullptr;
    }
    handle_.reset();
    if (parentStats_) {
        // Clones may be destroyed on several threads at once; cbn and cbs are peaks, so they merge
        // by max and the rest by sum.
        std::lock_guard<std::mutex> lock(statsMutex);
        Stats& p = *parentStats_;
        p.fills += stats_.fills;
        p.seeks += stats_.seeks;
        p.records += stats_.records;
        p.skipped += stats_.skipped;
        p.dropped += stats_.dropped;
        p.fetched += stats_.fetched;
        p.cbn = std::max(p.cbn, stats_.cbn);
        p.cbs = std::max(p.cbs, stats_.cbs);
    } else if (VCFCacheSettings::get().dumpStat) {
        printStats(stderr);
    }
    ownedIndex_.reset();
    while (CacheBlock* block = cache_.head) {
        cache_.head = block->next;
        CacheBlock::free(block);
    }
}

void VCFCache::printStats(FILE* out) const {
    // cbs only records enlarged blocks, so the normal size is its floor here.
    uint64_t cbs = std::max<uint64_t>(stats_.cbs, VCFCacheSettings::get().blockSize);
    fprintf(out,
            "stat: %lu/%lu fills/seeks %lu/%lu/%lu/%lu records/skipped/dropped/fetched "
            "%lu/%lu/%lu cbs/cbn/cbz %s\n",
            (unsigned long)stats_.fills, (unsigned long)stats_.seeks, (unsigned long)stats_.records,
            (unsigned long)stats_.skipped, (unsigned long)stats_.dropped,
            (unsigned long)stats_.fetched, (unsigned long)cbs, (unsigned long)stats_.cbn,
            (unsigned long)BlockPool::heapBlocks(), path_.c_str());
}

void VCFCache::setContig(const char* name) {
    GenomeIndex::ContigIndex* ci = name ? index_->getContigIndex(name) : nullptr;
    // Each getContigIndex result is paired with one releaseContigIndex: when the contig is already
    // current the extra reference is released at once.
    if (ci == contig_) {
        if (ci) index_->releaseContigIndex(ci);
        return;
    }
    dropWindow();
    GenomeIndex::ContigIndex* previous = contig_;
    contig_ = ci;
    windowStart_ = 0;
    loadedEnd_ = 0;
    sequential_ = false;
    if (previous) index_->releaseContigIndex(previous);
}

void VCFCache::fetch(uint32_t start, uint32_t end) {
    // Going backwards cannot reuse the window, since blocks ending before the old start may
    // already be released.
    if (start < windowStart_) {
        dropWindow();
        windowStart_ = start;
        loadedEnd_ = 0;
        sequential_ = false;
    } else if (start > windowStart_) {
        moveWindow(start);
    }
    if (loadedEnd_ < end) {
        const uint64_t minSkip = VCFCacheSettings::get().minSkip;
        // Reads on when close to the loaded end: with minSkip 2000 and loadedEnd_ 10000, start
        // 11500 gives from 10000, which fill treats as continuing, while start 13000 gives from
        // 13000 and a seek. loadedEnd_ 0 means nothing loaded, so from is start.
        uint32_t from = loadedEnd_ != 0 && uint64_t(start) < uint64_t(loadedEnd_) + minSkip
                            ? loadedEnd_
                            : start;
        fill(from, end, loadedEnd_);
        // Reading on keeps the first record at or past end, so loadedEnd_ can pass end: fetch(100,
        // 200) keeping a record at 250 gives 250.
        loadedEnd_ = events_.empty() ? end : std::max(end, uint32_t(events_.back().pos));
    }
}

void VCFCache::getEvents(uint32_t start, uint32_t end, std::vector<const Event*>& events) {
    // The queue is in position order (fill refuses anything else), so the scan stops at end.
    for (const Event& event : events_) {
        if (uint32_t(event.pos) >= end) break;
        // Half-open overlap: an event with end 100 is not returned for start 100.
        if (uint32_t(event.end) > start) {
            events.push_back(&event);
            ++stats_.fetched;
        }
    }
}

void VCFCache::dropWindow() {
    stats_.cbn = std::max<uint64_t>(stats_.cbn, cache_.count);
    // With no enlarged block ever made every block is normal, and the whole list goes to the
    // thread's pool in one call; otherwise releaseBlock decides block by block.
    if (privateBlockSize_ == 0) {
        BlockPool::putList(cache_.head, cache_.tail);
    } else {
        while (CacheBlock* block = cache_.head) {
            cache_.head = block->next;
            releaseBlock(block);
        }
    }
    cache_ = BlockList();
    // Counts the events read ahead past loadedEnd_, scanning from the back while positions stay at
    // or above it.
    for (auto it = events_.rbegin(); it != events_.rend() && uint32_t(it->pos) >= loadedEnd_;
         ++it) {
        ++stats_.dropped;
    }
    events_.clear();
}

void VCFCache::moveWindow(uint32_t start) {
    stats_.cbn = std::max<uint64_t>(stats_.cbn, cache_.count);
    // maxEnd <= start means no kept event of the block reaches the new window: maxEnd 500 with
    // start 500 releases it.
    while (cache_.head && cache_.head->maxEnd <= start) {
        CacheBlock* block = cache_.head;
        cache_.head = block->next;
        if (!cache_.head) cache_.tail = nullptr;
        --cache_.count;
        releaseBlock(block);
    }
    // The events of the released blocks lead the queue; none may outlive its text.
    if (!cache_.head) {
        events_.clear();
    } else {
        const char* first = cache_.head->text;
        const char* last = first + cache_.head->capacity;
        // Events are queued in block order, so those of released blocks sit at the front, with
        // lines outside the new head block.
        while (!events_.empty() && (events_.front().line < first || events_.front().line >= last))
            events_.pop_front();
    }
    windowStart_ = start;
}

CacheBlock* VCFCache::newBlock() {
    if (privateBlockSize_ == 0) return CacheBlock::take(VCFCacheSettings::get().blockSize);
    stats_.cbs = std::max<uint64_t>(stats_.cbs, privateBlockSize_);
    return CacheBlock::take(privateBlockSize_);
}

void VCFCache::releaseBlock(CacheBlock* block) {
    // A clone's normal blocks go to the calling thread's pool; all other blocks are freed.
    if (clone_ && block->normal()) {
        BlockPool::put(block);
    } else {
        CacheBlock::free(block);
    }
}

void VCFCache::appendBlock(CacheBlock* block) {
    block->next = nullptr;
    if (cache_.tail) {
        cache_.tail->next = block;
    } else {
        cache_.head = block;
    }
    cache_.tail = block;
    ++cache_.count;
}

void VCFCache::settleBlock(CacheBlock* block, bool inCache) {
    // A block already in the list stays there; a fresh one is kept only when it holds a line.
    if (inCache) return;
    if (block->used > 0) {
        appendBlock(block);
    } else {
        releaseBlock(block);
    }
}
