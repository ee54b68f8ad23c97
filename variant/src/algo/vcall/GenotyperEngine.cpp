// The window loop and the SNP pileup of the pileup genotyper.
#include "algo/vcall/GenotyperEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "readdata/fasta/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadGroupRecord.h"
#include "readdata/reads/ReadPairs.h"

// The engine keeps references to the algorithm's settings and table, not copies. It holds one
// SampleLikelihoods per algorithm sample, each set to the configured ploidy.
Genotyper::Engine::Engine(AlgoContext& walkerCtx, Genotyper& algo)
    : VariantCallAlgo::Engine(walkerCtx, algo),
      genotyper_(algo),
      settings_(algo.settings),
      table_(algo.table) {
    sampleData_.resize(algo.samples.size());
    for (SampleLikelihoods& sample : sampleData_) sample.ploidy = settings_.ploidy;
}

// Only likelihoods_ is freed: counters_ points into the same block.
Genotyper::Engine::~Engine() { std::free(likelihoods_); }

// Uses one block: each sample's capacity_ × stride doubles, then two ints per position (aligned
// count, deletion count, interleaved). The block only ever grows. Sample rows start at s ×
// capacity_ × stride, so counters_ is placed using capacity_, not length. Example: 2 samples,
// length 100, stride 3 gives 600 doubles (4800 bytes) plus 800 bytes of counters, 5600 bytes in
// all, already a multiple of 16 as aligned_alloc needs. Only the first length positions are
// zeroed.
void Genotyper::Engine::reserveLikelihoods(uint32_t length) {
    const size_t samples = sampleData_.size();
    const size_t stride = size_t(table_.stride);
    if (length > capacity_ || !likelihoods_) {
        const size_t doubles = samples * size_t(length) * stride;
        const size_t bytes = doubles * sizeof(double) + 2 * size_t(length) * sizeof(int);
        std::free(likelihoods_);
        likelihoods_ = static_cast<double*>(std::aligned_alloc(16, (bytes + 15) & ~size_t(15)));
        if (!likelihoods_) throw std::bad_alloc();
        capacity_ = length;
    }
    counters_ = reinterpret_cast<int*>(likelihoods_ + samples * size_t(capacity_) * stride);
    for (size_t s = 0; s < samples; ++s)
        std::memset(accumulator(int(s), 0), 0, size_t(length) * stride * sizeof(double));
    std::memset(counters_, 0, 2 * size_t(length) * sizeof(int));
}

// Maps the read group's input sample to its output column through outputIndex. The result is -1
// when the read has no group, the index is out of range, or that sample is not called.
int Genotyper::Engine::outputColumn(const Read& read) const {
    if (!read.readGroup) return -1;
    const int input = read.readGroup->sampleIndex;
    const std::vector<int>& columns = genotyper_.outputIndex;
    return input >= 0 && size_t(input) < columns.size() ? columns[size_t(input)] : -1;
}

// The short-fragment cut needs a paired read (0x1) with neither it nor its mate unmapped (0x4,
// 0x8), the two on opposite strands, and a nonzero insert size of at most 100. Example: a forward
// read at 1000 with isize 80 stops at 1080. A reverse read starts no earlier than its mate's
// position.
Genotyper::Engine::ReadRange Genotyper::Engine::readRange(const Read& read, uint32_t start,
                                                          uint32_t end) {
    uint32_t from = std::max(uint32_t(read.pos), start);
    uint32_t to = std::min(uint32_t(read.end), end);
    // Past the end of a short fragment a read reads into the adaptor.
    const bool reverse = read.flag & 0x10, mateReverse = read.flag & 0x20;
    if (read.isize != 0 && read.isize <= 100 && (read.flag & 0xD) == 0x1 &&
        reverse != mateReverse) {
        if (!reverse && int64_t(read.mpos) + read.isize >= read.pos)
            to = std::min<int64_t>(to, int64_t(read.pos) + std::abs(read.isize));
        else if (reverse && int64_t(read.end) > int64_t(read.mpos) + 1)
            from = std::max<int64_t>(from, read.mpos);
    }
    // An inverted range collapses to empty, so callers skip the read with a simple end <= start
    // test.
    if (to < from) to = from;
    return {from, to};
}

