// The indel realigner: rewrites the run's reads to one BAM file, streaming every read of a
// shard through a RealignMateFixer. Each window is scanned for realignment targets; reads
// are held back while a target may still grow, and a finished target's reads go to the
// cleaner. The shard's range is widened by max_isize_for_matefix + 500 on each side so that
// mates can be matched, but only the shard's own reads are written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/ReadWriterAlgo.h"
#include "algo/preprocess/RealignMateFixer.h"
#include "algo/preprocess/RealignTargetEvent.h"
#include "readdata/interval/GenomicInterval.h"
#include "readdata/vcf/VCFEvent.h"

class AlignedRead;
class Read;
class VCFCache;

// The reads a target's cleaning realigned, with their new alignments.
using RealignResults = std::unordered_map<Read*, std::unique_ptr<AlignedRead>>;

// Evidence of one reference position for target detection.
struct LocusEvidence {
    uint32_t flags = 0;      // kEvidence* bits
    int32_t farestPos = -1;  // furthest end of the reads and known indels touching it
};
enum : uint32_t {
    kEvidenceIndel = 0x1,
    kEvidencePoint = 0x2,
    kEvidenceInsertion = 0x4,  // the indel is an insertion after this position
};

// The debug mask from the environment variable dbglevel (0 when unset).
int realignDebugMask();
// The stream the debug lines go to.
FILE* realignDebugStream();
// Platforms whose reads are never realigned (454, IonTorrent).
bool isSkippedPlatform(const char* platform);

class Realigner : public ReadWriterAlgo {
public:
    class Engine;

    Realigner(AlgoContext& ctx, int argc, char** argv);
    ~Realigner() override;

    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;

    uint32_t chunkSize() const { return chunkSize_; }
    uint32_t maxIsizeForMatefix() const { return maxIsizeForMatefix_; }
    bool allSkipPlatform() const { return allSkipPlatform_; }
    bool anySkipPlatform() const { return anySkipPlatform_; }
    bool hasIntervalList() const { return hasIntervalList_; }
    const GenomicIntervalMap& intervalMap() const { return intervalMap_; }
    const std::vector<std::unique_ptr<VCFCache>>& knownSites() const { return knownSites_; }

private:
    void parseOptions(int argc, char** argv);
    void loadIntervalList(const std::string& path);
    void readPlatforms();

    std::vector<std::string> knownSitesPaths_;
    std::vector<std::unique_ptr<VCFCache>> knownSites_;
    uint32_t chunkSize_ = 10000;
    bool hasIntervalList_ = false;
    uint32_t targetFetchMask_ = 0x3F0704;
    // Keeps the loaded list alive: the map's contig names point into it.
    std::unique_ptr<IntervalList> intervalList_;
    GenomicIntervalMap intervalMap_;
    bool allSkipPlatform_ = false;
    bool anySkipPlatform_ = false;
    uint32_t maxIsizeForMatefix_ = 3000;
};

class Realigner::Engine : public ReadWriterAlgo::Engine {
public:
    Engine(AlgoContext& walkerCtx, Realigner& algo);
    ~Engine() override;

    void begin() override;
    void exec(uint32_t start, uint32_t end) override;

protected:
    // Scans [from, to) for known and read indels (and known points) and appends their
    // targets to the pending list, merging those whose reads overlap.
    virtual void createTargets(uint32_t from, uint32_t to);
    // Realigns the target's reads where a consensus clearly beats the reference and hands
    // them to the mate fixer in read order, consuming them from the list.
    virtual void cleanTarget(const TargetEvent& target, std::vector<Read*>& reads);
    // Builds the consensuses of the target's window, scores the reads against them and fills
    // results with the reads moved onto the chosen one.
    void cleanReads(const TargetEvent& target, const std::vector<Read*>& readsToClean,
                    RealignResults& results);
    // Hands both lists to the mate fixer in read order, realigned reads as new records.
    void emitTargetReads(const std::vector<Read*>& readsToClean,
                         const std::vector<Read*>& readsNotToClean, RealignResults& results);
    // Hands the reads that end at or before limit to the mate fixer, in list order.
    void emitUpTo(uint64_t limit, std::vector<Read*>& reads);

    // An entry for a read, borrowing the read cache's record where it is the read's own.
    MateFixEntry* entryFor(Read* read);

    Realigner& realigner;
    std::vector<TargetEvent> pending;
    uint32_t scanPos = 0;
    Read* lastEmitted = nullptr;
    std::unique_ptr<RealignMateFixer> fixer;

private:
    // One debug line per read, from its own record.
    void printReadLines(FILE* out, const std::vector<Read*>& reads);
    // Whether a read may be realigned at all.
    bool mayClean(const Read* read) const;
    void addKnownEvidence(uint32_t from, uint32_t to);
    void addReadEvidence(uint32_t from, uint32_t to);

    std::vector<std::unique_ptr<VCFCache>> knownSites_;
    std::vector<Read*> reads_;  // the window's reads, reused
    std::vector<Read*> scanReads_;
    std::vector<LocusEvidence> evidence_;
    std::vector<const VCFEvent*> events_;
    std::string refWindow_;
    // The current contig's intervals of the interval list (null: none) and the first one
    // that may still matter.
    const std::vector<GenomicInterval>* intervals_ = nullptr;
    size_t intervalCursor_ = 0;
    uint32_t maxIsize_;
    int debug_;
};
