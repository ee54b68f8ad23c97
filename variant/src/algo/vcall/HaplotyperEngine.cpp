// The window loop, pileup, activity and task queue of the haplotype caller.
#include "algo/vcall/HaplotyperEngine.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>

#include <unistd.h>

#include "algo/vcall/ClipEditors.h"
#include "algo/vcall/GenotyperEngine.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "algo/vcall/HapBamWriter.h"
#include "algo/vcall/QualLikelihoodTable.h"
#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFEvent.h"
#include "base/ThreadCoop.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadGroupRecord.h"

namespace {

// High bit of a depth_ entry, set when at least one read at that position disagrees with the
// reference or is deleted there; the low bits hold the read count, so readers mask it off with
// ~kNonRef.
constexpr uint32_t kNonRef = 0x80000000u;
// A window's scan is cut into pieces of at least this many positions for idle pool threads.
constexpr uint32_t kScanPiece = 250;
// Caps the pieces per window: a 3000-position window would give ceil(3000/250) = 12 pieces, cut to
// 8.
constexpr uint32_t kMaxScanPieces = 8;
// The smallest region size passed to popRegion when regions are taken from the activity profile.
constexpr uint32_t kMinRegionSize = 50;

// BAM CIGAR codes: an aligned base right next to one of these operations counts as non-reference
// in the pileup, even when it matches.
bool isEdgeOp(uint32_t op) { return op == 1 || op == 2 || op == 4; }  // I, D, S

// Upper case as the C locale has it, inline: the pileup asks once per base.
inline char upperBase(char c) { return c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c; }

// A record passes when it has no FILTER column or its FILTER is ".", "PASS" or empty; any other
// value keeps it out of both the activity scan and the given-allele sites.
bool passes(const VCFEvent& event) {
    if (!event.hasColumn(VCFEvent::kFilter)) return true;
    const char* filter = event.column(VCFEvent::kFilter);
    return std::strcmp(filter, ".") == 0 || std::strcmp(filter, "PASS") == 0 || !*filter;
}

// False on an empty string, so an empty REF fails the check in loadGivenAlleles and raises an
// error there; otherwise true only when every character is A, C, G, T or N in either case.
bool plainBases(const std::string& allele) {
    if (allele.empty()) return false;
    for (char c : allele)
        if (!std::strchr("ACGTNacgtn", c)) return false;
    return true;
}

}  // namespace

// One flag per piece, all cleared, so exchange(true) in runPiece lets exactly one thread claim
// each piece.
Haplotyper::Engine::ScanClaims::ScanClaims(uint32_t count) : taken(count) {
    for (std::atomic<bool>& t : taken) t = false;
}

// Runs pool work on the calling thread while it waits, polling the future every 500 microseconds,
// so the walker does queued work instead of blocking behind it.
void helpUntilReady(thread_coop& pool, std::future<void>& f) {
    pool.help(0);
    while (f.wait_for(std::chrono::microseconds(500)) != std::future_status::ready) pool.help(0);
}

// border is the shard edge, reach the profile extent, limit the first position that is no longer
// considered, and firstFed the assumed start of the first inactive run.
void ShardHandover::reset(uint32_t border, uint32_t reach, uint32_t limit, uint32_t firstFed) {
    border_ = border;
    reach_ = reach;
    limit_ = limit;
    runStart_ = firstFed;
    found_ = false;
}

// Positions must be fed in increasing order. Finds the first cut p >= border with reach inactive
// positions before p and reach more after it. Example: border 1000, reach 50, last active at 980,
// so runStart_ = 981 and p = max(1000, 1031) = 1031; the cut is fixed once x reaches 1081 with
// nothing active in between. Once found, later feeds are ignored.
void ShardHandover::feed(uint32_t x, bool active) {
    if (found_ || x >= limit_) return;
    if (active) {
        runStart_ = x + 1;
        return;
    }
    // Summed in 64 bits so a run start near the top of the uint32_t range cannot wrap.
    const uint64_t p = std::max<uint64_t>(border_, uint64_t(runStart_) + reach_);
    if (p + reach_ <= x) {
        found_ = true;
        position_ = uint32_t(p);
    }
}

// G_ is the number of genotype likelihoods kept per sample and position: the pileup ploidy plus
// one.
Haplotyper::Engine::Engine(AlgoContext& walkerCtx, Haplotyper& algo)
    : VariantCallAlgo::Engine(walkerCtx, algo),
      HaplotyperParam(algo.param),
      haplotyper_(algo),
      table_(*algo.qualTable),
      profile_(50, 17.0, 1e-5) {
    G_ = table_.pileupPloidy() + 1;
    sampleGL_.resize(algo.samples.size());
}

// Submitted tasks capture this engine, so they are waited for before the queue is dropped; then
// any partial shard output is removed.
Haplotyper::Engine::~Engine() {
    abandonTasks();
    discardShard();
}

