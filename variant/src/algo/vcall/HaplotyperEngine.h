// The per-walker half of the haplotype caller. Each window's reads are piled up a lag of
// region_extension behind the window, every position with non-reference evidence gets an
// activity from a quick one-allele call, the smoothed activity is cut into active regions of
// at most max_region_size, and each piece becomes an assembly task on the pool. Tasks are
// consumed strictly in creation order, so whatever consumes them sees the genome in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "algo/vcalgo/ActivityProfile.h"
#include "algo/vcalgo/PositionWindows.h"
#include "algo/vcall/AlleleCount.h"
#include "algo/vcall/Haplotyper.h"
#include "algo/vcall/HaplotyperAssemblyTask.h"
#include "algo/vcall/HaplotyperRefConfidenceModel.h"
#include "algo/vcall/HaplotyperSites.h"

class HapBamWriter;
class thread_coop;
class Phaser;
class Read;
struct VCFEvent;

// Runs queued tasks until f is ready, so that a thread whose task runs elsewhere takes the
// work that arrives meanwhile instead of sleeping.
void helpUntilReady(thread_coop& pool, std::future<void>& f);

// Where two neighbouring shards hand over: the first position p at or after the border
// whose neighbourhood [p - reach, p + reach] holds no activity, so no active region spans
// it; the border itself when none is found before the limit. Both shards feed the positions
// they scan in order and reach the same answer from the same reads.
class ShardHandover {
public:
    void reset(uint32_t border, uint32_t reach, uint32_t limit, uint32_t firstFed);
    // Position x (fed in increasing order) is active or not.
    void feed(uint32_t x, bool active);
    bool found() const { return found_; }
    // The handover position: the found one, else the border.
    uint32_t position() const { return found_ ? position_ : border_; }

private:
    uint32_t border_ = 0, reach_ = 0, limit_ = 0;
    uint32_t runStart_ = 0;  // first position of the current inactive run
    uint32_t position_ = 0;
    bool found_ = false;
};

class Haplotyper::Engine : public VariantCallAlgo::Engine, public HaplotyperParam {
public:
    using Task = Haplotyper::AssemblyTask;

    Engine(AlgoContext& walkerCtx, Haplotyper& algo);
    ~Engine() override;

    void begin() override;
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> end() override;

    // Takes one finished task in genome order and genotypes its region (HaplotyperGenotype.cpp).
    virtual void calcRegion(Task& task);
    // Buffers records while a region's calls are phased; writes through otherwise.
    void writeRecord(VCFRecord& rec) override;

    // gvcf reference confidence (HaplotyperRefConfidence.cpp). The consumer covers a task's
    // gvcfGap first; a region it cannot genotype (no haplotypes, no usable clip) gets blocks
    // over its whole length up to windowEnd's evidence; a genotyped region opens a cursor at
    // its start (genotypingClips null: none usable), asks for blocks before each site it emits
    // at p, moves the cursor past each emitted site, and closes the cursor after the last site.
    void gvcfCoverGap(const Task& task);
    void gvcfUngenotypedRegion(const Task& task, uint32_t windowEnd);
    void gvcfRegionOpen(const Task& task, const std::vector<ReadClip>* genotypingClips);
    void gvcfBeforeSite(uint32_t p);
    void gvcfAfterSite(uint32_t siteEnd);
    void gvcfRegionClose();

    // Replaces the assemblers of every task this engine makes (tests).
    std::function<void(Task&)> testAssembler;
    // Every task consumed, in order (tests); null to keep nothing.
    std::function<void(const Task&)> onConsumed;

    // Pileup of one range; public so tests can read the activity it leaves.
    void scanRange(uint32_t a, uint32_t b);
    const std::vector<double>& activity() const { return activity_; }
    // Reads over each position of the last range (its start first).
    const std::vector<uint32_t>& depth() const { return depth_; }

private:
    // Runs the task and reads its region for genotyping, on the pool or inline.
    void runTask(Task& task) const;
    // Fills task.genotyping where the task runs, unless the region is traced.
    void readRegionReads(Task& task) const;
    // The sites, clips, likelihoods and realigned clips of the region; with debugLock, the
    // trace of a traced region holds the debug lock from its first line.
    void fillRegionReads(Task& task, const Haplotype& reference, int level,
                         std::unique_lock<std::mutex>* debugLock) const;
    // Region genotyping of a task with haplotypes (HaplotyperGenotype.cpp).
    void genotypeRegion(Task& task);
    // Genotypes and emits the site at p whose alleles are in site_.
    void callSite(uint32_t p, const Task& task, const std::vector<ReadClip>& clips,
                  const double* hapMatrix, int H, const std::vector<int>& sampleOf,
                  Phaser* phaser);
    // One BNDHAP value per written alternate allele of the site: for a breakend allele the
    // aligned part of the haplotype its reads support best and that haplotype's CIGAR.
    void addBreakendHaplotypes(const Task& task, const std::vector<ReadClip>& clips,
                               const double* hapMatrix, int H,
                               const std::vector<std::vector<int>>& carriers);
    void writeHaplotypeBam(const Task& task, const Haplotype& reference,
                           const std::vector<ReadClip>& clips, const std::vector<double>& matrix);
    void openHaplotypeBam();