// Given mode first narrows [start, end) to the given sites and leaves when there are none. Storage
// is then sized for the narrowed window; pileup offsets are relative to start.
void Genotyper::Engine::exec(uint32_t start, uint32_t end) {
    needStart = end;
    if (given && !loadGivenAlleles(start, end)) return;
    reserveLikelihoods(end - start);
    windowStart_ = start;

    const bool snps = settings_.variantTypes & CALL_SNP;
    const bool indels = settings_.variantTypes & CALL_INDEL;
    // The margin only pads the reference fetch, to leave context around indels; the pileup still
    // covers just [start, end).
    const uint32_t margin = indels ? kMargin : 0;
    refStart_ = start < margin ? 0 : start - margin;
    refEnd_ = end + margin;
    refBases_.resize(refEnd_ - refStart_);
    const int32_t got = ctx.reference->fetch(ctx.shard.contig, refStart_, refEnd_, &refBases_[0]);
    if (got < 1) return;
    // At a contig end the fetch can return fewer bases, so the reference span and the window end
    // are clipped to what arrived.
    if (uint32_t(got) < refEnd_ - refStart_) {
        refEnd_ = refStart_ + uint32_t(got);
        refBases_.resize(size_t(got));
        end = std::min(end, refEnd_);
    }
    if (end <= start) return;
    windowStart = refStart_;
    windowEnd = refEnd_;
    windowBases = refBases_.data();
    fetchKnownSites(start, end);

    reads_.clear();
    ctx.readCache->fetch(start, end, genotyper_.readFlagMask, reads_);
    // Reads whose sample is not called are dropped once here, before indel discovery and the
    // pileup.
    reads_.erase(std::remove_if(reads_.begin(), reads_.end(),
                                [this](Read* read) { return outputColumn(*read) < 0; }),
                 reads_.end());
    // With no reads, only the ALL emit mode still needs a pass over the positions.
    if (reads_.empty() && emitMode != VariantCallAlgo::ALL) return;

    if (indels && !given) findIndelCandidates(reads_, start, end);
    // In given mode the pileup is built only when the window has given SNPs.
    if (snps && (!given || !givenSnps.empty())) {
        // For diploid samples, singles_ starts as a copy of the reads and is handed, with pairs_,
        // to extractOverlappingPairs; pairs_ is then read two at a time as mates, and their
        // overlap is scored with the pair table. Other ploidies score every read alone.
        if (settings_.ploidy == 2) {
            singles_ = reads_;
            pairs_.clear();
            extractOverlappingPairs(singles_, pairs_);
            addReadBases(singles_, start, end);
            addPairBases(pairs_, start, end);
        } else {
            addReadBases(reads_, start, end);
        }
    }

    for (uint32_t p = start; p < end; ++p) {
        // A given reference-only site is checked first and takes the position, even if SNP or
        // indel sites were also loaded there.
        if (given && referenceSites.count(p)) {
            if (emitMode == VariantCallAlgo::ALL)
                writeSiteWithoutData(p, {&refBases_[p - refStart_], 1}, {});
            continue;
        }
        const char ref = refBase(p);
        if (snps && ref != 'N') {
            auto givenSnp = given ? givenSnps.find(p) : givenSnps.end();
            if (!given || givenSnp != givenSnps.end()) {
                const int aligned = *alignedCount(p - start);
                const int deleted = *deletionCount(p - start);
                // A reference base other than A, C, G, T has no row in the tables.
                const bool genotypable = baseIndexTable[uint8_t(ref)] < 4;
                // A site is called when deletions are at most 5% of aligned plus deleted: 95
                // aligned and 5 deleted gives 5 <= 5, so it is called, while 6 deleted exceeds
                // 5.05. In discovery ALL mode every A/C/G/T position is called, even with no
                // coverage. A given site that fails the test is still written, without data, in
                // ALL mode.
                if (genotypable && ((!given && emitMode == VariantCallAlgo::ALL) ||
                                    (aligned > 0 && deleted <= 0.05 * (aligned + deleted))))
                    callSnp(p, start);
                else if (given && emitMode == VariantCallAlgo::ALL)
                    writeSiteWithoutData(p, {&refBases_[p - refStart_], 1}, givenSnp->second);
            }
        }
        // The indel at an anchor is handled after that position's SNP, keeping records in position
        // order.
        if (indels && indelSites.count(p)) callIndel(p, start);
    }
}

// Clearing every sample's values makes the record carry no likelihoods. The alternates are copied
// because the emitter takes a mutable list.
void Genotyper::Engine::writeSiteWithoutData(uint32_t pos, const AlleleSpan& ref,
                                             const std::vector<AlleleSpan>& alts) {
    for (SampleLikelihoods& sample : sampleData_) sample.values.clear();
    std::vector<AlleleSpan> copy = alts;
    emitVariantInRegion(pos, ref, copy, sampleData_, nullptr, nullptr, nullptr, NAN);
}

// Every aligned base counts toward alignedCount, but only an A/C/G/T base with quality at or above
// the minimum (after the optional cap at mapping quality) adds its likelihood row.
void Genotyper::Engine::addBase(int sample, uint32_t offset, const Read& read, int queryPos) {
    const int base = baseIndexTable[uint8_t(read.getBases()[queryPos])];
    if (base < 4) {
        int qual = read.getQuals()[queryPos];
        if (table_.capQual) qual = std::min<int>(qual, read.mapq);
        if (qual >= table_.minBaseQual) {
            const double* row = table_.single(qual, base);
            double* sum = accumulator(sample, offset);
            for (int g = 0; g < table_.stride; ++g) sum[g] += row[g];
        }
    }
    ++*alignedCount(offset);
}