// Must not throw: it runs from the destructor and from catch blocks. An exception from
// part.reset() is swallowed so the temporary file is still unlinked.
void Haplotyper::Engine::discardShard() noexcept {
    // A shard cut short by an error leaves no part file behind.
    if (hapBam_) {
        hapBam_.reset();
        unlink(hapBamPart_.c_str());
        hapBamPart_.clear();
    }
    buffering_ = false;
    buffered_.clear();
    if (shardOpen_ && !tempPath.empty()) {
        try {
            part.reset();
        } catch (...) {
        }
        unlink(tempPath.c_str());
    }
    shardOpen_ = false;
}

// Returns -1 when the read has no read group or its sample index is negative or past outputIndex;
// callers skip any read with a negative column.
int Haplotyper::Engine::outputColumn(const Read& read) const {
    if (!read.readGroup) return -1;
    const int input = read.readGroup->sampleIndex;
    const std::vector<int>& columns = haplotyper_.outputIndex;
    return input >= 0 && size_t(input) < columns.size() ? columns[size_t(input)] : -1;
}

// The scan covers needStart..needEnd: d positions before the shard, and d plus two max_region_size
// after it, capped at the contig end. Example: shard 10000-20000, d = 100, max_region_size 300
// gives 9900-20700.
void Haplotyper::Engine::begin() {
    VariantCallAlgo::Engine::begin();
    shardOpen_ = true;
    const Shard& shard = ctx.shard;
    const uint32_t contigLength = ctx.contig ? ctx.contig->end : shard.end;
    const uint32_t regionStart = shard.region ? shard.region->start : shard.start;
    const uint32_t regionEnd = shard.region ? shard.region->end : shard.end;
    profile_.reset(int(regionStart));
    // A negative region_extension counts as 0 here.
    const uint32_t d = std::max<uint32_t>(profile_.extent(), uint32_t(std::max(region_extension, 0)));
    auto limitAfter = [&](uint32_t border) {
        return uint32_t(std::min<uint64_t>(contigLength, uint64_t(border) + d + 2ull * max_region_size));
    };
    // Clamped at 0 so a shard near the contig start cannot wrap below zero.
    needStart = shard.start > d ? shard.start - d : 0;
    needEnd = limitAfter(shard.end);
    lastTaskStart_ = lastTaskEnd_ = shard.start;
    havePrevPiece_ = false;
    scannedEnd_ = needStart;
    depthWindow_.reset(needStart, resample_read_len);
    activeTrack_.reset(needStart);
    pendingPieces_.clear();
    // Shards cut from one region hand regions over where no active region can span.
    handStart_ = shard.start > regionStart;
    handEnd_ = shard.end < regionEnd;
    const uint32_t reach = profile_.extent();
    // The start handover uses this shard's start as its border and the same limit formula as a
    // shard ending there, so ownership switches at one cut.
    startHandover_.reset(shard.start, reach, limitAfter(shard.start), needStart);
    endHandover_.reset(shard.end, reach, needEnd, needStart);
    histograms_.clear();
    gvcfBeginShard();
}

// Scans [start, end) shifted back by region_extension. The call starting at the shard start also
// scans from needStart, and the call ending at the shard end also scans to needEnd. Example: ext
// 100, exec(10000, 15000) at the shard start scans 9900-9900 (empty if needStart is 9900) and then
// 9900-14900.
void Haplotyper::Engine::exec(uint32_t start, uint32_t end) {
    try {
        const uint32_t ext = uint32_t(std::max(region_extension, 0));
        const uint32_t e = start > ext ? start - ext : 0;
        const uint32_t f = end > ext ? end - ext : 0;
        if (start == ctx.shard.start && needStart < e) scanRange(needStart, e);
        if (e < f) scanRange(e, f);
        if (end == ctx.shard.end && f < needEnd) scanRange(f, needEnd);
        processRegions(false);
    } catch (...) {
        abandonTasks();
        discardShard();
        throw;
    }
}

// finish closes the profile at the later of the region end and the last scanned position;
// processRegions(true) then turns every remaining piece into a task and consumes it.
std::unique_ptr<Algo::Result> Haplotyper::Engine::end() {
    try {
        const uint32_t regionEnd = ctx.shard.region ? ctx.shard.region->end : ctx.shard.end;
        profile_.finish(std::max(regionEnd, scannedEnd_));
        processRegions(true);
        gvcfEndShard();
    } catch (...) {
        abandonTasks();
        discardShard();
        throw;
    }
    auto result = std::make_unique<Result>();
    // shardOpen_ is cleared only once the base result exists, so a failure before this point still
    // makes discardShard unlink the temporary file.
    std::unique_ptr<Algo::Result> calls = VariantCallAlgo::Engine::end();
    shardOpen_ = false;
    result->calls.reset(dynamic_cast<VariantCallAlgo::Result*>(calls.release()));
    if (hapBam_) {
        hapBam_->close();
        hapBam_.reset();
        result->bamPart = hapBamPart_;
        hapBamPart_.clear();
    }
    result->histograms = histograms_;
    histograms_.clear();
    return result;
}