    // Per-thread state of one piece of a window's scan.
    struct ScanScratch {
        std::vector<SampleLikelihoods> sampleGL;
        std::vector<AlleleSpan> alts;
        Priors priors;
        AlleleCount alleleCount;
    };
    // Which pieces of one window are taken and done; shared with the queued pieces, which
    // may run after the window is finished and then find their piece taken.
    struct ScanClaims {
        explicit ScanClaims(uint32_t count);
        std::vector<std::atomic<bool>> taken;
        std::atomic<uint32_t> done{0};
        std::mutex mutex;
        std::exception_ptr error;
    };
    // Pileup and activity of the window's n positions from a, in pieces.
    void scanPieces(uint32_t a, uint32_t n);
    // Positions [from, b) of the window that starts at a.
    void scanPiece(uint32_t a, uint32_t from, uint32_t b, ScanScratch& scratch);
    void pileupReads(const std::vector<Read*>& reads, uint32_t a, uint32_t from, uint32_t b);
    void computeActivity(uint32_t a, uint32_t from, uint32_t b, ScanScratch& scratch);
    void markIntervals(uint32_t a, uint32_t from, uint32_t b);
    void processRegions(bool final);
    void cutRegion(uint32_t rs, uint32_t re);
    bool ownsPiece(uint32_t ps) const;
    void makeTask(uint32_t ps, uint32_t pe);
    // The task's reference bases and reads (walker only: the read cache moves on).
    void fetchRegion(Task& task);
    // The task's clips for the assembly, where the task runs.
    void clipTaskReads(Task& task) const;
    // The reference bases of [a, b) clipped to the contig; RuntimeError for a damaged file.
    int32_t fetchReference(uint32_t a, uint32_t b, char* buffer);
    // The given alleles of [ps, pe) into the task; false when there are none.
    bool loadGivenAlleles(Task& task, uint32_t ps, uint32_t pe);
    void consume(std::unique_ptr<Task> task);
    // Waits for every submitted task (they point into this engine) and drops the queue.
    void abandonTasks() noexcept;
    void discardShard() noexcept;
    int outputColumn(const Read& read) const;
    double* likelihoods(size_t sample, uint32_t offset) {
        return likelihoods_.data() + (sample * capacity_ + offset) * size_t(G_);
    }

    // gvcf reference confidence (HaplotyperRefConfidence.cpp).
    void gvcfBeginShard();
    void gvcfEndShard();
    // A piece left to the previous shard: this shard's blocks start after it.
    void gvcfPieceDropped(uint32_t ps, uint32_t pe);
    uint32_t gvcfCoverStart() const;
    void gvcfCoverStretch(uint32_t from, uint32_t to);
    void gapReferenceBlocks(uint32_t a, uint32_t b);
    void gvcfRegionEvidence();
    // The region's evidence from the task's own clips, up to windowEnd.
    void gvcfTaskEvidence(const Task& task, uint32_t windowEnd);
    uint32_t gvcfFlankEnd(const Task& task) const;
    void gvcfHandOver(uint32_t from, uint32_t to);
    // Loads the reference of [origin, end) into the gvcf window; returns its end.
    uint32_t gvcfLoadWindow(uint32_t origin, uint32_t end);
    // Clips of the task's reads over [a, b) into gvcfClips_.
    void gvcfRebuildClips(const std::vector<Read*>& reads, uint32_t a, uint32_t b);
    uint32_t contigLength() const;

    std::unique_ptr<RefConfidenceModel> refConf_;
    std::string gvcfRef_;
    uint32_t gvcfRefEnd_ = 0;
    std::vector<Read*> gvcfReads_;
    std::vector<ReadClip> gvcfClips_;
    const Task* gvcfTask_ = nullptr;
    const std::vector<ReadClip>* gvcfGenotypingClips_ = nullptr;
    uint32_t gvcfCursor_ = 0;
    bool gvcfEvidence_ = false;
    uint32_t gvcfDroppedEnd_ = 0;

    Haplotyper& haplotyper_;
    const QualLikelihoodTable& table_;
    ActivityProfile profile_;
    DepthWindow depthWindow_;
    ActiveProbTrack activeTrack_;
    ShardHandover startHandover_, endHandover_;
    bool shardOpen_ = false;
    bool handStart_ = false, handEnd_ = false;
    uint32_t neededLimit_ = 0;

    int G_ = 3;  // genotypes of the pileup
    size_t capacity_ = 0;
    std::vector<double> likelihoods_;
    std::vector<uint32_t> depth_;  // read count; top bit: non-reference evidence
    std::vector<int> band_;
    std::vector<double> activity_;
    std::vector<double> clipMean_;
    std::string refBases_;
    std::vector<Read*> reads_;
    std::vector<SampleLikelihoods> sampleGL_;
    std::deque<ScanScratch> scanScratch_;

    std::deque<std::unique_ptr<Task>> tasks_;
    std::deque<std::pair<uint32_t, uint32_t>> pendingPieces_;
    uint32_t scannedEnd_ = 0;
    uint32_t lastTaskStart_ = 0, lastTaskEnd_ = 0;
    uint32_t prevPieceStart_ = 0, prevPieceEnd_ = 0;
    bool havePrevPiece_ = false;
    AssemblyHistograms histograms_;
    std::vector<const VCFEvent*> givenEvents_;

    // Region genotyping state, reused from region to region.
    SiteAlleles site_;
    std::vector<double> siteMatrix_, siteScores_, keptMatrix_;
    std::vector<AlleleSpan> siteAlts_;
    std::string alleleStorage_;
    std::vector<VCFRecord> buffered_;
    bool buffering_ = false;
    std::string hapBamPart_;
    std::unique_ptr<HapBamWriter> hapBam_;
};
