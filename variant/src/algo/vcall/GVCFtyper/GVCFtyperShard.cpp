// The sharded engine: per window, which record of each input lies on every position, and
// which positions are genotyped.
#include <algorithm>
#include <cstring>

#include "algo/vcall/GVCFtyper/GVCFtyper.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

GVCFtyper::ShardEngine::ShardEngine(AlgoContext& walkerCtx, GVCFtyper& algo)
    : GVCFtyper::Engine(walkerCtx, algo) {
    clones_.reserve(algo.inputReaders.size());
    for (const std::unique_ptr<VCFCache>& reader : algo.inputReaders)
        clones_.push_back(reader->clone());
}

GVCFtyper::ShardEngine::~ShardEngine() = default;

void GVCFtyper::ShardEngine::begin() {
    GVCFtyper::Engine::begin();
    for (const std::unique_ptr<VCFCache>& clone : clones_) clone->setContig(ctx.shard.contig);
    calledDeletions.clear();
    if (partStart()) primeDeletions(ctx.shard.start);
}

// Partial (--shard) runs cannot tell their last shard from the others, and their outputs
// are joined without the shard results: there every shard primes itself instead.
bool GVCFtyper::ShardEngine::partStart() const {
    return ctx.mode == MODE_SHARDED && ctx.shard.start > 0;
}

bool GVCFtyper::ShardEngine::partEnd() const { return ctx.mode == MODE_SHARDED; }

void GVCFtyper::ShardEngine::primeDeletions(uint32_t start) {
    // The sites before the shard whose records reach into it are called again, without
    // output, for the deletions that decide whether "*" stays.
    std::vector<int32_t> sites;
    for (const std::unique_ptr<VCFCache>& clone : clones_) {
        clone->fetch(start, start + 1);
        events_.clear();
        clone->getEvents(start, start + 1, events_);
        for (const VCFEvent* e : events_)
            if (e->pos >= 0 && e->pos < int32_t(start) &&
                strcmp(e->column(VCFEvent::kAlt), "<NON_REF>") != 0)
                sites.push_back(e->pos);
    }
    std::sort(sites.begin(), sites.end());
    sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
    const size_t inputs = clones_.size();
    for (int32_t q : sites) {
        const uint32_t winStart = uint32_t(q);
        bases_.resize(1);
        if (ctx.reference->fetch(ctx.shard.contig, winStart, winStart + 1, &bases_[0]) != 1) continue;
        buildTable(uint32_t(q), uint32_t(q) + 1);
        if (slots_[0] < 0) continue;
        const VCFEvent* const* row = &table_[size_t(slots_[0]) * inputs];
        for (size_t i = 0; i < inputs; ++i) inputSites[i].load(nullptr);
        for (size_t i = 0; i < inputs; ++i) inputSites[i].load(row[i]);
        callOnly(q, winStart, bases_.data());
    }
    for (InputSite& site : inputSites) site.load(nullptr);
}

void GVCFtyper::ShardEngine::buildTable(uint32_t start, uint32_t end) {
    const size_t inputs = clones_.size();
    const size_t width = end - start;
    slots_.assign(width, -1);
    table_.clear();
    for (size_t i = 0; i < inputs; ++i) {
        clones_[i]->fetch(start, end);
        events_.clear();
        clones_[i]->getEvents(start, end, events_);
        size_t cursor = 0;
        for (uint32_t p = start; p < end && cursor < events_.size(); ++p) {
            const VCFEvent* chosen = nullptr;
            for (size_t k = cursor; k < events_.size(); ++k) {
                const VCFEvent* e = events_[k];
                if (!e) continue;
                if (e->end <= int32_t(p)) {
                    events_[k] = nullptr;
                    continue;
                }
                if (e->pos > int32_t(p)) break;
                if (e->pos == int32_t(p)) {
                    chosen = e;
                    break;
                }
                if (!chosen) chosen = e;
            }
            while (cursor < events_.size() && !events_[cursor]) ++cursor;
            if (!chosen) continue;
            int32_t& slot = slots_[p - start];
            if (slot < 0) {
                slot = int32_t(table_.size() / inputs);
                table_.resize(table_.size() + inputs, nullptr);
            }
            table_[size_t(slot) * inputs + i] = chosen;
        }
    }
}

void GVCFtyper::ShardEngine::exec(uint32_t start, uint32_t end) {
    needStart = end;
    // A margin on both sides for the sites' REF bases and the base after a record.
    const uint32_t winStart = start < 10 ? 0 : start - 10;
    bases_.resize(size_t(end + 110 - winStart));
    int32_t got = ctx.reference->fetch(ctx.shard.contig, winStart, end + 110, &bases_[0]);
    if (got <= 0) return;
    bases_.resize(size_t(got));
    const uint32_t winEnd = winStart + uint32_t(got);
    end = std::min(end, winEnd);
    if (end <= start) return;
    fetchKnownSites(start, end);

    buildTable(start, end);
    const size_t inputs = clones_.size();
    for (InputSite& site : inputSites) site.load(nullptr);
    for (uint32_t p = start; p < end; ++p) {
        const int32_t slot = slots_[p - start];
        if (slot < 0) continue;
        const VCFEvent* const* row = &table_[size_t(slot) * inputs];
        int starting = 0, covering = 0;
        for (size_t i = 0; i < inputs; ++i) {
            if (!row[i]) continue;
            ++covering;
            starting += row[i]->pos == int32_t(p);
        }
        if (covering == 0 || (starting == 0 && emitMode == VARIANT)) continue;
        for (size_t i = 0; i < inputs; ++i) inputSites[i].load(row[i]);
        genotypeSite(ctx.shard.contig, int32_t(p), winStart, winEnd, bases_.data(), knownSites);
    }
}

std::unique_ptr<Algo::Result> GVCFtyper::ShardEngine::end() {
    // Deletions called near the shard's end decide whether "*" stays past it: this shard
    // genotypes what they cover, and the merge drops the next shard's records there.
    int32_t passEnd = -1;
    for (uint32_t done = ctx.shard.end; !partEnd();) {
        int32_t e = int32_t(done);
        for (const CalledDeletion& d : calledDeletions) e = std::max(e, d.end);
        if (e <= int32_t(done)) break;
        exec(done, uint32_t(e));
        passEnd = e;
        done = uint32_t(e);
    }
    calledDeletions.clear();
    std::unique_ptr<Algo::Result> base = VariantCallAlgo::Engine::end();
    auto* shardFile = dynamic_cast<VariantCallAlgo::Result*>(base.get());
    if (!shardFile) return base;
    auto result = std::make_unique<ShardResult>();
    result->tempPath = shardFile->tempPath;
    // No reference blocks here: empty border blocks, so that the writer's block repair never
    // drops a record that lies inside a deletion called in the shard before.
    result->head.start = result->head.end = int32_t(ctx.shard.start);
    result->tail.start = result->tail.end = int32_t(ctx.shard.end);
    result->ci = std::move(shardFile->ci);
    result->passEnd = passEnd;
    return result;
}