// Throws when the fetch fails or returns fewer than min(b, contig end) - a bases. Example: a 100,
// b 200, contig end 150 needs at least 50 bases.
int32_t Haplotyper::Engine::fetchReference(uint32_t a, uint32_t b, char* buffer) {
    const int32_t got = ctx.reference->fetch(ctx.shard.contig, a, b, buffer);
    const uint32_t contigEnd = ctx.contig ? ctx.contig->end : b;
    // Fewer bases than the index promises means a damaged file, not the contig's end.
    if (got < 0 || uint64_t(a) + uint32_t(std::max(got, 0)) < std::min(b, contigEnd))
        throw RuntimeError(formatMessage("Haplotyper: cannot read the reference %s at %s:%u-%u",
                                         ctx.reference->path().c_str(), ctx.shard.contig, a + 1,
                                         b));
    return got;
}

// The per-position buffers only grow, to the longest window seen; each scan zeroes just the first
// length entries.
void Haplotyper::Engine::scanRange(uint32_t a, uint32_t b) {
    if (b <= a) return;
    const uint32_t length = b - a;
    const size_t samples = sampleGL_.size();
    if (length > capacity_) {
        capacity_ = length;
        likelihoods_.resize(samples * capacity_ * size_t(G_));
        depth_.resize(capacity_);
        band_.resize(capacity_);
        activity_.resize(capacity_);
        clipMean_.resize(capacity_);
    }
    for (size_t s = 0; s < samples; ++s)
        std::fill_n(likelihoods(s, 0), size_t(length) * size_t(G_), 0.0);
    std::fill_n(depth_.begin(), length, 0u);
    std::fill_n(band_.begin(), length, 0);
    std::fill_n(activity_.begin(), length, 0.0);
    std::fill_n(clipMean_.begin(), length, 0.0);

    refBases_.resize(length);
    const int32_t got = fetchReference(a, b, &refBases_[0]);
    // On an empty fetch the window, profile and scannedEnd_ stay as they were.
    if (got <= 0) return;
    const uint32_t n = uint32_t(got);
    // Upper-cased so the pileup's comparison with upperBase of each read base matches soft-masked
    // reference.
    for (uint32_t i = 0; i < n; ++i) refBases_[i] = upperBase(refBases_[i]);
    windowStart = a;
    windowEnd = a + n;
    windowBases = refBases_.data();

    reads_.clear();
    ctx.readCache->fetch(a, a + n, read_flag_mask, reads_);
    scanPieces(a, n);
    if (given) {
        // Given sites are always active, so each gets a region.
        givenEvents_.clear();
        given->fetch(needStart, a + n);
        given->getEvents(a, a + n, givenEvents_);
        for (const VCFEvent* event : givenEvents_) {
            if (event->pos < int32_t(a) || event->pos >= int32_t(a + n) || !passes(*event)) continue;
            activity_[uint32_t(event->pos) - a] = 1.0;
            band_[uint32_t(event->pos) - a] = 0;
        }
    }

    // Handover runs after every piece has finished, because feed needs the positions in order.
    for (uint32_t i = 0; i < n; ++i) {
        const bool active = activity_[i] > 0;
        if (handStart_) startHandover_.feed(a + i, active);
        if (handEnd_) endHandover_.feed(a + i, active);
    }
    profile_.add(a, a + n, activity_.data(), band_.data());
    // Depths go to depthWindow_ with the non-reference flag masked off.
    std::vector<int> depths(n);
    for (uint32_t i = 0; i < n; ++i) depths[i] = int(depth_[i] & ~kNonRef);
    depthWindow_.set(a, a + n, depths.data());
    activeTrack_.set(a, a + n, activity_.data());
    scannedEnd_ = std::max(scannedEnd_, a + n);
}

// pileupReads sets the non-reference flag, markIntervals then zeroes positions outside the shard's
// intervals, which also clears the flag, and computeActivity treats unflagged positions as
// inactive. Each piece writes only its own [from, b).
void Haplotyper::Engine::scanPiece(uint32_t a, uint32_t from, uint32_t b, ScanScratch& scratch) {
    pileupReads(reads_, a, from, b);
    markIntervals(a, from, b);
    computeActivity(a, from, b, scratch);
}

