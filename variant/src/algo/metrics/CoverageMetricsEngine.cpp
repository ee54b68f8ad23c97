/*
 * Counts depth for one window of a shard at a time. Reads from the cache are filtered by flags,
 * mapping quality and base quality, and clipped for short inserts. Their matched and deleted
 * blocks add to per-read-group slots, and overlapping mates are counted once. countLoci then sums
 * each locus on an A, C, G or T reference base into each partition's group tallies, bins them into
 * per-group and per-rank histograms, and appends one text row per locus to the shard's temporary
 * file. begin runs before exec, which may run many times, and end hands the file and histograms to
 * the merge side as a Result; an engine destroyed before end removes its file.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "algo/metrics/CoverageMetrics.h"
#include "base/Exception.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadGroupRecord.h"
#include "readdata/reads/ReadPairs.h"

namespace {

// Slot column of a base letter: A, C, G, T, N (anything else), D.
enum : int { kDepth = 0, kColA = 1, kColN = 5, kColD = 6 };

// Table from any byte to a slot column, built once. Upper and lower case A, C, G, T, N and D each
// take their own column, and every other byte falls into the N column, so a base can only index
// one of the seven slot entries.
struct BaseColumns {
    uint8_t column[256];
    BaseColumns() {
        for (int c = 0; c < 256; ++c) column[c] = kColN;
        const char* letters = "ACGTND";
        for (int i = 0; i < 6; ++i) {
            column[uint8_t(letters[i])] = uint8_t(kColA + i);
            // Adding 32 gives the lower-case letter in ASCII, so both cases map alike.
            column[uint8_t(letters[i] + 32)] = uint8_t(kColA + i);
        }
    }
};
const BaseColumns kBaseColumns;

// Only these eight letters make a reference position countable when includeRefN is off.
bool acgt(char b) {
    switch (b) {
        case 'A': case 'C': case 'G': case 'T': case 'a': case 'c': case 'g': case 't':
            return true;
        default:
            return false;
    }
}

// Writes decimal digits from the right end of a stack buffer, keeping snprintf out of the
// per-locus loop. 24 bytes hold the up to 20 digits plus sign of any int64_t.
void appendInt(std::string& out, int64_t v) {
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* p = end;
    const bool negative = v < 0;
    // Negating in unsigned arithmetic keeps INT64_MIN representable, where -v would overflow.
    uint64_t u = negative ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    do {
        *--p = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (negative) *--p = '-';
    out.append(p, size_t(end - p));
}

}  // namespace

// A mate's blocks inside the window, one at a time, with the part already counted cut off.
struct CoverageMetrics::Engine::BlockWalk {
    const Read* read = nullptr;
    ReadBlockIterator it{};
    Block block;
    // has turns false once the iterator runs out; the pair loop checks it before reading block.
    bool has = false;

    void init(const Read& r, uint32_t from, uint32_t to) {
        read = &r;
        // Only match and deletion blocks are requested, with from and to as the range.
        ReadBlockIterator::init(r, it, from, to, READ_BLOCK_MATCH | READ_BLOCK_DELETION);
        advance();
    }
    void advance() {
        has = ReadBlockIterator::next(*read, it);
        if (!has) return;
        block.deletion = it.kind == READ_BLOCK_DELETION;
        block.start = it.refStart;
        block.end = it.refPos;
        block.queryStart = it.queryStart;
    }
    // Drops the block's part below to; moves on when nothing is left.
    void consumeTo(uint32_t to) {
        // queryStart moves by the same amount as the reference start so base k still lines up.
        // Example: cutting [100,150) at 120 moves queryStart forward by 20.
        block.queryStart += int32_t(to - block.start);
        block.start = to;
        if (block.start >= block.end) advance();
    }
};

CoverageMetrics::Engine::Engine(AlgoContext& walkerCtx, CoverageMetrics& algo)
    : Algo::Engine(walkerCtx, algo),
      coverage_(algo),
      options_(algo.options()),
      bins_(algo.depthBins()) {}

CoverageMetrics::Engine::~Engine() {
    // A shard that never reached its end leaves no temporary rows behind.
    if (tempFile_) {
        fclose(tempFile_);
        unlink(tempPath_.c_str());
    }
}

// Sizes every per-partition array to the partition's group count and the shared bin count. Rank
// rows are left empty when omitLocusStat is set, matching the checks in countLoci and end.
void CoverageMetrics::Engine::begin() {
    Algo::Engine::begin();
    const std::vector<PartitionGroups>& partitions = coverage_.partitions();
    const size_t bins = size_t(bins_.binCount());
    tallies_.resize(partitions.size());
    groupCounts_.resize(partitions.size());
    groupDepthSums_.resize(partitions.size());
    rankCounts_.resize(partitions.size());
    for (size_t p = 0; p < partitions.size(); ++p) {
        const size_t groups = partitions[p].groups.size();
        tallies_[p].assign(groups, DepthSlot{});
        // end moves these vectors into the Result, so they must be reassigned here before each
        // shard, not only once.
        groupCounts_[p].assign(groups, std::vector<uint64_t>(bins, 0));
        groupDepthSums_[p].assign(groups, 0);
        rankCounts_[p].assign(options_.omitLocusStat ? 0 : groups, std::vector<uint64_t>(bins, 0));
    }
    counted_ = false;
    loci_ = 0;
    depthSum_ = 0;
    tempPath_.clear();
    // Without base output no temporary file exists, tempPath_ stays empty and accumulate appends
    // nothing.
    if (options_.omitBaseOutput) return;
    tempPath_ = tempfile(*this, coverage_.outputPath(), 0);
    tempFile_ = fopen(tempPath_.c_str(), "w");
    if (!tempFile_) {
        const int error = errno;
        // The path is moved out so that no path to an unopened file stays on the engine.
        const std::string path = std::move(tempPath_);
        tempPath_.clear();
        throw RuntimeError(formatMessage("%s: Cannot open file %s, %s", coverage_.name.c_str(),
                                         path.c_str(), strerror(error)));
    }
}

std::unique_ptr<Algo::Result> CoverageMetrics::Engine::end() {
    auto result = std::make_unique<Result>();
    if (tempFile_) {
        // ferror is read before fclose because the stream is gone once closed; errno from a failed
        // close replaces the earlier one.
        const bool writeFailed = ferror(tempFile_) != 0;
        int error = errno;
        const bool closeFailed = fclose(tempFile_) != 0;
        if (closeFailed) error = errno;
        tempFile_ = nullptr;
        // The path is set before a possible throw, so the Result, which removes its file when
        // dropped unconsumed, covers this file too.
        result->tempPath = tempPath_;
        if (writeFailed || closeFailed)
            throw RuntimeError(formatMessage("Failed to close file %s: %s\n", tempPath_.c_str(),
                                             strerror(error)));
    }
    CoverageStats& stats = result->stats;
    stats.loci = loci_;
    stats.depthSum = depthSum_;
    // Histograms are filled only if some locus was counted. A shard with none returns zero loci
    // and depth with empty groupHistograms and rankHistograms.
    if (counted_) {
        const std::vector<PartitionGroups>& partitions = coverage_.partitions();
        for (size_t p = 0; p < partitions.size(); ++p) {
            std::map<GroupKey, DepthHistogram>& groups =
                stats.groupHistograms[partitions[p].mask];
            for (size_t g = 0; g < partitions[p].groups.size(); ++g) {
                DepthHistogram& h = groups[partitions[p].groups[g]];
                h.counts = std::move(groupCounts_[p][g]);
                h.bins = &bins_;
                h.depthSum = groupDepthSums_[p][g];
                // A group's loci is the sum of its bins. This equals the shard's counted loci
                // because each counted locus adds one count to every group.
                for (uint64_t c : h.counts) h.loci += c;
            }
            if (options_.omitLocusStat) continue;
            std::vector<RankHistogram>& ranks = stats.rankHistograms[partitions[p].mask];
            for (std::vector<uint64_t>& counts : rankCounts_[p]) {
                RankHistogram r;
                r.counts = std::move(counts);
                r.bins = &bins_;
                for (uint64_t c : r.counts) r.loci += c;
                ranks.push_back(std::move(r));
            }
        }
    }
    return result;
}

bool CoverageMetrics::Engine::countsMapq(const Read& read) const {
    // Bounds are inclusive. The defaults of -1 and INT32_MAX let every read through.
    return options_.minMapQual <= int32_t(read.mapq) && int32_t(read.mapq) <= options_.maxMapQual;
}

bool CoverageMetrics::Engine::countsQuality(uint8_t quality) const {
    // With a bound set, 255 is compared like any other value, and it fails the default maximum of
    // 127.
    if (quality == 0xFF && !options_.baseQualBoundSet) return true;
    return options_.minBaseQual <= int32_t(quality) && int32_t(quality) <= options_.maxBaseQual;
}

bool CoverageMetrics::Engine::countedRange(const Read& read, uint32_t start, uint32_t wend,
                                           uint32_t& from, uint32_t& to) const {
    // Starts from the overlap of the window [start, wend) and the read's reference span [pos,
    // end).
    int64_t lo = std::max<int64_t>(start, read.pos);
    int64_t hi = std::min<int64_t>(wend, read.end);
    const int32_t t = read.isize;
    const uint16_t f = read.flag;
    // Bases past the mate's far end of a short insert are adapter.
    if (t != 0 && t <= 100 && (f & 0x1) && !(f & 0x4) && !(f & 0x8) &&
        bool(f & 0x10) != bool(f & 0x20)) {
        if (f & 0x10) {
            // A reverse read is cut below its mate's start. Example: a reverse read at [990,1080)
            // whose mate starts at 1000 counts only from 1000.
            if (read.end > read.mpos + 1) lo = std::max<int64_t>(lo, read.mpos);
        } else if (int64_t(read.mpos) + t >= read.pos) {
            // A forward read stops at pos plus the insert length. Example: pos 1000, isize 80 and
            // end 1100 give hi 1080.
            hi = std::min<int64_t>(hi, int64_t(read.pos) + std::abs(int64_t(t)));
        }
    }
    // Empty after clipping, or outside the window: the caller skips the read.
    if (lo >= hi) return false;
    from = uint32_t(lo);
    to = uint32_t(hi);
    return true;
}

CoverageMetrics::Engine::DepthSlot* CoverageMetrics::Engine::slotsOf(const Read& read,
                                                                      uint32_t) {
    // Reads with no read group, or with an index outside the slot rows, get no slots and are not
    // counted.
    if (!read.readGroup || read.readGroup->index < 0 ||
        size_t(read.readGroup->index) >= slots_.size())
        return nullptr;
    return slots_[size_t(read.readGroup->index)].data();
}

void CoverageMetrics::Engine::countBlock(const Read& read, const Block& block, uint32_t start,
                                         uint32_t from, uint32_t to, DepthSlot* slots) {
    if (!slots || !countsMapq(read)) return;
    // Unless ignoreDelSites is set, deletions add to the D column, and they add to depth only with
    // includeDel.
    if (block.deletion) {
        if (options_.ignoreDelSites) return;
        for (uint32_t i = from; i < to; ++i) {
            DepthSlot& s = slots[i - start];
            ++s[kColD];
            if (options_.includeDel) ++s[kDepth];
        }
        return;
    }
    const char* bases = read.getBases();
    const uint8_t* quals = read.getQuals();
    // Query index of the first counted base: the block's first query base plus the distance from
    // the block start to from.
    int32_t k = block.queryStart + int32_t(from - block.start);
    for (uint32_t i = from; i < to; ++i, ++k) {
        // A base failing the quality bounds adds nothing, not even to depth.
        if (!countsQuality(quals[k])) continue;
        DepthSlot& s = slots[i - start];
        ++s[kBaseColumns.column[uint8_t(bases[k])]];
        ++s[kDepth];
    }
}

// Counts each overlapping position once for the pair. Positions where the mates' bases differ are
// skipped. An agreeing base goes into A's read-group slots when A passes mapping and base quality,
// and otherwise into B's when B passes.
void CoverageMetrics::Engine::countPairOverlap(const Read& a, const Read& b, const Block& blockA,
                                               const Block& blockB, uint32_t start,
                                               uint32_t from, uint32_t to, DepthSlot* slotsA,
                                               DepthSlot* slotsB) {
    const bool okA = slotsA && countsMapq(a), okB = slotsB && countsMapq(b);
    if (!okA && !okB) return;
    const char* basesA = a.getBases();
    const char* basesB = b.getBases();
    const uint8_t* qualsA = a.getQuals();
    const uint8_t* qualsB = b.getQuals();
    // Callers pass blocks already cut to start at from, so these offsets are zero there. The two
    // indexes then advance together over the overlap.
    int32_t ka = blockA.queryStart + int32_t(from - blockA.start);
    int32_t kb = blockB.queryStart + int32_t(from - blockB.start);
    for (uint32_t i = from; i < to; ++i, ++ka, ++kb) {
        // Mates that disagree leave the base uncertain.
        if (basesA[ka] != basesB[kb]) continue;
        DepthSlot* slots = nullptr;
        if (okA && countsQuality(qualsA[ka]))
            slots = slotsA;
        else if (okB && countsQuality(qualsB[kb]))
            slots = slotsB;
        if (!slots) continue;
        DepthSlot& s = slots[i - start];
        // The column comes from A's base, which equals B's at this point.
        ++s[kBaseColumns.column[uint8_t(basesA[ka])]];
        ++s[kDepth];
    }
}

void CoverageMetrics::Engine::countSingleReads(uint32_t start, uint32_t wend) {
    BlockWalk walk;
    for (const Read* read : singles_) {
        if (!countsMapq(*read)) continue;
        uint32_t from = 0, to = 0;
        if (!countedRange(*read, start, wend, from, to)) continue;
        DepthSlot* slots = slotsOf(*read, start);
        if (!slots) continue;
        for (walk.init(*read, from, to); walk.has; walk.advance())
            countBlock(*read, walk.block, start, walk.block.start, walk.block.end, slots);
    }
}

// pairs_ holds mates side by side, so elements 2i and 2i+1 form a pair; a trailing odd element is
// not read.
void CoverageMetrics::Engine::countReadPairs(uint32_t start, uint32_t wend) {
    BlockWalk a, b;
    for (size_t i = 0; i + 1 < pairs_.size(); i += 2) {
        const Read& ra = *pairs_[i];
        const Read& rb = *pairs_[i + 1];
        DepthSlot* slotsA = slotsOf(ra, start);
        DepthSlot* slotsB = slotsOf(rb, start);
        uint32_t from = 0, to = 0;
        // Both walks are reset first, because a mate whose counted range is empty must not keep
        // the previous pair's blocks.
        a.has = b.has = false;
        if (countedRange(ra, start, wend, from, to)) a.init(ra, from, to);
        if (countedRange(rb, start, wend, from, to)) b.init(rb, from, to);
        // Counts the current block of one mate for that mate alone, then moves that mate on.
        auto alone = [&](BlockWalk& w, DepthSlot* slots) {
            countBlock(*w.read, w.block, start, w.block.start, w.block.end, slots);
            w.advance();
        };
        // Merges the two mates' block lists in reference order until both run out.
        while (a.has || b.has) {
            // Deletion blocks never take part in overlap resolution; each is counted for its own
            // mate when it comes up.
            if (!b.has || (a.has && a.block.deletion)) {
                alone(a, slotsA);
                continue;
            }
            if (b.block.deletion || !a.has) {
                alone(b, slotsB);
                continue;
            }
            // The blocks do not overlap, so the earlier one is counted alone and the other mate's
            // block waits.
            if (a.block.end <= b.block.start) {
                alone(a, slotsA);
                continue;
            }
            if (b.block.end <= a.block.start) {
                alone(b, slotsB);
                continue;
            }
            // Example: A [100,150) and B [120,180) give lo 120 and hi 150. A alone counts
            // [100,120), and the pair counts [120,150) once. A's block is then used up, and B
            // continues as [150,180) with queryStart moved by 30.
            const uint32_t lo = std::max(a.block.start, b.block.start);
            const uint32_t hi = std::min(a.block.end, b.block.end);
            // Whichever block starts before the overlap has that leading part counted for its own
            // read.
            if (a.block.start < lo) countBlock(ra, a.block, start, a.block.start, lo, slotsA);
            if (b.block.start < lo) countBlock(rb, b.block, start, b.block.start, lo, slotsB);
            if (lo < hi) {
                Block blockA = a.block, blockB = b.block;
                blockA.queryStart += int32_t(lo - blockA.start);
                blockA.start = lo;
                blockB.queryStart += int32_t(lo - blockB.start);
                blockB.start = lo;
                // With countType 1, or with mates starting at the same position, the overlap
                // counts only through A's read, whatever B's bases or quality. Otherwise the bases
                // are compared position by position.
                if (options_.countType == 1 || ra.pos == rb.pos)
                    countBlock(ra, blockA, start, lo, hi, slotsA);
                else
                    countPairOverlap(ra, rb, blockA, blockB, start, lo, hi, slotsA, slotsB);
            }
            // Both mates drop everything below hi. The block ending at hi advances, and the longer
            // one keeps its remainder for the next round.
            a.consumeTo(hi);
            b.consumeTo(hi);
        }
    }
}

void CoverageMetrics::Engine::exec(uint32_t start, uint32_t end) {
    const size_t readGroups = coverage_.readGroupCount();
    slots_.resize(readGroups);
    // Slots are reset for every read group on each call, before any early return, so each row
    // always has the window's length and holds no earlier window's counts.
    for (std::vector<DepthSlot>& s : slots_) s.assign(end - start, DepthSlot{});
    needStart = end;
    if (end <= start || !ctx.reference || !ctx.readCache || !ctx.shard.contig) return;

    // The reference is fetched with 200 bases of margin on each side, clamped at position 0.
    // countLoci recomputes the same refStart to find the window's first base.
    const uint32_t refStart = start >= 200 ? start - 200 : 0;
    refBases_.resize(size_t(end) + 200 - refStart);
    const int32_t fetched =
        ctx.reference->fetch(ctx.shard.contig, refStart, end + 200, refBases_.data());
    if (fetched <= 0) return;
    // fetch may return fewer bases near the contig end, so the window is cut to the fetched end.
    // Example: window [1000,2000) with refEnd 1500 counts only [1000,1500).
    refBases_.resize(size_t(fetched));
    const uint32_t refEnd = refStart + uint32_t(fetched);
    if (refEnd <= start) return;
    const uint32_t wend = std::min(end, refEnd);

    singles_.clear();
    pairs_.clear();
    ctx.readCache->fetch(start, wend, options_.readFlagMask, singles_);
    // Mate pairs are pulled out only when countType is nonzero; otherwise no pairs go through
    // countReadPairs.
    if (options_.countType != 0) extractOverlappingPairs(singles_, pairs_);
    countSingleReads(start, wend);
    countReadPairs(start, wend);
    // Both counting passes must finish before countLoci reads the slots.
    countLoci(start, wend);
    singles_.clear();
    pairs_.clear();
}

void CoverageMetrics::Engine::countLoci(uint32_t start, uint32_t wend) {
    const std::vector<PartitionGroups>& partitions = coverage_.partitions();
    // refBases_ starts up to 200 bases before start, so this offset points at the reference base
    // of start itself.
    const char* locusBase = refBases_.data() + (start - (start >= 200 ? start - 200 : 0));
    const size_t readGroups = slots_.size();
    // The window's rows go out in one write.
    row_.clear();
    for (uint32_t p = start; p < wend; ++p) {
        // Loci whose reference base is not A, C, G or T are left out of rows, histograms and locus
        // counts unless includeRefN is set.
        if (!options_.includeRefN && !acgt(locusBase[p - start])) continue;
        const size_t x = p - start;
        int64_t total = 0;
        // total spans all read groups, so it is the same for every partition.
        for (size_t r = 0; r < readGroups; ++r) total += slots_[r][x][kDepth];
        ++loci_;
        depthSum_ += uint64_t(total);
        counted_ = true;
        for (size_t q = 0; q < partitions.size(); ++q) {
            std::vector<DepthSlot>& tally = tallies_[q];
            for (DepthSlot& t : tally) t.fill(0);
            const std::vector<int32_t>& groupOf = partitions[q].groupOfReadGroup;
            for (size_t r = 0; r < readGroups; ++r) {
                const DepthSlot& s = slots_[r][x];
                // groupOfReadGroup maps each read group to its group in this partition, so several
                // read groups can add into one tally.
                DepthSlot& t = tally[size_t(groupOf[r])];
                for (size_t c = 0; c < 7; ++c) t[c] += s[c];
            }
            depths_.clear();
            for (size_t g = 0; g < tally.size(); ++g) {
                const int32_t d = tally[g][kDepth];
                // Each group's depth adds one count to its bin; negative depth is clamped to zero
                // only in the depth sum.
                ++groupCounts_[q][g][size_t(bins_.binOf(d))];
                groupDepthSums_[q][g] += uint64_t(std::max(d, 0));
                depths_.push_back(d);
            }
            if (!options_.omitLocusStat && !depths_.empty()) {
                // Sorted descending, rank r takes the (r+1)-th highest group depth. Example:
                // depths 7, 0, 3 put 7 in rank 0, 3 in rank 1 and 0 in rank 2.
                std::sort(depths_.begin(), depths_.end(), std::greater<int32_t>());
                for (size_t r = 0; r < depths_.size(); ++r)
                    ++rankCounts_[q][r][size_t(bins_.binOf(depths_[r]))];
            }
        }
        if (tempFile_) writeRow(p, total);
    }
    if (tempFile_ && !row_.empty()) fwrite(row_.data(), 1, row_.size(), tempFile_);
}

// Formats one tab-separated row: contig:position in 1-based coordinates, total depth, the mean
// depth per group for each partition, then each group's depth, optionally with its base counts.
void CoverageMetrics::Engine::writeRow(uint32_t position, int64_t total) {
    const std::vector<PartitionGroups>& partitions = coverage_.partitions();
    row_ += ctx.shard.contig;
    row_ += ':';
    appendInt(row_, int64_t(position) + 1);
    row_ += '\t';
    appendInt(row_, total);
    for (const PartitionGroups& p : partitions) {
        const int64_t groups = int64_t(p.groups.size());
        row_ += '\t';
        // Exact divisions skip snprintf. Total 12 over 4 groups prints 3.00, total 10 over 4 goes
        // through %.2f as 2.50, and a partition with no groups prints 0.00.
        if (groups == 0 || total % groups == 0) {
            appendInt(row_, groups ? total / groups : 0);
            row_ += ".00";
        } else {
            char buffer[48];
            snprintf(buffer, sizeof buffer, "%.2f", double(total) / double(groups));
            row_ += buffer;
        }
    }
    for (size_t q = 0; q < partitions.size(); ++q)
        for (const DepthSlot& t : tallies_[q]) {
            row_ += '\t';
            appendInt(row_, t[kDepth]);
            if (!options_.printBaseCounts) continue;
            row_ += '\t';
            // Each base count is followed by a space, so the N entry leaves a trailing space
            // before the next tab or the D entry.
            for (int c = 0; c < 5; ++c) {
                row_ += "ACGTN"[c];
                row_ += ':';
                appendInt(row_, t[size_t(kColA + c)]);
                row_ += ' ';
            }
            // The D count is printed only with includeDel, even though deletions are tallied
            // without it.
            if (options_.includeDel) {
                row_ += "D:";
                appendInt(row_, t[kColD]);
            }
        }
    row_ += '\n';
}
