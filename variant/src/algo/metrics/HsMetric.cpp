/*
 * Gathers hybrid-selection metrics from reads that come in start order within a contig. handleRead
 * counts reads by flag, finds the targets and baits each read overlaps through per-contig cursors,
 * and splits its aligned bases into on-, near- and off-bait. Unique, well-mapped reads then go to
 * countBases, which fills per-target depth arrays kept in coverage_ under a global target index.
 * merge sums partial instances, finalize turns the tallies into ratios, coverage levels, dropout,
 * library size and penalties, and getTitles and getTextOutputs write them as two tables.
 */
#include "algo/metrics/HsMetric.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "base/Exception.h"
#include "base/Logger.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"

namespace {

const Logger& logger() {
    static const Logger log("HsMetricAlgo");
    return log;
}

// Thresholds for pctTargetBases_, in the order of the PCT_TARGET_BASES columns; kPenaltyGoals
// likewise feed the HS_PENALTY columns in order.
constexpr std::array<int, 8> kCoverageLevels = {1, 2, 10, 20, 30, 40, 50, 100};
constexpr std::array<int, 6> kPenaltyGoals = {10, 20, 30, 40, 50, 100};

// The cap keeps int16 depths from wrapping and keeps each depth a valid index into the
// kMaxTargetCoverage + 1 bins that computeTargetCoverage counts into.
void addSaturating(int16_t& value) {
    if (value < kMaxTargetCoverage) ++value;
}

// Adds in int32 before clamping so two large int16 depths cannot wrap; from must be at least as
// long as into, which merge checks first.
void addSaturating(std::vector<int16_t>& into, const std::vector<int16_t>& from) {
    for (size_t i = 0; i < into.size(); ++i)
        into[i] = int16_t(std::min<int32_t>(int32_t(into[i]) + from[i], kMaxTargetCoverage));
}

// Intervals from the cursor on that overlap [s, e) widened by margin; the cursor skips, for
// good, the intervals that end before s, as reads come in start order.
void findOverlaps(const std::vector<IntervalEntry>* intervals, int32_t& cursor, int64_t margin,
                  int64_t s, int64_t e, std::vector<int32_t>& out) {
    out.clear();
    if (!intervals) return;
    const int32_t n = int32_t(intervals->size());
    while (cursor < n && int64_t((*intervals)[size_t(cursor)].end) + margin < s) ++cursor;
    // Intervals are taken as sorted by start: the scan stops at the first one whose widened start
    // is past e. Margin 0, read [100, 150): [90, 100) stays past the cursor but is not reported,
    // [120, 200) is reported, and [160, 170) ends the scan.
    for (int32_t i = cursor; i < n; ++i) {
        const IntervalEntry& in = (*intervals)[size_t(i)];
        const int64_t lo = std::max<int64_t>(s, int64_t(in.start) - margin);
        const int64_t hi = std::min<int64_t>(e, int64_t(in.end) + margin);
        if (lo < hi)
            out.push_back(i);
        else if (int64_t(in.start) - margin > e)
            break;
    }
}

// Six significant digits in %g form, so large values may print with an exponent.
std::string formatDouble(double v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

// Solves 1/x - 1 + exp(-n/(x*u)) = 0 by bisection and returns x*u, the library size at which n
// reads are expected to hold u distinct pairs. The bracket starts at [1, 100], its top grows
// tenfold until f turns negative, then 40 halvings follow. Example: 100 pairs with 50 unique gives
// a root near x = 1.255, so about 62. With no duplicates the result is 0.
int64_t hsLibrarySize(int64_t pairs, int64_t uniquePairs) {
    if (pairs <= 0 || uniquePairs >= pairs) return 0;
    const double n = double(pairs), u = double(uniquePairs);
    auto f = [&](double x) { return u / (x * u) - 1 + std::exp(-n / (x * u)); };
    if (f(1.0) < 0)
        throw RuntimeError(formatMessage("Invalid values for pairs and unique pairs: %ld, %ld",
                                         long(pairs), long(uniquePairs)));
    double lo = 1.0, hi = 100.0;
    // With no unique pair every f is NaN: no bracket to widen, and the result is 0.
    while (f(hi) >= 0) hi *= 10;
    for (int i = 0; i < 40; ++i) {
        const double m = (lo + hi) * 0.5;
        const double v = f(m);
        if (v == 0) break;
        if (v > 0)
            lo = m;
        else if (v < 0)
            hi = m;
    }
    return int64_t((lo + hi) * u * 0.5);
}

double hsPenalty(const HsPenaltyInputs& in, int goal) {
    // With no library estimate, as when there are no duplicates, the penalty is 0.
    if (in.librarySize <= 0) return 0;
    const double meanCoverage = in.targetTerritory > 0
                                    ? double(in.onTargetFromPairBases) / double(in.targetTerritory)
                                    : 0;
    const double pairs = double(in.selectedPairs), unique = double(in.selectedUniquePairs);
    const double library = double(in.librarySize);
    const double onTargetShare =
        in.uniqueBasesAligned > 0 ? double(in.onTargetBases) / double(in.uniqueBasesAligned) : 0;
    // g is the factor by which coverage must grow: goal over mean coverage, times fold80. e(x) is
    // the distinct pairs expected from x times the selected pairs for this library size, over the
    // unique pairs now; the search below seeks e(x) = g.
    const double g = meanCoverage > 0 ? goal / meanCoverage * in.fold80 : 0;
    double x = g, step = 1;
    bool up = g >= 1;
    bool converged = false;
    // Walks x from g in steps of 1, halving the step and turning back each time e crosses g, until
    // e is within 0.1% of g or 10000 steps pass. With mean coverage 0, g is 0 and e(0) is 0, so it
    // stops at once and the x*pairs test below gives -1.
    for (int i = 0; i < 10000; ++i) {
        const double e = (1 - std::exp(-x * pairs / library)) * library / unique;
        if (std::fabs(e - g) <= 0.001 * g) {
            converged = true;
            break;
        }
        if ((e > g && up) || (g > e && !up)) {
            step /= 2;
            up = !up;
        }
        x += up ? step : -step;
    }
    if (!converged || x == -1) return -1;
    // u is the unique pairs gained per pair sequenced; the penalty is its inverse times fold80,
    // divided by the on-target share, so fewer usable pairs give a larger penalty.
    const double u = g * unique / (x * pairs);
    if (x * pairs > 0 && onTargetShare > 0 && u > 0) return (1 / u) * in.fold80 / onTargetShare;
    return -1;
}

// Both histograms have coverageCap + 1 bins; options and bait set are held by pointer and must
// outlive the object.
HsMetric::HsMetric(const HsMetricOptions& options, const BaitSetInfo& baitSet)
    : options_(&options),
      baitSet_(&baitSet),
      baseQualityHistogram_(size_t(options.coverageCap) + 1, 0),
      coverageHistogram_(size_t(options.coverageCap) + 1, 0) {}

// Counts this read's reference bases at or after its mate's start, the span both mates cover, so
// only the read starting first reports it. Match blocks count from the mate's start on; a deletion
// block counts whole once it ends past that start.
int32_t HsMetric::mateOverlap(const Read& read) {
    if ((read.flag & (BAM_FPAIRED | BAM_FMUNMAP)) != BAM_FPAIRED) return 0;
    // A mate on another contig shares no bases with the read, whatever its position.
    if (read.mtid != read.tid) return 0;
    const uint32_t start = uint32_t(read.pos), mateStart = uint32_t(read.mpos);
    if (start > mateStart) return 0;
    // On equal starts the read flagged read 1 gives 0, so only one of the two reports an overlap.
    if (start == mateStart && (read.flag & BAM_FREAD1)) return 0;
    int32_t total = 0;
    ReadBlockIterator it;
    ReadBlockIterator::init(read, it, 0, 0xFFFFFFFFu, READ_BLOCK_MATCH | READ_BLOCK_DELETION);
    while (ReadBlockIterator::next(read, it)) {
        // A block ending at the mate's start lies wholly before it.
        if (it.refPos <= mateStart) continue;
        if (it.kind == READ_BLOCK_MATCH)
            total += int32_t(it.refPos - std::max(it.refStart, mateStart));
        else
            total += int32_t(it.refPos - it.refStart);
    }
    if (total < 0) logger().log(Logger::kWarn, "Error in counting overlapping bases!");
    return total;
}

void HsMetric::selectContig(const Read& read) {
    // A new contig drops the cursors and interval lists; with no name, or a name absent from the
    // design, the lists stay null and findOverlaps finds nothing.
    if (view_.tid == read.tid) return;
    view_ = ContigView{};
    view_.tid = read.tid;
    const char* name = read.getContigName();
    if (!name) return;
    auto t = baitSet_->targets.find(name);
    if (t != baitSet_->targets.end()) {
        // firstTarget turns the contig's local interval indexes into the global ones used as
        // coverage_ keys.
        view_.targets = &t->second;
        view_.firstTarget = baitSet_->firstTarget.at(t->first);
    }
    auto b = baitSet_->baits.find(name);
    if (b != baitSet_->baits.end()) view_.baits = &b->second;
}

// Depth arrays are sized on first use; later calls ignore length, which merge compares itself.
HsMetric::Coverage& HsMetric::coverageOf(int32_t target, uint32_t length) {
    Coverage& c = coverage_[target];
    if (c.highQuality.empty()) {
        c.highQuality.assign(length, 0);
        c.unfiltered.assign(length, 0);
    }
    return c;
}

void HsMetric::handleRead(const BAMRead& read, const std::string&, int32_t) {
    const uint32_t flag = read.flag;
    // Secondary alignments are ignored; supplementary ones add no read counts, but their bases
    // still count below. QC-failed and unmapped reads stop after the read counts.
    if (flag & BAM_FSECONDARY) return;
    const bool supplementary = flag & BAM_FSUPPLEMENTARY;
    const bool duplicate = flag & BAM_FDUP;
    if (!supplementary) {
        ++totalReads_;
        if (!(flag & BAM_FQCFAIL)) {
            ++pfReads_;
            pfBases_ += read.len;
            if (!duplicate) ++pfUniqueReads_;
        }
    }
    if (flag & (BAM_FQCFAIL | BAM_FUNMAP)) return;

    selectContig(read);
    const int64_t s = read.pos, e = read.end;
    findOverlaps(view_.targets, view_.targetCursor, 0, s, e, overlapTargets_);
    findOverlaps(view_.baits, view_.baitCursor, options_->nearDistance, s, e, overlapBaits_);

    constexpr uint32_t kPairBits = BAM_FPAIRED | BAM_FMUNMAP | BAM_FREAD1 | BAM_FSUPPLEMENTARY;
    // A selected pair is counted once, by its read 1 with a mapped mate, when the read lies on or
    // within nearDistance of a bait.
    if ((flag & kPairBits) == (BAM_FPAIRED | BAM_FREAD1) && !overlapBaits_.empty()) {
        ++pfSelectedPairs_;
        if (!duplicate) ++pfSelectedUniquePairs_;
    }

    int64_t aligned = 0, onBait = 0;
    ReadBlockIterator it;
    ReadBlockIterator::init(read, it, 0, 0xFFFFFFFFu, READ_BLOCK_MATCH);
    while (ReadBlockIterator::next(read, it)) {
        aligned += it.refPos - it.refStart;
        // overlapBaits_ includes near baits found with the margin, but bases count as on bait only
        // inside a bait's own bounds, so aligned - onBait becomes the near-bait bases.
        for (int32_t index : overlapBaits_) {
            const IntervalEntry& bait = (*view_.baits)[size_t(index)];
            // Baits wholly outside the read add nothing; the break relies on start order.
            if (int64_t(bait.end) <= s) continue;
            if (int64_t(bait.start) >= e) break;
            const int64_t lo = std::max<int64_t>(it.refStart, bait.start);
            const int64_t hi = std::min<int64_t>(it.refPos, bait.end);
            if (hi > lo) onBait += hi - lo;
        }
    }
    pfBasesAligned_ += aligned;
    // Duplicates count toward the aligned and bait tallies but stop before target coverage.
    if (duplicate)
        excludedDupe_ += double(aligned);
    else
        pfUqBasesAligned_ += aligned;
    if (overlapBaits_.empty()) {
        offBaitBases_ += aligned;
    } else {
        onBaitBases_ += onBait;
        nearBaitBases_ += aligned - onBait;
    }

    if (duplicate) return;
    if (!supplementary) ++pfUqReadsAligned_;
    if (read.mapq < options_->minMapQual) {
        excludedMapq_ += double(aligned);
        return;
    }
    // limit cuts the overlapping tail only when the mate starts strictly after this read, while
    // excludedOverlap_ takes the overlap in any case.
    int64_t limit = e;
    if (options_->clipOverlappingReads) {
        const int32_t overlap = mateOverlap(read);
        excludedOverlap_ += overlap;
        if (overlap > 0 && uint32_t(read.mpos) > uint32_t(read.pos)) limit = e - overlap;
    }
    // A read lying wholly within the clipped span adds no bases.
    if (limit <= s) return;
    countBases(read, int32_t(limit));
}

// Each aligned base below limit counts once: quality below 3, outside every target, below
// the base-quality minimum inside a target (still in the unfiltered coverage), or on target.
void HsMetric::countBases(const Read& read, int32_t limit) {
    // targetCoverage_ runs parallel to overlapTargets_, so k indexes both in the loop below.
    targetCoverage_.clear();
    for (int32_t index : overlapTargets_) {
        const IntervalEntry& t = (*view_.targets)[size_t(index)];
        targetCoverage_.push_back(&coverageOf(view_.firstTarget + index, t.end - t.start));
    }
    const uint8_t* quals = read.getQuals();
    // A read stored without qualities has none that passes the minimum.
    const bool qualified = hasQualities(quals, read.len);
    const bool mateMapped = (read.flag & (BAM_FPAIRED | BAM_FMUNMAP)) == BAM_FPAIRED;
    const size_t histogramSize = baseQualityHistogram_.size();
    ReadBlockIterator it;
    ReadBlockIterator::init(read, it, 0, 0xFFFFFFFFu, READ_BLOCK_MATCH);
    while (ReadBlockIterator::next(read, it)) {
        const int64_t blockEnd = std::min<int64_t>(it.refPos, limit);
        for (int64_t x = it.refStart; x < blockEnd; ++x) {
            // Missing qualities read as 0xFF, which clears the q < 3 test but never passes, so
            // such bases inside targets count as excluded by base quality.
            const uint8_t q = qualified ? quals[it.queryStart + (x - it.refStart)] : 0xFF;
            if (q < 3) {
                excludedBaseq_ += 1;
                continue;
            }
            bool inTarget = false, onTarget = false;
            const bool passes = qualified && q >= options_->minBaseQual;
            // A base inside several overlapping targets adds depth and a base-quality tally to
            // each of them, yet only one onTargetBases_ count.
            for (size_t k = 0; k < overlapTargets_.size(); ++k) {
                const IntervalEntry& t = (*view_.targets)[size_t(overlapTargets_[k])];
                if (x < int64_t(t.start) || x >= int64_t(t.end)) continue;
                inTarget = true;
                const size_t offset = size_t(x - int64_t(t.start));
                Coverage& c = *targetCoverage_[k];
                addSaturating(c.unfiltered[offset]);
                // The base-quality histogram is tallied before the minimum base quality is
                // applied.
                if (q < histogramSize) ++baseQualityHistogram_[q];
                if (passes) {
                    onTarget = true;
                    addSaturating(c.highQuality[offset]);
                }
            }
            if (!inTarget) {
                excludedOffTarget_ += 1;
            } else if (onTarget) {
                ++onTargetBases_;
                if (mateMapped) ++onTargetFromPairBases_;
            } else {
                excludedBaseq_ += 1;
            }
        }
    }
}

void HsMetric::merge(const ReadMetrics& other) {
    // A reference dynamic_cast throws std::bad_cast when other is not an HsMetric.
    const auto& o = dynamic_cast<const HsMetric&>(other);
    totalReads_ += o.totalReads_;
    pfReads_ += o.pfReads_;
    pfBases_ += o.pfBases_;
    pfUniqueReads_ += o.pfUniqueReads_;
    pfSelectedPairs_ += o.pfSelectedPairs_;
    pfSelectedUniquePairs_ += o.pfSelectedUniquePairs_;
    pfUqReadsAligned_ += o.pfUqReadsAligned_;
    pfUqBasesAligned_ += o.pfUqBasesAligned_;
    onBaitBases_ += o.onBaitBases_;
    nearBaitBases_ += o.nearBaitBases_;
    offBaitBases_ += o.offBaitBases_;
    onTargetBases_ += o.onTargetBases_;
    onTargetFromPairBases_ += o.onTargetFromPairBases_;
    pfBasesAligned_ += o.pfBasesAligned_;
    excludedDupe_ += o.excludedDupe_;
    excludedMapq_ += o.excludedMapq_;
    excludedBaseq_ += o.excludedBaseq_;
    excludedOverlap_ += o.excludedOverlap_;
    excludedOffTarget_ += o.excludedOffTarget_;
    // Coverage is keyed by global target index, so arrays for the same target add element by
    // element; a length mismatch throws.
    for (const auto& [target, from] : o.coverage_) {
        Coverage& into = coverageOf(target, uint32_t(from.highQuality.size()));
        if (into.highQuality.size() != from.highQuality.size())
            throw RuntimeError(formatMessage("depth_ref.size() != size"));
        addSaturating(into.highQuality, from.highQuality);
        addSaturating(into.unfiltered, from.unfiltered);
    }
    // coverageHistogram_ is filled only by computeTargetCoverage, so it is not summed here.
    for (size_t i = 0; i < baseQualityHistogram_.size() && i < o.baseQualityHistogram_.size(); ++i)
        baseQualityHistogram_[i] += o.baseQualityHistogram_[i];
}

void HsMetric::reset() {
    // Everything but the options, the design and the coverage histogram starts over.
    HsMetric fresh(*options_, *baitSet_);
    // Kept across resets, the coverage histogram takes each later finalize's depths on top of the
    // earlier ones.
    fresh.coverageHistogram_ = std::move(coverageHistogram_);
    *this = std::move(fresh);
}

void HsMetric::dumpCoverage() const {
    // index follows the design's targets in map order, one per interval, which must match the
    // firstTarget + local index keys.
    int32_t index = 0;
    for (const auto& [contig, targets] : baitSet_->targets) {
        for (const IntervalEntry& t : targets) {
            auto c = coverage_.find(index++);
            if (c == coverage_.end()) continue;
            int32_t sum = 0;
            for (int16_t v : c->second.highQuality) sum += v;
            if (sum <= 0) continue;
            // Each line reads contig:start-end:sum: followed by the depths, with start made
            // 1-based.
            std::string line = contig + ":" + std::to_string(t.start + 1) + "-" +
                               std::to_string(t.end) + ":" + std::to_string(sum) + ":";
            for (size_t i = 0; i < c->second.highQuality.size(); ++i) {
                if (i) line += ", ";
                line += std::to_string(c->second.highQuality[i]);
            }
            line += '\n';
            // A debugging aid asked for by the environment, written as is.
            fputs(line.c_str(), stderr);
        }
    }
}

void HsMetric::computeTargetCoverage() {
    // Bins run 0 to cap; depths above cap fall in the last bin.
    const size_t cap = coverageHistogram_.empty() ? 0 : coverageHistogram_.size() - 1;
    std::vector<int64_t> depths(size_t(kMaxTargetCoverage) + 1, 0);
    std::array<int64_t, kCoverageLevels.size()> reaching{};
    int64_t zeroTargets = 0, covered = 0, totalLength = 0;
    double coverageSum = 0;
    int32_t index = 0;
    for (const auto& entry : baitSet_->targets) {
        for (const IntervalEntry& t : entry.second) {
            const uint32_t len = t.end - t.start;
            totalLength += len;
            auto c = coverage_.find(index++);
            const bool any = c != coverage_.end() &&
                             std::any_of(c->second.highQuality.begin(),
                                         c->second.highQuality.end(), [](int16_t v) { return v > 0; });
            // A target with no high-quality depth adds its length to bin 0 but none of its bases
            // to depths, so fold80 and the level counts see covered targets only, while
            // totalLength counts every target.
            if (!any) {
                ++zeroTargets;
                if (!coverageHistogram_.empty()) coverageHistogram_[0] += len;
                continue;
            }
            covered += len;
            for (int16_t v : c->second.highQuality) {
                ++depths[size_t(v)];
                if (!coverageHistogram_.empty()) ++coverageHistogram_[std::min(cap, size_t(v))];
                coverageSum += v;
                for (size_t k = 0; k < kCoverageLevels.size(); ++k)
                    if (v >= kCoverageLevels[k]) ++reaching[k];
            }
        }
    }
    if (covered > 0 && baitSet_->targetTerritory > 0)
        meanTargetCoverage_ = coverageSum / double(baitSet_->targetTerritory);
    int64_t bases = 0;
    for (int64_t n : depths) bases += n;
    // fold80 is mean coverage over the depth at which 20% of counted bases are reached. Example:
    // 10 bases, 1 at depth 0, 1 at 5, 8 at 20: k is 2, reached at depth 5, so fold80 is mean / 5.
    // If that depth is 0, fold80 stays as it was.
    const int64_t k = int64_t(std::floor(double(bases) * 0.2));
    int64_t running = 0;
    for (size_t i = 0; i < depths.size(); ++i) {
        running += depths[i];
        if (running >= k) {
            if (i > 0) fold80_ = meanTargetCoverage_ / double(i);
            break;
        }
    }
    // Out of the targets as listed, before overlapping ones were merged.
    if (baitSet_->targetCount > 0)
        zeroCoverageTargetsPct_ = double(zeroTargets) / double(baitSet_->targetCount);
    if (totalLength > 0)
        for (size_t i = 0; i < reaching.size(); ++i)
            pctTargetBases_[i] = double(reaching[i]) / double(totalLength);
}

void HsMetric::computeGcDropout() {
    // Targets are binned by GC percent, at 0.5 when the design gives no fraction; each bin then
    // compares its share of coverage with its share of target bases.
    std::array<int64_t, 101> targetBases{}, coverage{};
    int32_t index = 0;
    for (const auto& [contig, targets] : baitSet_->targets) {
        auto gc = baitSet_->targetGc.find(contig);
        for (size_t i = 0; i < targets.size(); ++i) {
            const IntervalEntry& t = targets[i];
            const double fraction =
                gc != baitSet_->targetGc.end() && i < gc->second.size() ? gc->second[i] : 0.5;
            const size_t bin = size_t(std::lround(fraction * 100));
            targetBases[bin] += t.end > t.start ? t.end - t.start : 0;
            auto c = coverage_.find(index++);
            if (c != coverage_.end())
                for (int16_t v : c->second.highQuality) coverage[bin] += v;
        }
    }
    double totalBases = 0, totalCoverage = 0;
    for (size_t b = 0; b < 101; ++b) {
        totalBases += double(targetBases[b]);
        totalCoverage += double(coverage[b]);
    }
    // Only bins short of coverage add, in percentage points: bin 30 with 10% of target bases but
    // 6% of coverage adds 4 to AT dropout. Bin 50 adds to both sums, and with no coverage every d
    // is NaN and both stay as they were.
    for (size_t b = 0; b < 101; ++b) {
        const double d =
            (double(coverage[b]) / totalCoverage - double(targetBases[b]) / totalBases) * 100;
        if (!(d < 0)) continue;
        if (b <= 50) atDropout_ += -d;
        if (b >= 50) gcDropout_ += -d;
    }
}

void HsMetric::finalize() {
    // Read-derived ratios are computed only when reads were seen; design efficiency, usable
    // shares, library size and penalties follow regardless.
    if (totalReads_ > 0) {
        const double total = double(totalReads_);
        pctPfReads_ = double(pfReads_) / total;
        pctPfUqReads_ = double(pfUniqueReads_) / total;
        if (pfUniqueReads_ > 0)
            pctPfUqReadsAligned_ = double(pfUqReadsAligned_) / double(pfUniqueReads_);
        const int64_t selected = onBaitBases_ + nearBaitBases_;
        const int64_t all = selected + offBaitBases_;
        if (all > 0) {
            pctSelectedBases_ = double(selected) / double(all);
            pctOffBait_ = double(offBaitBases_) / double(all);
        }
        if (selected > 0) onBaitVsSelected_ = double(onBaitBases_) / double(selected);
        if (baitSet_->baitTerritory > 0) {
            meanBaitCoverage_ = double(onBaitBases_) / double(baitSet_->baitTerritory);
            if (all > 0 && baitSet_->genomeSize > 0)
                foldEnrichment_ = (double(onBaitBases_) / double(all)) /
                                  (double(baitSet_->baitTerritory) / double(baitSet_->genomeSize));
        }
        if (getenv("debugDump")) dumpCoverage();
        if (pfBasesAligned_ > 0) {
            const double aligned = double(pfBasesAligned_);
            // Exclusion tallies become shares of all aligned bases, duplicates included.
            for (double* v : {&excludedDupe_, &excludedMapq_, &excludedBaseq_, &excludedOverlap_,
                              &excludedOffTarget_})
                *v /= aligned;
        }
        // Must run before the penalties, which read the fold80_ it sets.
        computeTargetCoverage();
        computeGcDropout();
    }
    if (baitSet_->baitTerritory > 0)
        baitDesignEfficiency_ = double(baitSet_->targetTerritory) / double(baitSet_->baitTerritory);
    if (pfBases_ > 0) {
        pctUsableOnBait_ = double(onBaitBases_) / double(pfBases_);
        pctUsableOnTarget_ = double(onTargetBases_) / double(pfBases_);
    }
    // Library size must come before the penalties, which give 0 without it.
    librarySize_ = hsLibrarySize(pfSelectedPairs_, pfSelectedUniquePairs_);
    HsPenaltyInputs in;
    in.librarySize = librarySize_;
    in.onTargetFromPairBases = onTargetFromPairBases_;
    in.targetTerritory = baitSet_->targetTerritory;
    in.fold80 = fold80_;
    in.selectedPairs = pfSelectedPairs_;
    in.selectedUniquePairs = pfSelectedUniquePairs_;
    in.onTargetBases = onTargetBases_;
    in.uniqueBasesAligned = pfUqBasesAligned_;
    for (size_t i = 0; i < kPenaltyGoals.size(); ++i) hsPenalties_[i] = hsPenalty(in, kPenaltyGoals[i]);
}

void HsMetric::getTitles(std::vector<std::string>& titles) const {
    // Column order must match getTextOutputs field for field; the trailing tab matches the tab
    // written after every value.
    titles.push_back(
        "BAIT_SET\tGENOME_SIZE\tBAIT_TERRITORY\tTARGET_TERRITORY\tBAIT_DESIGN_EFFICIENCY\t"
        "TOTAL_READS\tPF_READS\tPF_UNIQUE_READS\tPCT_PF_READS\tPCT_PF_UQ_READS\t"
        "PF_UQ_READS_ALIGNED\tPCT_PF_UQ_READS_ALIGNED\tPF_BASES_ALIGNED\tPF_UQ_BASES_ALIGNED\t"
        "ON_BAIT_BASES\tNEAR_BAIT_BASES\tOFF_BAIT_BASES\tON_TARGET_BASES\tPCT_SELECTED_BASES\t"
        "PCT_OFF_BAIT\tON_BAIT_VS_SELECTED\tMEAN_BAIT_COVERAGE\tMEAN_TARGET_COVERAGE\t"
        "PCT_USABLE_BASES_ON_BAIT\tPCT_USABLE_BASES_ON_TARGET\tFOLD_ENRICHMENT\t"
        "ZERO_CVG_TARGETS_PCT\tPCT_EXC_DUPE\tPCT_EXC_MAPQ\tPCT_EXC_BASEQ\tPCT_EXC_OVERLAP\t"
        "PCT_EXC_OFF_TARGET\tFOLD_80_BASE_PENALTY\tPCT_TARGET_BASES_1X\tPCT_TARGET_BASES_2X\t"
        "PCT_TARGET_BASES_10X\tPCT_TARGET_BASES_20X\tPCT_TARGET_BASES_30X\t"
        "PCT_TARGET_BASES_40X\tPCT_TARGET_BASES_50X\tPCT_TARGET_BASES_100X\tHS_LIBRARY_SIZE\t"
        "HS_PENALTY_10X\tHS_PENALTY_20X\tHS_PENALTY_30X\tHS_PENALTY_40X\tHS_PENALTY_50X\t"
        "HS_PENALTY_100X\tAT_DROPOUT\tGC_DROPOUT\t");
    titles.push_back("coverage\tcount\tbaseq_count");
}

void HsMetric::getTextOutputs(std::vector<std::vector<std::string>>& lines) const {
    std::string line;
    auto text = [&](const std::string& v) { line += v + "\t"; };
    auto integer = [&](int64_t v) { text(std::to_string(v)); };
    auto real = [&](double v) { text(formatDouble(v)); };
    text(baitSet_->name);
    integer(baitSet_->genomeSize);
    integer(baitSet_->baitTerritory);
    integer(baitSet_->targetTerritory);
    real(baitDesignEfficiency_);
    integer(totalReads_);
    integer(pfReads_);
    integer(pfUniqueReads_);
    real(pctPfReads_);
    real(pctPfUqReads_);
    integer(pfUqReadsAligned_);
    real(pctPfUqReadsAligned_);
    integer(pfBasesAligned_);
    integer(pfUqBasesAligned_);
    integer(onBaitBases_);
    integer(nearBaitBases_);
    integer(offBaitBases_);
    integer(onTargetBases_);
    real(pctSelectedBases_);
    real(pctOffBait_);
    real(onBaitVsSelected_);
    real(meanBaitCoverage_);
    real(meanTargetCoverage_);
    real(pctUsableOnBait_);
    real(pctUsableOnTarget_);
    real(foldEnrichment_);
    real(zeroCoverageTargetsPct_);
    for (double v : {excludedDupe_, excludedMapq_, excludedBaseq_, excludedOverlap_,
                     excludedOffTarget_})
        real(v);
    real(fold80_);
    for (double v : pctTargetBases_) real(v);
    integer(librarySize_);
    for (double v : hsPenalties_) real(v);
    real(atDropout_);
    real(gcDropout_);
    lines.push_back({line});

    lines.emplace_back();
    // One row per coverage bin, with the base-quality count at the same index, or 0 past the end
    // of that histogram.
    for (size_t i = 0; i < coverageHistogram_.size(); ++i) {
        const int64_t baseq = i < baseQualityHistogram_.size() ? baseQualityHistogram_[i] : 0;
        lines.back().push_back(std::to_string(i) + "\t" + std::to_string(coverageHistogram_[i]) +
                               "\t" + std::to_string(baseq));
    }
}
