// The per-walker half of the callers: shard files and GVCF reference blocks.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "algo/vcalgo/VariantCallAlgo.h"
#include "base/Exception.h"
#include "base/TemporaryFiles.h"
#include "base/ThreadCoop.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"

// Copies the caller's thresholds, modes and priors, so each engine fills its own prior caches
// without locking. It also clones the shared writer and VCF readers for its own use.
VariantCallAlgo::Engine::Engine(AlgoContext& walkerCtx, VariantCallAlgo& algo)
    : Algo::Engine(walkerCtx, algo),
      caller(algo),
      callConf(algo.callConf),
      emitConf(algo.emitConf),
      emitMode(algo.emitMode),
      genotypeModel(algo.genotypeModel),
      variantTypes(algo.variantTypes),
      priors(algo.priors) {
    // start == end marks an empty block; begin resets it again for each shard.
    block.start = block.end = 0;
    if (algo.output) {
        // Without a run output there is no shard file, and writeRecord does nothing.
        part = algo.output->clone();
    }
    if (algo.dbsnp) dbsnp = algo.dbsnp->clone();
    if (algo.given) given = algo.given->clone();
}

VariantCallAlgo::Engine::~Engine() = default;

// Start and end of -1 mark a missing first block; the code tests for this as uint32_t(-1).
GQBlock VariantCallAlgo::Engine::unsetBlock() {
    GQBlock unset;
    unset.start = unset.end = -1;
    return unset;
}

void VariantCallAlgo::Engine::emptyBlockAt(uint32_t pos) {
    block = GQBlock();
    block.start = block.end = int32_t(pos);
}

void VariantCallAlgo::Engine::begin() {
    Algo::Engine::begin();
    if (part) {
        // Each shard writes to its own temporary file, named from the output path.
        tempPath = tempfile(*this, caller.outputPath, 0);
        // A run that stops early must not leave the part behind.
        registerTemporaryPath(tempPath);
        part->open(tempPath);
        // Asynchronous writing is enabled only when the pool has at least two workers.
        if (ctx.pool && ctx.pool->workerCount() >= 2) part->setAsync(ctx.pool);
        part->beginContig(ctx.shard.contig);
    }
    // firstBlock stays unset until the shard's first block is flushed or a variant comes first.
    firstBlock = unsetBlock();
    emptyBlockAt(0);
    if (dbsnp) dbsnp->setContig(ctx.shard.contig);
    if (given) given->setContig(ctx.shard.contig);
}

void VariantCallAlgo::Engine::writeRecord(VCFRecord& rec) {
    if (!part) return;
    IOHandle& out = *part->output();
    rec.write(out, caller.header.samples());
    if (out.errorCode() != 0)
        throw RuntimeError(formatMessage("%s: failed to write to temp file %s: %s",
                                         caller.name.c_str(), tempPath.c_str(), out.errorText()));
    part->indexRecord(rec.POS, rec.end);
}

// The shard's first block goes to firstBlock instead of the file, so the merge can join it with
// the previous shard's tail. Later blocks become records under the first sample's name.
void VariantCallAlgo::Engine::flushBlock() {
    const int32_t end = block.end;
    if (uint32_t(firstBlock.start) == uint32_t(-1)) {
        firstBlock = std::move(block);
    } else {
        VCFRecord rec;
        VCFRecord::fromGQBlock(rec, block, ctx.shard.contig,
                               caller.samples.empty() ? "" : caller.samples[0].c_str());
        writeRecord(rec);
    }
    // The next block starts empty where this one ended, which keeps the blocks contiguous.
    emptyBlockAt(uint32_t(end));
}