// With no reads, nothing can be active: only the interval mask runs, and activity stays at the
// zeros scanRange wrote.
void Haplotyper::Engine::scanPieces(uint32_t a, uint32_t n) {
    if (reads_.empty()) {
        markIntervals(a, a, a + n);
        return;
    }
    // Pieces go to the pool only once it has caught up with this walker's tasks: while they
    // queue, every thread is busy and the walker would find its pieces untaken anyway.
    const size_t workers = ctx.pool ? ctx.pool->workerCount() : 0;
    const bool caughtUp =
        tasks_.empty() || (tasks_.back()->submitted &&
                           tasks_.back()->future.wait_for(std::chrono::seconds(0)) ==
                               std::future_status::ready);
    // Example: n = 1000 with 4 workers and a caught-up pool gives ceil(1000/250) = 4 pieces of
    // step 250; otherwise the whole window is one piece on the walker.
    const uint32_t count = workers >= 2 && caughtUp
                               ? std::min<uint32_t>((n + kScanPiece - 1) / kScanPiece, kMaxScanPieces)
                               : 1;
    const uint32_t step = (n + count - 1) / count;
    // Each piece gets its own scratch, with its own sample likelihoods and a copy of the priors,
    // so pieces share no mutable state.
    while (scanScratch_.size() < count) {
        scanScratch_.emplace_back();
        ScanScratch& added = scanScratch_.back();
        added.sampleGL.resize(sampleGL_.size());
        added.priors = priors;
    }
    if (count == 1) {
        scanPiece(a, a, a + n, scanScratch_[0]);
        return;
    }
    // Bases decode on first use: decode them here, before pieces share the reads.
    for (const Read* read : reads_)
        if (outputColumn(*read) >= 0 && read->mapq >= min_map_qual) read->getBases();
    // Pool threads with nothing else to do take pieces; the walker runs every piece nobody
    // has taken, so it never waits behind the queue, and waits only for pieces under way.
    auto claims = std::make_shared<ScanClaims>(count);
    // The first caller of exchange claims the piece; every later caller returns at once. Only the
    // first error is kept, and done counts each claimed piece whether it failed or not.
    auto runPiece = [this, a, n, step](ScanClaims& c, uint32_t k) {
        if (c.taken[k].exchange(true)) return;
        try {
            const uint32_t from = a + k * step;
            scanPiece(a, from, std::min(a + n, from + step), scanScratch_[k]);
        } catch (...) {
            std::lock_guard<std::mutex> lock(c.mutex);
            if (!c.error) c.error = std::current_exception();
        }
        c.done.fetch_add(1);
    };
    // The count >= 2 here, so the unsigned countdown stops after k = 1; piece 0 is always left to
    // the walker.
    for (uint32_t k = count - 1; k >= 1; --k)
        ctx.pool->async([claims, runPiece, k] { runPiece(*claims, k); });
    for (uint32_t k = 0; k < count; ++k) runPiece(*claims, k);
    while (claims->done.load() < count) std::this_thread::yield();
    if (claims->error) std::rethrow_exception(claims->error);
}

// Adds per-genotype likelihood rows into the sample's column: a base matching the reference adds
// row[g], any other base adds the mirrored row[last - g]. Bases with quality at or below
// min_base_qual are skipped.
void Haplotyper::Engine::pileupReads(const std::vector<Read*>& reads, uint32_t a, uint32_t from,
                                      uint32_t b) {
    const int minQual = min_base_qual;
    // Deletions enter the pileup only when min_base_qual is 29 or less, and then always as a
    // quality-30 mismatch.
    const bool deletions = min_base_qual <= 29;
    const int last = G_ - 1;
    for (const Read* read : reads) {
        const int column = outputColumn(*read);
        // Reads of non-output samples, with low mapping quality, or ending at or before from are
        // skipped.
        if (column < 0 || read->mapq < min_map_qual || uint32_t(read->end) <= from) continue;
        const Genotyper::Engine::ReadRange span = Genotyper::Engine::readRange(*read, from, b);
        for (uint32_t p = span.start; p < span.end; ++p) ++depth_[p - a];

        const BamCigarWord* cigar = read->cigar;
        const int nCigar = read->nCigar;
        const uint8_t* quals = read->quals;
        const char* bases = read->getBases();
        // High-quality soft-clipped bases at both ends.
        int clipped = 0;
        {
            int first = 0;
            while (first < nCigar && (cigar[first] & 0xf) == 5) ++first;
            int qpos = 0;
            if (first < nCigar && (cigar[first] & 0xf) == 4) {
                const int len = int(cigar[first] >> 4);
                for (int k = 0; k < len; ++k) clipped += quals[k] >= 29;
            }
            int lastOp = nCigar - 1;
            while (lastOp >= 0 && (cigar[lastOp] & 0xf) == 5) --lastOp;
            if (lastOp > first && (cigar[lastOp] & 0xf) == 4) {
                const int len = int(cigar[lastOp] >> 4);
                for (int k = read->len - len; k < read->len; ++k) clipped += quals[k] >= 29;
            }
            (void)qpos;
        }

        double* const rows = likelihoods(size_t(column), 0);
        uint32_t ref = uint32_t(read->pos);
        int qpos = 0;
        // ref follows the reference position and qpos the read position; the walk stops once ref
        // reaches b.
        for (int c = 0; c < nCigar && ref < b; ++c) {
            const uint32_t op = cigar[c] & 0xf;
            const uint32_t len = cigar[c] >> 4;
            if (op == 0 || op == 7 || op == 8) {  // M, =, X
                const uint32_t blockEnd = ref + len;
                const bool edgeBefore = c > 0 && isEdgeOp(cigar[c - 1] & 0xf);
                const bool edgeAfter = c + 1 < nCigar && isEdgeOp(cigar[c + 1] & 0xf);
                const bool clipBefore = c > 0 && (cigar[c - 1] & 0xf) == 4;
                const bool clipAfter = c + 1 < nCigar && (cigar[c + 1] & 0xf) == 4;
                const uint32_t lo = std::max(ref, from), to = std::min(blockEnd, b);
                for (uint32_t p = lo; p < to; ++p) {
                    const int k = qpos + int(p - ref);
                    const int q = quals[k];
                    if (q <= minQual) continue;
                    const uint32_t i = p - a;
                    const bool first = p == ref, lastPos = p + 1 == blockEnd;
                    // The first base after an insertion, deletion or soft clip, and the last base
                    // before one, count as a mismatch whatever their base.
                    const bool edge = (first && edgeBefore) || (lastPos && edgeAfter);
                    const double* row = table_.pileupRow(q);
                    double* gl = rows + size_t(i) * size_t(G_);
                    if (!edge && upperBase(bases[k]) == refBases_[i]) {
                        for (int g = 0; g < G_; ++g) gl[g] += row[g];
                        continue;
                    }
                    for (int g = 0; g < G_; ++g) gl[g] += row[last - g];
                    depth_[i] |= kNonRef;
                    // For mismatches next to a soft clip, clipMean_ keeps a running mean of
                    // clipped over such reads, with band_ holding the count for now. Example:
                    // clipped 10 then 4 gives a mean of 10, then 10 + (4 - 10) / 2 = 7, with band
                    // 2.
                    if ((first && clipBefore) || (lastPos && clipAfter)) {
                        const double count = band_[i] + 1;
                        clipMean_[i] += (clipped - clipMean_[i]) / count;
                        band_[i] = int(count);
                    }
                }
                ref = blockEnd;
                qpos += int(len);
            } else if (op == 2) {  // D
                if (deletions) {
                    const double* row = table_.pileupRow(30);
                    const uint32_t lo = std::max(ref, from), to = std::min(ref + len, b);
                    for (uint32_t p = lo; p < to; ++p) {
                        double* gl = rows + size_t(p - a) * size_t(G_);
                        for (int g = 0; g < G_; ++g) gl[g] += row[last - g];
                        depth_[p - a] |= kNonRef;
                    }
                }
                ref += len;
            } else if (op == 3) {  // N
                ref += len;
            } else if (op == 1 || op == 4) {  // I, S
                qpos += int(len);
            }
        }
    }
}

