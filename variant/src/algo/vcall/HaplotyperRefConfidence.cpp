// Reference confidence of gvcf mode: per position, genotype likelihoods of the reference
// against any other allele, handed to the caller base as reference blocks. Stretches between
// tasks are cut on a fixed grid of max_region_size in contig coordinates and each piece's
// evidence comes from its whole grid cell widened by region_extension, so a position's block
// values do not depend on where shards or windows fall.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <mutex>

#include "algo/vcall/HaplotyperDebug.h"
#include "algo/vcall/HaplotyperEngine.h"
#include "base/TextUtil.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"

uint32_t Haplotyper::Engine::contigLength() const {
    return ctx.contig ? ctx.contig->end : UINT32_MAX;
}

void Haplotyper::Engine::gvcfBeginShard() {
    gvcfTask_ = nullptr;
    gvcfGenotypingClips_ = nullptr;
    gvcfEvidence_ = false;
    gvcfDroppedEnd_ = ctx.shard.start;
    if (emitMode != VariantCallAlgo::GVCF || refConf_) return;
    RefConfidenceModel::Filter filter;
    filter.minMapQual = min_map_qual;
    filter.flagMask = genotype_flag_mask;
    filter.outputIndex = &haplotyper_.outputIndex;
    refConf_ = std::make_unique<RefConfidenceModel>(table_, sampleGL_.size(), filter);
}

void Haplotyper::Engine::gvcfPieceDropped(uint32_t ps, uint32_t pe) {
    // The previous shard took it; its blocks end where the piece ends.
    if (handStart_ && ps < startHandover_.position()) gvcfDroppedEnd_ = std::max(gvcfDroppedEnd_, pe);
}

uint32_t Haplotyper::Engine::gvcfCoverStart() const {
    return handStart_ ? std::max(ctx.shard.start, gvcfDroppedEnd_) : ctx.shard.start;
}

void Haplotyper::Engine::gvcfEndShard() {
    // The next shard of the region starts its blocks at this shard's end or after the last
    // piece this shard took, whichever is later.
    if (refConf_) gvcfCoverStretch(lastTaskEnd_, ctx.shard.end);
}

void Haplotyper::Engine::gvcfCoverGap(const Task& task) {
    if (!refConf_ || task.gvcfGap.empty()) return;
    gvcfCoverStretch(uint32_t(task.gvcfGap.start), uint32_t(task.gvcfGap.end));
}

void Haplotyper::Engine::gvcfCoverStretch(uint32_t from, uint32_t to) {
    from = std::max(from, gvcfCoverStart());
    to = std::min(to, contigLength());
    if (to <= from) return;
    const uint32_t cell = uint32_t(max_region_size);
    auto cover = [&](uint32_t a, uint32_t b) {
        while (a < b) {
            const uint64_t cellEnd = (uint64_t(a) / cell + 1) * cell;
            const uint32_t e = uint32_t(std::min<uint64_t>(b, cellEnd));
            gapReferenceBlocks(a, e);
            a = e;
        }
    };
    const GenomeRegion* current = ctx.shard.region;
    if (!current) {
        cover(from, to);
        return;
    }
    // The work-list intervals of this shard's contig that the stretch reaches.
    const GenomeRegion* r = current;
    for (int back = 0; back < ctx.shard.group; ++back) {
        const GenomeRegion* earlier = r - 1;
        if (std::strcmp(earlier->contig, current->contig) != 0 || from >= earlier->end) break;
        r = earlier;
    }
    for (; r <= current; ++r) {
        const uint32_t a = std::max(from, r->start), b = std::min(to, r->end);
        if (a < b) cover(a, b);
    }
}

uint32_t Haplotyper::Engine::gvcfLoadWindow(uint32_t origin, uint32_t end) {
    end = std::min(end, contigLength());
    gvcfRef_.assign(end > origin ? end - origin : 0, 'N');
    gvcfRefEnd_ = origin;
    if (end <= origin) return origin;
    const int32_t got = fetchReference(origin, end, &gvcfRef_[0]);
    const uint32_t n = uint32_t(std::max(got, 0));
    for (uint32_t i = 0; i < n; ++i) {
        const char u = char(std::toupper((unsigned char)gvcfRef_[i]));
        gvcfRef_[i] = u == 'A' || u == 'C' || u == 'G' || u == 'T' ? u : 'N';
    }
    gvcfRefEnd_ = origin + n;
    return gvcfRefEnd_;
}