void VariantCallAlgo::Engine::addReferenceConfidence(uint32_t start, uint32_t end,
                                                     const char* bases, const int* dp,
                                                     const double* likelihoods, int count) {
    uint32_t s = uint32_t(block.start), e = uint32_t(block.end);
    // An inverted range (end < start) is the marker that endVariant leaves behind.
    if (e < s) {  // a variant record covers the positions before s
        // Input lying wholly inside the variant is dropped. Otherwise the block restarts empty at
        // s; e.g. after a variant over [100,105), input [102,110) continues from 105.
        if (s >= end) return;
        block.end = int32_t(s);
        block.bases.clear();
        e = s;
    }
    if (e >= end) return;
    // A gap before start flushes a non-empty block and opens the new one at start; overlapping
    // input is skipped instead.
    if (e < start) {
        if (s < e) flushBlock();
        block.start = int32_t(start);
    } else if (start < e) {
        const uint32_t skip = e - start;
        bases += skip;
        dp += skip;
        // There are count + 1 likelihoods per position, so skipping 3 positions with count 2
        // advances 9 doubles.
        likelihoods += size_t(skip) * size_t(count + 1);
        start = e;
    }
    const std::vector<int>& bands = caller.gqBands;
    for (uint32_t i = start; i < end; ++i, ++bases, ++dp, likelihoods += count + 1) {
        // GQ is the gap between the best and second-best likelihood in phred; e.g. best -0.1 and
        // second -3.5 give 34, capped at 99.
        double best = -INFINITY, second = -INFINITY;
        for (int j = 0; j <= count; ++j) {
            const double l = likelihoods[j];
            if (l > best) {
                second = best;
                best = l;
            } else if (l > second) {
                second = l;
            }
        }
        double phred = (second - best) * -10;
        int gq = phred >= 99 ? 99 : int(phred);
        // A GQ outside the block's band closes the block at i and opens a new band found from
        // gqBands. With bands 1,60,70,80,90,99: GQ 65 gives [60,70), GQ 0 gives [0,1), and GQ 99
        // gives [99,INT_MAX).
        if (gq < block.minGQ || gq >= block.maxGQ) {
            block.end = int32_t(i);
            // Only a block that holds positions is flushed; an empty block is just reopened at i.
            if (uint32_t(block.start) < i) flushBlock();
            auto r = std::upper_bound(bands.begin(), bands.end(), gq);
            block.maxGQ = r == bands.end() ? INT_MAX : *r;
            block.minGQ = r == bands.begin() ? 0 : *(r - 1);
            block.start = int32_t(i);
        }
        block.GQs.push_back(gq);
        block.DPs.push_back(*dp);
        // minPL keeps, for each genotype, the smallest PL over the block, each PL measured against
        // that position's best genotype.
        if (block.minPL.empty()) block.minPL.assign(size_t(count + 1), INT_MAX);
        for (int j = 0; j <= count; ++j) {
            const double pl = std::round((likelihoods[j] - best) * -10);
            // A likelihood of -inf gives +inf here, which is clamped to INT_MAX instead of
            // overflowing the int conversion.
            const int value = pl >= double(INT_MAX) ? INT_MAX : int(pl);
            block.minPL[size_t(j)] = std::min(block.minPL[size_t(j)], value);
        }
        block.bases.push_back(*bases);
    }
    block.end = int32_t(end);
}

// A variant interrupts the reference run. A normal block is flushed; if the shard has no first
// block yet, an empty one at start stands in for it.
void VariantCallAlgo::Engine::beginVariant(uint32_t start) {
    if (block.isNormal()) {
        flushBlock();
    } else if (uint32_t(firstBlock.start) == uint32_t(-1)) {
        firstBlock = GQBlock();
        firstBlock.start = firstBlock.end = int32_t(start);
    }
}

void VariantCallAlgo::Engine::endVariant(uint32_t start, uint32_t end, char refBase) {
    // Stores the swapped range (start = variant end, end = variant start) as the covered-region
    // marker that addReferenceConfidence reads, with refBase as the only base.
    block = GQBlock();
    block.start = int32_t(end);
    block.end = int32_t(start);
    block.bases.assign(1, refBase);
}

std::unique_ptr<Algo::Result> VariantCallAlgo::Engine::end() {
    const uint32_t shardEnd = ctx.shard.end;
    // Only the region's last shard flushes its open block. Other shards hand it on as the tail,
    // for the merge to join with the next shard's head.
    const bool regionLast = ctx.shard.region && ctx.shard.region->end == shardEnd;
    if (block.isNormal() && regionLast) flushBlock();
    // A shard that never set a first block gets an empty one, placed at shardEnd when the tail is
    // empty too, so both head and tail carry positions.
    if (uint32_t(firstBlock.start) == uint32_t(-1)) {
        if (uint32_t(block.start) == uint32_t(block.end))
            block.start = block.end = int32_t(shardEnd);
        firstBlock = GQBlock();
        firstBlock.start = firstBlock.end = block.start;
    }
    if (!part) return nullptr;
    auto result = std::make_unique<Result>();
    result->tempPath = tempPath;
    result->head = std::move(firstBlock);
    result->tail = std::move(block);
    // Resets the blocks so that the engine can start another shard.
    firstBlock = unsetBlock();
    emptyBlockAt(0);
    part->endContig(*result);
    part->close();
    return result;
}