// Zeroes depth at positions outside the shard's region and the up to shard.group regions before it
// on the same contig that reach past from; with no region nothing is masked. The regions are read
// as a contiguous array (r - 1).
void Haplotyper::Engine::markIntervals(uint32_t a, uint32_t from, uint32_t b) {
    const GenomeRegion* current = ctx.shard.region;
    if (!current) return;
    std::vector<uint8_t> inside(b - from, 0);
    const GenomeRegion* r = current;
    for (int back = 0;; ++back) {
        const uint32_t lo = std::max(r->start, from), to = std::min(r->end, b);
        for (uint32_t p = lo; p < to; ++p) inside[p - from] = 1;
        if (back >= ctx.shard.group) break;
        const GenomeRegion* earlier = r - 1;
        if (std::strcmp(earlier->contig, current->contig) != 0 || from >= earlier->end) break;
        r = earlier;
    }
    for (uint32_t p = from; p < b; ++p)
        if (!inside[p - from]) depth_[p - a] = 0;
}

// Positions without the non-reference flag are inactive. Samples with gl[0] == 0 have no data and
// are left out. The values are shifted so the best is 0 and rounded to tenths: gl {-2.34, -0.5,
// -3.0} gives {-1.8, 0, -2.5}.
void Haplotyper::Engine::computeActivity(uint32_t a, uint32_t from, uint32_t b,
                                         ScanScratch& scratch) {
    // Both confidence thresholds are capped at 4.0 for the activity call.
    const double conf = std::min(callConf, 4.0);
    const double emit = std::min(emitConf, 4.0);
    std::vector<SampleLikelihoods>& sampleGL = scratch.sampleGL;
    std::vector<AlleleSpan>& alts = scratch.alts;
    for (uint32_t p = from; p < b; ++p) {
        const uint32_t i = p - a;
        if (!(depth_[i] & kNonRef)) {
            activity_[i] = 0;
            band_[i] = 0;
            continue;
        }
        bool any = false;
        for (size_t s = 0; s < sampleGL.size(); ++s) {
            SampleLikelihoods& record = sampleGL[s];
            const double* gl = likelihoods(s, i);
            record.values.clear();
            if (gl[0] == 0) continue;
            const double m = *std::max_element(gl, gl + G_);
            record.ploidy = G_ - 1;
            for (int g = 0; g < G_; ++g)
                record.values.push_back(std::round((gl[g] - m) * -10.0) * -0.1);
            any = true;
        }
        // The flag is cleared here so depth_ holds plain counts from now on.
        depth_[i] &= ~kNonRef;
        if (!any) {
            activity_[i] = 0;
            band_[i] = 0;
            continue;
        }
        alts.assign(1, NON_REF_ALLELE);
        double qual = 0;
        const int passed = callAlleles(scratch.priors, scratch.alleleCount, bool(given),
                                       {&refBases_[i], 1}, alts, sampleGL, qual,
                                       VariantCallAlgo::VARIANT, conf, emit,
                                       VariantCallAlgo::COALESCENT, true);
        if (passed > 0) {
            // A passing site's activity is its probability of being variant: qual 20 gives 1 -
            // 10^-2 = 0.99. A failing site gets -qual, which is never above 0, so the scan counts
            // it as inactive.
            activity_[i] = 1.0 - std::pow(10.0, -qual / 10.0);
            // The band widens only where the clip mean is above 6, and then to its integer part.
            band_[i] = clipMean_[i] > 6 ? int(clipMean_[i]) : 0;
        } else {
            activity_[i] = -qual;
            band_[i] = 0;
        }
    }
}