void Haplotyper::Engine::gvcfRebuildClips(const std::vector<Read*>& reads, uint32_t a,
                                          uint32_t b) {
    gvcfClips_.clear();
    if (a < b) clipReadsTrimmed(a, b, min_base_qual, reads, gvcfClips_, clip_flags);
    pairOverlappingClips(gvcfClips_, 20, 0, 255);
}

void Haplotyper::Engine::gvcfHandOver(uint32_t from, uint32_t to) {
    const RefConfidenceModel& model = *refConf_;
    from = std::max(from, model.origin());
    to = std::min(to, gvcfRefEnd_);
    if (to <= from) return;
    addReferenceConfidence(from, to, gvcfRef_.data() + (from - model.origin()), model.depth(from),
                           model.likelihoods(0, from), model.ploidy());
}

void Haplotyper::Engine::gapReferenceBlocks(uint32_t a, uint32_t b) {
    // The evidence window is the piece's grid cell widened as a task's region would be.
    const uint32_t cell = uint32_t(max_region_size);
    const uint32_t L = contigLength();
    const int64_t cs = int64_t(a / cell) * cell;
    const int64_t ce = std::min<int64_t>(cs + cell, L);
    const int64_t ext = region_extension;
    int64_t ws, we;
    if (ext >= 0) {
        ws = std::max<int64_t>(cs - ext, 0);
        we = std::min<int64_t>(ce + ext, L);
    } else {
        ws = std::min<int64_t>(cs - ext, L);
        we = ce < -ext ? 0 : ce + ext;
    }
    const uint32_t windowEnd = uint32_t(std::max<int64_t>(we, 0));
    const uint32_t loaded = gvcfLoadWindow(a, std::max(b, windowEnd));
    if (loaded <= a) return;

    gvcfReads_.clear();
    gvcfClips_.clear();
    if (ws < we) {
        ctx.readCache->fetch(uint32_t(ws), uint32_t(we), read_flag_mask, gvcfReads_);
        // Whether the cache still holds a read that ends long before the piece, or already
        // holds one that starts long after it, depends on how far the walk has got; such
        // reads only reach the piece through soft clips, so they are left out every time.
        const int64_t reach = std::max(ext, int64_t(0));
        const int64_t endsAfter = int64_t(a) - reach, startsBefore = int64_t(b) + reach;
        gvcfReads_.erase(std::remove_if(gvcfReads_.begin(), gvcfReads_.end(),
                                        [&](Read* read) {
                                            const int64_t end = std::max(read->end, read->pos + 1);
                                            return outputColumn(*read) < 0 ||
                                                   read->mapq < min_map_qual ||
                                                   end <= endsAfter || read->pos >= startsBefore;
                                        }),
                         gvcfReads_.end());
        gvcfRebuildClips(gvcfReads_, uint32_t(ws), uint32_t(we));
    }

    const GenomeLoc window(ctx.shard.contig, int(ws), int(we));
    const int level = haplotyper_.module.debug.levelFor(window);
    if (level > 0) {
        std::lock_guard<std::mutex> lock(haplotyper_.module.debugMutex);
        const std::string header = printfString("@%s:%u-%u %s:%u-%u\n", ctx.shard.contig, a + 1,
                                                b, ctx.shard.contig, uint32_t(ws + 1),
                                                uint32_t(we));
        std::cerr.write(header.data(), std::streamsize(header.size()));
        if (level & DebugLocations::kReadClips) printReadClips(std::cerr, gvcfClips_);
    }

    RefConfidenceModel& model = *refConf_;
    model.reset(a, b - a);
    model.pileup(a, b, gvcfRef_.data(), windowEnd, gvcfClips_);
    model.finish(a, b);
    gvcfHandOver(a, b);
}

void Haplotyper::Engine::gvcfTaskEvidence(const Task& task, uint32_t windowEnd) {
    const uint32_t rs = uint32_t(task.region.start), re = uint32_t(task.region.end);
    gvcfLoadWindow(rs, std::max(re, windowEnd));
    RefConfidenceModel& model = *refConf_;
    model.reset(rs, re - rs);
    model.pileup(rs, re, gvcfRef_.data(), windowEnd, task.clips);
    model.finish(rs, re);
    gvcfEvidence_ = true;
}