// Matched blocks add bases and deleted blocks add deletion counts. Positions over an N reference
// base are skipped entirely and touch neither counter.
void Genotyper::Engine::addReadBases(const std::vector<Read*>& reads, uint32_t start,
                                     uint32_t end) {
    for (const Read* read : reads) {
        const int sample = outputColumn(*read);
        if (sample < 0) continue;
        const ReadRange range = readRange(*read, start, end);
        if (range.end <= range.start) continue;
        ReadBlockIterator it;
        ReadBlockIterator::init(*read, it, range.start, range.end,
                                READ_BLOCK_MATCH | READ_BLOCK_DELETION);
        while (ReadBlockIterator::next(*read, it)) {
            for (uint32_t p = it.refStart; p < it.refPos; ++p) {
                const char ref = refBase(p);
                if (ref == 'N' || ref == 'n') continue;
                if (it.kind == READ_BLOCK_DELETION)
                    ++*deletionCount(p - start);
                else
                    addBase(sample, p - start, *read, it.queryStart + int(p - it.refStart));
            }
        }
    }
}

// Three passes per mate pair. First, for each position of read1's range, record read1's query
// position or a deletion mark. Second, walk read2: where read1 also has a base, score both with
// one pair row and mark that slot done; otherwise read2 counts alone. Third, add what is left of
// read1 alone. Both mates are credited to read1's sample.
void Genotyper::Engine::addPairBases(const std::vector<Read*>& pairs, uint32_t start,
                                     uint32_t end) {
    constexpr int32_t kNone = -1, kDeletion = -2, kDone = -3;
    std::vector<int32_t> first;  // per position of the first read's range
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        const Read& read1 = *pairs[i];
        const Read& read2 = *pairs[i + 1];
        const int sample = outputColumn(read1);
        if (sample < 0) continue;
        const ReadRange range1 = readRange(read1, start, end);
        const ReadRange range2 = readRange(read2, start, end);
        first.assign(range1.end > range1.start ? range1.end - range1.start : 0, kNone);
        ReadBlockIterator it;
        if (range1.end > range1.start) {
            ReadBlockIterator::init(read1, it, range1.start, range1.end,
                                    READ_BLOCK_MATCH | READ_BLOCK_DELETION);
            while (ReadBlockIterator::next(read1, it))
                for (uint32_t p = it.refStart; p < it.refPos; ++p)
                    first[p - range1.start] = it.kind == READ_BLOCK_DELETION
                                                  ? kDeletion
                                                  : it.queryStart + int32_t(p - it.refStart);
        }
        if (range2.end > range2.start) {
            ReadBlockIterator::init(read2, it, range2.start, range2.end,
                                    READ_BLOCK_MATCH | READ_BLOCK_DELETION);
            while (ReadBlockIterator::next(read2, it)) {
                for (uint32_t p = it.refStart; p < it.refPos; ++p) {
                    const char ref = refBase(p);
                    if (ref == 'N' || ref == 'n') continue;
                    const uint32_t offset = p - start;
                    // A deletion in read2 leaves read1's slot untouched, so read1's base there is
                    // still added in the last pass.
                    if (it.kind == READ_BLOCK_DELETION) {
                        ++*deletionCount(offset);
                        continue;
                    }
                    const int q2pos = it.queryStart + int(p - it.refStart);
                    int32_t* slot = p >= range1.start && p < range1.end
                                        ? &first[p - range1.start]
                                        : nullptr;
                    if (!slot || *slot < 0) {
                        addBase(sample, offset, read2, q2pos);
                        continue;
                    }
                    const int q1pos = *slot;
                    *slot = kDone;
                    const int b1 = baseIndexTable[uint8_t(read1.getBases()[q1pos])];
                    const int b2 = baseIndexTable[uint8_t(read2.getBases()[q2pos])];
                    if (b1 < 4 && b2 < 4) {
                        int q1 = read1.getQuals()[q1pos], q2 = read2.getQuals()[q2pos];
                        if (table_.capQual) {
                            q1 = std::min<int>(q1, read1.mapq);
                            q2 = std::min<int>(q2, read2.mapq);
                        }
                        // In a pair, a low-quality base is passed to the pair table as quality 0
                        // rather than dropped.
                        if (q1 < table_.minBaseQual) q1 = 0;
                        if (q2 < table_.minBaseQual) q2 = 0;
                        const double* row = table_.pair(q1, q2, b1, b2);
                        double* sum = accumulator(sample, offset);
                        for (int g = 0; g < table_.stride; ++g) sum[g] += row[g];
                        *alignedCount(offset) += 2;
                    } else {
                        // One usable base: it counts alone; the pair still adds two bases.
                        if (b1 < 4) addBase(sample, offset, read1, q1pos);
                        else if (b2 < 4) addBase(sample, offset, read2, q2pos);
                        else ++*alignedCount(offset);
                        ++*alignedCount(offset);
                    }
                }
            }
        }
        // Positions read2 never covered, or where read2 had a deletion, still hold read1's base or
        // deletion mark. Each is counted once here.
        for (uint32_t p = range1.start; p < range1.end; ++p) {
            const int32_t slot = first[p - range1.start];
            if (slot == kNone || slot == kDone) continue;
            const char ref = refBase(p);
            if (ref == 'N' || ref == 'n') continue;
            if (slot == kDeletion)
                ++*deletionCount(p - start);
            else
                addBase(sample, p - start, read1, slot);
        }
    }
}
