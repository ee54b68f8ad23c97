// The random-access reader of an indexed VCF or GVCF file, plain (".idx") or BGZF-compressed
// (".tbi"). An engine walks a contig forward in windows:
//     cache.setContig("chr1");
//     for each window: cache.fetch(start, end); cache.getEvents(s, e, events);
// Lines are read straight into large text blocks and cut into Events in place, so a record
// costs no allocation of its own; blocks are recycled through a per-thread pool. The index is
// used only to find where reading starts: inside a contig the reader reads on rather than seek.
//
// One thread uses a cache at a time; each engine takes its own clone, which shares the index,
// adds its statistics into the cache it came from when destroyed, and must be destroyed first.
// Every failure throws RuntimeError.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/interval/Contig.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/vcf/VCFEvent.h"

class BGZFHandle;
class IOHandle;
class VCFHeader;
struct CacheBlock;

class VCFCache {
public:
    using Event = VCFEvent;

    struct Stats {
        uint64_t fills = 0;
        uint64_t seeks = 0;
        // Data lines read, those read but not kept (ending before the window) and those read
        // ahead and never reached.
        uint64_t records = 0;
        uint64_t skipped = 0;
        uint64_t dropped = 0;
        // Events handed out by getEvents.
        uint64_t fetched = 0;
        // Most blocks held at once, and the largest block allocated.
        uint64_t cbn = 0;
        uint64_t cbs = 0;
    };

    // Opens the file and its index; checks that it is VCF version 4.
    VCFCache(const std::string& path, const GenomeIndex::Param& param);
    ~VCFCache();
    VCFCache(const VCFCache&) = delete;
    VCFCache& operator=(const VCFCache&) = delete;

    // A cache over the same file for another thread: shares the index and reports into this
    // cache's statistics. No contig, an empty window.
    std::unique_ptr<VCFCache> clone();

    // Makes a contig current. A null name, or one the index does not know or holds no
    // records for, leaves none current; fetch then finds nothing.
    void setContig(const char* name);
    // Loads every record of the current contig that overlaps the 0-based [start, end), and
    // possibly some beyond. A start below the previous one drops the window and reads again.
    void fetch(uint32_t start, uint32_t end);
    // Appends, in file order, the window's Events with pos < end and end > start. They stay
    // valid until a fetch moves past their block or goes back, setContig changes the
    // contig, or the cache is destroyed.
    void getEvents(uint32_t start, uint32_t end, std::vector<const Event*>& events);

    // Reads the file's header; the handle's position is kept.
    void readHeader(VCFHeader& header);
    // Reads the header and the first data line into the buffer (an Event followed by the
    // line's text), keeping the handle's position. Null when the file has no data line or
    // MAX_VCF_RECORD_SIZE is below VCFCACHE_BLOCKSIZE. Valid while the buffer is unchanged.
    const Event* readFirstRecord(VCFHeader& header, std::vector<char>& buffer);

    // The index's contig list, its lengths filled in from the header's contig lines when the
    // index had none (not in a clone).
    const std::vector<Contig>& loadContigNames();
    // True when the header's contigs (of the assembly that best matches the index) exist in
    // the reference with the same lengths. Prints every problem on standard error. Not
    // strict: contigs missing from the reference are passed over.
    bool checkContigs(const VCFHeader& header, const std::vector<Contig>& refContigs,
                      const std::map<std::string, int>& refIndex, bool strict);
    // checkContigs with the file's own header.
    bool checkReference(const std::vector<Contig>& refContigs,
                        const std::map<std::string, int>& refIndex, bool strict);

    // The statistics line of VCFCACHE_DUMPSTAT.
    void printStats(FILE* out) const;

    const std::string& path() const { return path_; }
    GenomeIndex& index() const { return *index_; }
    const Stats& stats() const { return stats_; }
    bool isClone() const { return clone_; }
    // The blocks holding the kept lines.
    size_t blockCount() const { return cache_.count; }

private:
    struct BlockList {
        CacheBlock* head = nullptr;
        CacheBlock* tail = nullptr;
        size_t count = 0;
    };

    explicit VCFCache(VCFCache& parent);
    void startReadAhead();

    void dropWindow();
    void moveWindow(uint32_t start);
    void fill(uint32_t from, uint32_t to, uint32_t previousEnd);

    // Block handling of fill.
    CacheBlock* newBlock();
    void releaseBlock(CacheBlock* block);
    void appendBlock(CacheBlock* block);
    // A block fill has finished with: kept at the end of the list when it holds lines.
    void settleBlock(CacheBlock* block, bool inCache);

    // Reads the next line into the free space of `block`, moving on to new blocks (larger ones
    // for a line longer than a block) until it fits, and NUL-terminates it: its length with
    // the NUL, or 0 at the end of the data.
    int64_t readLine(CacheBlock*& block, bool& inCache);
    // read_until of a BGZF file through its blocks: up to `room` bytes, through the first
    // newline.
    int64_t readUntilNewline(char* dst, int64_t room);
    int64_t tell();
    // Seeks to a chunk start, which must begin a line: reads the byte before it when it
    // can. Returns the new position.
    int64_t seekToLine(int64_t offset);
    // At the contig's end position: the next line must not belong to the contig.
    void checkContigEnd();
    // True when a position lies beyond an offset of the index.
    bool past(int64_t position, int64_t offset) const;
    [[noreturn]] void readFailed();
    // Throws for a line parse refused, naming the file and the line's offset.
    [[noreturn]] void badLine(const VCFEventFault& fault, int64_t offset);

    std::string path_;
    std::unique_ptr<GenomeIndex> ownedIndex_;
    GenomeIndex* index_ = nullptr;
    std::unique_ptr<IOHandle> handle_;
    bool clone_ = false;
    bool readAheadStarted_ = false;
    // BGZF: positions are virtual offsets.
    bool compressed_ = false;
    // The handle when it is BGZF, which the fill reads through directly.
    BGZFHandle* bgzf_ = nullptr;

    GenomeIndex::ContigIndex* contig_ = nullptr;
    uint32_t windowStart_ = 0;
    uint32_t loadedEnd_ = 0;
    // Pointers to elements stay valid while others are added and removed at the ends.
    std::deque<Event> events_;
    // The handle is where the last fill stopped reading, inside the current contig.
    bool sequential_ = false;
    // Position of the last record read since the last seek, for the order check.
    uint32_t lastPos_ = 0;
    // The line after the contig's end was looked at since the last seek.
    bool contigEndChecked_ = false;
    BlockList cache_;
    uint32_t privateBlockSize_ = 0;
    GenomeIndex::Chunks chunks_;

    Stats stats_;
    Stats* parentStats_ = nullptr;
};