void Haplotyper::Engine::gvcfUngenotypedRegion(const Task& task, uint32_t windowEnd) {
    if (!refConf_ || task.region.empty()) return;
    gvcfTaskEvidence(task, windowEnd);
    gvcfHandOver(uint32_t(task.region.start), uint32_t(task.region.end));
}

uint32_t Haplotyper::Engine::gvcfFlankEnd(const Task& task) const {
    return uint32_t(std::min<uint64_t>(contigLength(), uint64_t(task.region.end) +
                                                           std::max(region_extension, 0)));
}

void Haplotyper::Engine::gvcfRegionOpen(const Task& task,
                                        const std::vector<ReadClip>* genotypingClips) {
    gvcfTask_ = refConf_ ? &task : nullptr;
    gvcfGenotypingClips_ = genotypingClips;
    gvcfCursor_ = uint32_t(task.region.start);
    gvcfEvidence_ = false;
}

void Haplotyper::Engine::gvcfRegionEvidence() {
    // Evidence of the whole region in three parts: the trimmed stretch with the clips that
    // were genotyped, the flanks with clips rebuilt around them.
    const Task& task = *gvcfTask_;
    const uint32_t L = contigLength();
    const int64_t ext = std::max(region_extension, 0);
    const uint32_t rs = uint32_t(task.region.start), re = uint32_t(task.region.end);
    const uint32_t ts = std::clamp(uint32_t(task.trimmedRegion.start), rs, re);
    const uint32_t te = std::clamp(uint32_t(task.trimmedRegion.end), ts, re);
    auto bound = [&](int64_t x) { return uint32_t(std::clamp<int64_t>(x, 0, L)); };
    const uint32_t leftEnd = bound(int64_t(ts) + ext);
    const uint32_t midEnd = std::max(te, std::min(uint32_t(task.trimmedExtRegion.end), L));
    const uint32_t rightEnd = bound(int64_t(re) + ext);
    gvcfLoadWindow(rs, std::max({re, leftEnd, midEnd, rightEnd}));

    RefConfidenceModel& model = *refConf_;
    model.reset(rs, re - rs);
    if (rs < ts) {
        gvcfRebuildClips(task.reads, bound(int64_t(rs) - ext), leftEnd);
        model.pileup(rs, ts, gvcfRef_.data(), leftEnd, gvcfClips_);
    }
    if (ts < te) model.pileup(ts, te, gvcfRef_.data(), midEnd, *gvcfGenotypingClips_);
    if (te < re) {
        gvcfRebuildClips(task.reads, bound(int64_t(te) - ext), rightEnd);
        model.pileup(te, re, gvcfRef_.data(), rightEnd, gvcfClips_);
    }
    model.finish(rs, re);
    gvcfEvidence_ = true;
}

void Haplotyper::Engine::gvcfBeforeSite(uint32_t p) {
    if (!gvcfTask_) return;
    if (!gvcfEvidence_) {
        if (gvcfGenotypingClips_)
            gvcfRegionEvidence();
        else
            gvcfTaskEvidence(*gvcfTask_, gvcfFlankEnd(*gvcfTask_));
    }
    if (gvcfCursor_ < p) gvcfHandOver(gvcfCursor_, p);
    gvcfCursor_ = std::max(gvcfCursor_, p);
}

void Haplotyper::Engine::gvcfAfterSite(uint32_t siteEnd) {
    if (gvcfTask_) gvcfCursor_ = std::max(gvcfCursor_, siteEnd);
}

void Haplotyper::Engine::gvcfRegionClose() {
    if (!gvcfTask_) return;
    const Task& task = *gvcfTask_;
    // Nothing was emitted: the whole region from the task's own clips.
    if (!gvcfEvidence_) gvcfTaskEvidence(task, gvcfFlankEnd(task));
    if (gvcfCursor_ < uint32_t(task.region.end)) gvcfHandOver(gvcfCursor_, uint32_t(task.region.end));
    gvcfTask_ = nullptr;
    gvcfGenotypingClips_ = nullptr;
    gvcfEvidence_ = false;
}
