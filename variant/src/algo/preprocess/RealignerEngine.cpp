// The realigner's per-walker engine: the widened shard range, the windows with their
// pending targets, and the emission of reads to the mate fixer.
#include <algorithm>
#include <cstdint>

#include "algo/preprocess/Realigner.h"
#include "base/Exception.h"
#include "base/Timers.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// The fixer writes a buffered read once it is this far behind, twice over.
constexpr int kEmitMargin = 200;
constexpr int kBufferLimit = 150000;
// Reads this far beyond the mate-fixing insert size keep their mates in reach.
constexpr uint32_t kMarginExtra = 500;

// A read that ends at or before its start still counts as reaching one base past pos.
int64_t alignmentEnd(const Read* read) { return std::max<int64_t>(read->end, read->pos + 1); }

}  // namespace

// Each engine gets its own writer, mate fixer and clones of the known-sites caches; begin() points
// the clones at the shard's contig.
Realigner::Engine::Engine(AlgoContext& walkerCtx, Realigner& algo)
    : ReadWriterAlgo::Engine(walkerCtx, algo,
                             ReadWriter::create(algo.outputPath(), walkerCtx.reference,
                                                algo.writerOptions(), algo.outputFormat())),
      realigner(algo),
      maxIsize_(algo.maxIsizeForMatefix()),
      debug_(realignDebugMask()) {
    fixer = std::make_unique<RealignMateFixer>(ctx, *writer, int(maxIsize_), kEmitMargin,
                                               kBufferLimit);
    for (const std::unique_ptr<VCFCache>& sites : algo.knownSites())
        knownSites_.push_back(sites->clone());
}

Realigner::Engine::~Engine() {
    // Entries may borrow records of the read cache; free them before anything else goes.
    fixer.reset();
}

// Widens the shard by maxIsize_ + 500 on each side, clamped at 0 and at the contig end but never
// below the shard end. E.g. shard [10000, 20000) with maxIsize_ 3000 and a long contig gives
// [6500, 23500). The scan position, pending targets and interval cursor restart with it.
void Realigner::Engine::begin() {
    if (ctx.mode == MODE_HELP) return;
    ReadWriterAlgo::Engine::begin();
    const uint64_t margin = uint64_t(maxIsize_) + kMarginExtra;
    const Shard& shard = ctx.shard;
    const uint32_t contigEnd = ctx.contig ? ctx.contig->end : shard.end;
    needStart = shard.start >= margin ? uint32_t(shard.start - margin) : 0;
    needEnd = uint32_t(std::min<uint64_t>(uint64_t(shard.end) + margin, contigEnd));
    if (needEnd < shard.end) needEnd = shard.end;
    scanPos = needStart;
    lastEmitted = nullptr;
    pending.clear();
    intervals_ = nullptr;
    intervalCursor_ = 0;
    if (realigner.hasIntervalList()) {
        auto found = realigner.intervalMap().find(shard.contig);
        if (found != realigner.intervalMap().end()) intervals_ = &found->second;
    }
    for (std::unique_ptr<VCFCache>& sites : knownSites_) sites->setContig(shard.contig);
    fixer->setTrace(debug_ & 0x20 ? realignDebugStream() : nullptr);
    fixer->reset(int32_t(needStart));
}