// Pops finished regions from the profile and cuts them into pieces, turns ready pieces into tasks,
// consumes finished tasks in order, and then keeps the queue within its bound.
void Haplotyper::Engine::processRegions(bool final) {
    uint32_t rs = 0, re = 0;
    while (profile_.popRegion(rs, re, kMinRegionSize, uint32_t(max_region_size))) cutRegion(rs, re);
    // A piece becomes a task once the scan has passed its extended end, so every task sees
    // the same reads and activity however the windows fall.
    const uint32_t ext = uint32_t(std::max(region_extension, 0));
    while (!pendingPieces_.empty() &&
           (final || uint64_t(pendingPieces_.front().second) + ext <= scannedEnd_)) {
        makeTask(pendingPieces_.front().first, pendingPieces_.front().second);
        pendingPieces_.pop_front();
    }
    while (!tasks_.empty()) {
        Task& head = *tasks_.front();
        if (head.submitted &&
            head.future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            break;
        std::unique_ptr<Task> task = std::move(tasks_.front());
        tasks_.pop_front();
        consume(std::move(task));
    }
    size_t bound = 0;
    if (!final) {
        const size_t workers = ctx.pool ? ctx.pool->workerCount() : 0;
        // bound is assemble_qlen, or twice the worker count when assemble_qlen is negative (4
        // workers give 8); a final call uses 0, which drains the queue.
        bound = assemble_qlen < 0 ? 2 * workers : size_t(assemble_qlen);
    }
    // Tasks are consumed strictly from the head; an unfinished head is waited for while this
    // thread helps the pool.
    while (tasks_.size() > bound) {
        Task& head = *tasks_.front();
        if (head.submitted) helpUntilReady(*ctx.pool, head.future);
        std::unique_ptr<Task> task = std::move(tasks_.front());
        tasks_.pop_front();
        consume(std::move(task));
    }
}

// Clips the active region to the shard's intervals and cuts each part into max_region_size pieces.
// Example: 1000-1700 with size 300 gives 1000-1300, 1300-1600 and 1600-1700.
void Haplotyper::Engine::cutRegion(uint32_t rs, uint32_t re) {
    const GenomeRegion* current = ctx.shard.region;
    std::vector<const GenomeRegion*> intervals;
    if (current) {
        const GenomeRegion* r = current;
        for (int back = 0; back < ctx.shard.group; ++back) {
            const GenomeRegion* earlier = r - 1;
            // Stepping back stops at a contig change or at an interval that ends at or before rs.
            if (std::strcmp(earlier->contig, current->contig) != 0 || rs >= earlier->end) break;
            r = earlier;
        }
        for (; r <= current; ++r) intervals.push_back(r);
    }
    auto cut = [&](uint32_t from, uint32_t to) {
        for (uint32_t ps = from; ps < to; ps += uint32_t(max_region_size))
            pendingPieces_.emplace_back(ps, std::min<uint64_t>(to, uint64_t(ps) + max_region_size));
    };
    if (intervals.empty()) {
        cut(rs, re);
        return;
    }
    for (const GenomeRegion* r : intervals) {
        const uint32_t from = std::max(rs, r->start), to = std::min(re, r->end);
        if (from < to) cut(from, to);
    }
}

// Decided by the piece start alone: under handover, pieces before the start cut belong to the
// shard before and pieces at or past the end cut to the shard after.
bool Haplotyper::Engine::ownsPiece(uint32_t ps) const {
    if (handStart_ && ps < startHandover_.position()) return false;
    if (handEnd_ && ps >= endHandover_.position()) return false;
    return true;
}

// Only pieces ending after the shard start are taken. Without end handover, a piece starting at or
// past the shard end is taken only when the piece before it was non-empty, started inside the
// shard and reaches ps, so at most one piece past the end is taken. The previous piece is recorded
// whether or not it was taken.
void Haplotyper::Engine::makeTask(uint32_t ps, uint32_t pe) {
    const Shard& shard = ctx.shard;
    bool take = shard.start < pe;
    if (take && !handEnd_ && ps >= shard.end)
        take = havePrevPiece_ && prevPieceStart_ < shard.end && prevPieceEnd_ >= ps &&
               prevPieceStart_ < prevPieceEnd_;
    if (take) take = ownsPiece(ps);
    prevPieceStart_ = ps;
    prevPieceEnd_ = pe;
    havePrevPiece_ = true;
    if (!take) {
        gvcfPieceDropped(ps, pe);
        return;
    }

    const uint32_t L = ctx.contig ? ctx.contig->end : UINT32_MAX;
    const int64_t ext = region_extension;
    int64_t es, ee;
    // A positive extension widens both sides within [0, L]; a negative one narrows them. Example:
    // ext -20 on 1000-1300 gives 1020-1280.
    if (ext > 0) {
        es = std::max<int64_t>(int64_t(ps) - ext, 0);
        ee = std::min<int64_t>(int64_t(pe) + ext, L);
    } else if (ext == 0) {
        es = std::min<int64_t>(ps, L);
        ee = std::min<int64_t>(pe, L);
    } else {
        es = std::min<int64_t>(int64_t(ps) - ext, L);
        ee = int64_t(pe) < -ext ? 0 : int64_t(pe) + ext;
    }

    auto task = std::make_unique<Task>();
    const char* contig = shard.contig;
    // gvcfGap spans from the previous task's end to this piece's start.
    task->gvcfGap = GenomeLoc(contig, int(lastTaskEnd_), int(ps));
    lastTaskStart_ = ps;
    lastTaskEnd_ = pe;
    task->region = GenomeLoc(contig, int(ps), int(pe));
    task->extRegion = GenomeLoc(contig, int(es), int(ee));
    task->isGVCF = emitMode == VariantCallAlgo::GVCF;
    task->varType = variantTypes;
    // minDepth covers ps..pe-1 inclusive; advance then drops depth data before pe.
    task->minDepth = pe > ps ? depthWindow_.minMeanDepth(ps, pe - 1) : 0;
    depthWindow_.advance(pe);
    activeTrack_.get(uint32_t(es), uint32_t(ee), task->activity);
    activeTrack_.advance(uint32_t(es));
    task->param = this;
    task->module = &haplotyper_.module;
    task->histograms = &histograms_;
    if (testAssembler) task->assemblerOverride = &testAssembler;
    fetchRegion(*task);
    // A given-alleles task with no usable site is dropped here, after the gap, depth and activity
    // bookkeeping above has already advanced.
    if (given && !loadGivenAlleles(*task, ps, pe)) return;

    // Tasks go to the pool only with at least two workers and a non-zero assemble_qlen; others run
    // inline in consume. The raw pointer stays valid because moving the unique_ptr keeps the Task
    // where it is.
    if (assemble_qlen != 0 && ctx.pool && ctx.pool->workerCount() >= 2) {
        Task* running = task.get();
        task->future = ctx.pool->async([this, running] { runTask(*running); });
        task->submitted = true;
    }
    tasks_.push_back(std::move(task));
}

// extRegion's end is cut to the bases actually fetched, anything other than A, C, G or T becomes
// N, and reads are filtered as in the pileup.
void Haplotyper::Engine::fetchRegion(Task& task) {
    const GenomeLoc& r = task.extRegion;
    if (r.empty()) return;
    task.refBases.resize(size_t(r.length()));
    const int32_t got = fetchReference(uint32_t(r.start), uint32_t(r.end), &task.refBases[0]);
    if (got <= 0) {
        std::fill(task.refBases.begin(), task.refBases.end(), '\0');
        return;
    }
    task.refBases.resize(size_t(got));
    task.extRegion.end = r.start + got;
    for (char& c : task.refBases) {
        const char u = upperBase(c);
        c = u == 'A' || u == 'C' || u == 'G' || u == 'T' ? u : 'N';
    }
    ctx.readCache->fetch(uint32_t(task.extRegion.start), uint32_t(task.extRegion.end),
                         read_flag_mask, task.reads);
    task.reads.erase(std::remove_if(task.reads.begin(), task.reads.end(),
                                    [this](Read* read) {
                                        return outputColumn(*read) < 0 || read->mapq < min_map_qual;
                                    }),
                     task.reads.end());
    // What a read decodes on first use is decoded here, before tasks that share the read
    // can run at once.
    for (const Read* read : task.reads) {
        read->getBases();
        read->getInsQuals();
        read->getDelQuals();
    }
}

// Clipping steps run in a fixed order: trimming to the extended region, short tandem repeat
// errors, overlapping pairs, then large inserts at half the trim_large_insert setting rounded up
// (11 gives 6).
void Haplotyper::Engine::clipTaskReads(Task& task) const {
    if (task.reads.empty()) return;
    clipReadsTrimmed(uint32_t(task.extRegion.start), uint32_t(task.extRegion.end), min_base_qual,
                     task.reads, task.clips, clip_flags);
    if (trim_str_errors > 0)
        clipStrErrors(task.clips, 3, min_base_qual_asm, task.refBases,
                      uint32_t(task.extRegion.start), nullptr);
    pairOverlappingClips(task.clips, 20, 0, 255);
    if (trim_large_insert > 0) trimLargeInserts(task.clips, (trim_large_insert + 1) / 2);
}

// Each passing record is reduced by trimming the shared suffix and then the shared prefix, always
// leaving at least one base in REF and in each ALT. Example: REF ACGT, ALT AT trims suffix T to
// ACG to A; REF CT, ALT CA trims prefix C to T to A at pos + 1. Returns false when no site
// remains.
bool Haplotyper::Engine::loadGivenAlleles(Task& task, uint32_t ps, uint32_t pe) {
    givenEvents_.clear();
    given->fetch(needStart, pe);
    given->getEvents(ps, pe, givenEvents_);
    // Copied out now: the reader recycles the record text as it moves on.
    for (const VCFEvent* event : givenEvents_) {
        if (event->pos < int32_t(ps) || event->pos >= int32_t(pe) || !passes(*event)) continue;
        std::string ref = event->hasColumn(VCFEvent::kRef) ? event->column(VCFEvent::kRef) : "";
        // A record without its allele columns would silently become a site with nothing to call.
        if (!event->hasColumn(VCFEvent::kAlt) || !plainBases(ref))
            throw InvalidArgument(formatMessage(
                "Haplotyper: malformed record in %s at %s:%d: %s", given->path().c_str(),
                ctx.shard.contig, event->pos + 1,
                event->hasColumn(VCFEvent::kAlt) ? "REF is not a base sequence" : "no ALT column"));
        std::vector<std::string> alts;
        // An ALT of "." and any ALT that is not plain bases are removed; if none remain, the site
        // keeps only the first REF base and is called against the reference alone.
        if (event->hasColumn(VCFEvent::kAlt) && std::strcmp(event->column(VCFEvent::kAlt), ".") != 0)
            splitString(event->column(VCFEvent::kAlt), ",", alts);
        alts.erase(std::remove_if(alts.begin(), alts.end(),
                                  [](const std::string& alt) { return !plainBases(alt); }),
                   alts.end());
        uint32_t pos = uint32_t(event->pos);
        if (ref.empty()) continue;
        if (alts.empty()) {
            ref.resize(1);
        } else {
            auto all = [&](auto keep) {
                size_t n = 0;
                for (;; ++n) {
                    if (n + 1 >= ref.size()) return n;
                    for (const std::string& alt : alts)
                        if (n + 1 >= alt.size() || !keep(alt, n)) return n;
                }
            };
            const size_t suffix = all([&](const std::string& alt, size_t n) {
                return alt[alt.size() - 1 - n] == ref[ref.size() - 1 - n];
            });
            ref.resize(ref.size() - suffix);
            for (std::string& alt : alts) alt.resize(alt.size() - suffix);
            const size_t prefix =
                all([&](const std::string& alt, size_t n) { return alt[n] == ref[n]; });
            ref.erase(0, prefix);
            for (std::string& alt : alts) alt.erase(0, prefix);
            pos += uint32_t(prefix);
            std::vector<AlleleSpan> spans;
            for (const std::string& alt : alts) spans.push_back({alt.data(), int32_t(alt.size())});
            // A site whose trimmed alleles give no variant type is skipped.
            if (VariantCallAlgo::variantTypeMask({ref.data(), int32_t(ref.size())}, spans) == 0)
                continue;
        }
        // Sites whose REF runs past the extended region are skipped; the others collect under
        // their position.
        if (uint64_t(task.extRegion.end) < uint64_t(pos) + ref.size()) continue;
        std::vector<GivenAllele>& site = task.sites[pos];
        if (alts.empty()) site.push_back({-1, ref, "", 0});
        for (const std::string& alt : alts) site.push_back({-1, ref, alt, 0});
    }
    if (task.sites.empty()) {
        return false;
    }
    return true;
}

// Clipping must come before assembly, and the region's reads are read afterwards.
void Haplotyper::Engine::runTask(Task& task) const {
    clipTaskReads(task);
    task();
    readRegionReads(task);
}

// A task never started runs here; get() rethrows the task's error. A task that did not reach TAKEN
// is an error. Afterwards needStart moves back by region_extension from the region end: end 5000
// with ext 100 gives 4900.
void Haplotyper::Engine::consume(std::unique_ptr<Task> task) {
    if (task->state.load() == Task::CREATED) runTask(*task);
    if (task->submitted) task->future.get();  // rethrows what the task threw
    if (task->state.load() != Task::TAKEN)
        throw RuntimeError("Haplotyper: assembly task consumed out of order");
    calcRegion(*task);
    task->state = Task::CONSUMED;
    const int64_t next = int64_t(task->region.end) - region_extension;
    needStart = next < 0 && region_extension > 0 ? 0 : uint32_t(std::max<int64_t>(next, 0));
    if (onConsumed) onConsumed(*task);
}

// Each submitted task is waited for, since it refers to this engine and its reads, before the
// queue and the pending pieces are dropped.
void Haplotyper::Engine::abandonTasks() noexcept {
    for (std::unique_ptr<Task>& task : tasks_)
        if (task->submitted && task->future.valid()) task->future.wait();
    tasks_.clear();
    pendingPieces_.clear();
}