// For the shard's last window the range runs on to needEnd, so the margin past the shard is
// scanned too. Targets are created only for the new part [scanPos, c). Reads are fetched again
// from the last emitted read's position, so reads held back earlier come back.
void Realigner::Engine::exec(uint32_t start, uint32_t end) {
    FILE* debugOut = realignDebugStream();
    const uint32_t c = end == ctx.shard.end ? needEnd : end;
    for (std::unique_ptr<VCFCache>& sites : knownSites_) sites->fetch(needStart, c);
    createTargets(scanPos, c);
    scanPos = c;

    uint32_t f = needStart;
    if (lastEmitted) f = std::max<uint32_t>(f, uint32_t(std::max(lastEmitted->pos, 0)));
    if (debug_ & 0x40) fprintf(debugOut, "s = %d e = %d s_ = %d \n", start, c, f);
    reads_.clear();
    ctx.readCache->fetch(f, c, rwAlgo.readFlagMask(), reads_);

    // Every pending target but the last is complete: the reads before it are emitted, then it is
    // cleaned. The last one is cleaned only in the final window or when its reach ends within c.
    // Otherwise it is kept, and its reads go out now if it could never be cleaned.
    if (pending.empty()) {
        emitUpTo(c, reads_);
    } else {
        const TargetEvent last = pending.back();
        pending.pop_back();
        for (const TargetEvent& target : pending) {
            emitUpTo(uint64_t(std::max(target.emitLimit(), 0)), reads_);
            cleanTarget(target, reads_);
        }
        pending.clear();
        emitUpTo(uint64_t(std::max(last.emitLimit(), 0)), reads_);
        if (c == needEnd || last.farestPos <= 0 || uint32_t(last.farestPos) <= c) {
            cleanTarget(last, reads_);
            emitUpTo(c, reads_);
        } else {
            // The target may still grow: its reads wait for a later window.
            pending.push_back(last);
            if (!last.cleanable()) emitUpTo(c, reads_);
        }
    }
    // The final window emits every remaining read and flushes the fixer.
    if (c == needEnd) {
        emitUpTo(UINT32_MAX, reads_);
        fixer->flush();
    }

    // needStart moves to the earliest position still needed: a held cleanable target's emit limit,
    // the last emitted read's position and the fixer's lastMateFixLoc. It never moves backwards.
    uint32_t n = c;
    if (!pending.empty()) {
        const TargetEvent& first = pending.front();
        const int32_t v = first.emitLimit();
        if (v > 0 && first.cleanable()) n = uint32_t(v);
    }
    const uint32_t old = needStart;
    if (lastEmitted) n = std::max(old, std::min(n, uint32_t(std::max(lastEmitted->pos, 0))));
    n = std::max(old, std::min(n, uint32_t(std::max(fixer->lastMateFixLoc(), 0))));
    needStart = n;

    if (debug_ & 0x80) {
        fprintf(debugOut,
                "after exec %d, last_output_readpos=%d, lastMateFixLoc=%d, newstart=%d "
                "read_cnt=%lu curr_mem=%d peak_mem=%d ",
                start, lastEmitted ? lastEmitted->pos : -1, fixer->lastMateFixLoc(), n,
                (unsigned long)reads_.size(), int(currentMemory() >> 20),
                int(peakMemory() >> 20));
        if (pending.empty())
            fputc('\n', debugOut);
        else
            fprintf(debugOut, "remaining ev : %d-%d\n", pending.back().eventStart + 1,
                    pending.back().farestPos + 1);
    }
    reads_.clear();
}

MateFixEntry* Realigner::Engine::entryFor(Read* read) {
    // The cache's record is the read's own unless a transform changed the read's fields.
    auto* own = dynamic_cast<BAMRead*>(read);
    // A borrowed entry (flag 0) points at the cache's record; otherwise the entry owns a converted
    // copy.
    if (own && own->bam.tid == read->tid && own->bam.mtid == read->mtid &&
        own->bam.flag == read->flag && own->bam.pos == read->pos &&
        own->bam.mapq == read->mapq)
        return new MateFixEntry(&own->bam, 0);
    BamRecord* copy = bam_alloc();
    if (!copy) throw RuntimeError("Realigner: out of memory copying a read record\n");
    read->toBam(copy);
    return new MateFixEntry(copy, kMateFixOwnsRecord);
}

// Emits reads in list order until one ends past limit, leaving that read and the rest in the list.
// The last emitted read stays at the front so the next call can find where emission stopped.
void Realigner::Engine::emitUpTo(uint64_t limit, std::vector<Read*>& reads) {
    FILE* debugOut = realignDebugStream();
    if (lastEmitted) {
        auto it = std::find(reads.begin(), reads.end(), lastEmitted);
        // Keep the last emitted read's node at the front; drop those before it, or the
        // whole list when it is gone.
        if (it == reads.end()) {
            reads.clear();
        } else {
            reads.erase(reads.begin(), it);
        }
    }
    size_t k = lastEmitted && !reads.empty() && reads.front() == lastEmitted ? 1 : 0;
    for (; k < reads.size(); ++k) {
        Read* read = reads[k];
        // Stops at the first read that ends past limit, even if later reads end earlier, so the
        // output order follows the list.
        if (uint64_t(alignmentEnd(read)) > limit) break;
        lastEmitted = read;
        MateFixEntry* entry = entryFor(read);
        if (debug_ & 0x1) {
            fputs("emit ", debugOut);
            printBamRecordLine(debugOut, entry->record, false);
            fputc('\n', debugOut);
        }
        fixer->addRead(entry, true);
    }
    // Erases every emitted read but the last, which keeps lastEmitted at the front of the list.
    if (k > 0) reads.erase(reads.begin(), reads.begin() + long(k - 1));
}
