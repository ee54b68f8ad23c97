/*
 * Builds an algo's filter chain from the filter registry and clones it per engine. On a clone,
 * fetch drops every remembered outcome when the cache's window epoch changes, lets advance drop
 * those of reads ending before the window, then computes or reuses each read's outcome keyed by
 * start, end and address. Transform copies are owned by the clone and deleted when forgotten or at
 * destruction.
 */
#include "algo/AlgoReadFilterChain.h"

#include <cassert>

#include "algo/AlgoContext.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/filter/ReadFilterLog.h"
#include "readdata/filter/ReadFilterRegistry.h"

AlgoReadFilterChain::AlgoReadFilterChain(const std::string& algoName, AlgoContext* ctx,
                                         uint32_t flagMask)
    : algoName_(algoName), ctx_(ctx), flagMask_(flagMask) {}

AlgoReadFilterChain::~AlgoReadFilterChain() { forgetAll(); }

bool AlgoReadFilterChain::add(const std::string& filterName, const char* params) {
    assert(!isClone_);
    ReadFilterBuilder* builder = findReadFilterBuilder(filterName);
    if (!builder) {
        readFilterLog().log(Logger::kError, "Unknown ReadFilter %s", filterName.c_str());
        return false;
    }
    std::unique_ptr<ReadFilter> filter = builder->create(algoName_ + ":" + filterName, params);
    if (!filter) return false;
    // Without inputs the filter is initialised with a null header.
    const ReadHeader* header = ctx_->readCache ? &ctx_->readCache->header() : nullptr;
    if (!filter->init(header, ctx_->reference, ctx_->pool)) return false;
    filters_.push_back(std::move(filter));
    return true;
}

std::unique_ptr<AlgoReadFilterChain> AlgoReadFilterChain::clone(AlgoContext* engineCtx) const {
    assert(!isClone_);
    auto chain = std::make_unique<AlgoReadFilterChain>(algoName_, engineCtx, flagMask_);
    chain->isClone_ = true;
    for (const auto& f : filters_) chain->filters_.push_back(f->clone(engineCtx->reference));
    return chain;
}

Read* AlgoReadFilterChain::run(Read* read) {
    Read* current = read;
    for (const auto& f : filters_) {
        Read* out = f->apply(current);
        if (out != current) {
            // A transform's copy inherits the input index. An intermediate copy from an earlier
            // filter is deleted, but never the cache's own read. E.g. A copies to c1 and B to c2:
            // c1 is deleted and c2 is returned.
            if (out) out->inputIndex = current->inputIndex;
            if (current != read) delete current;
        }
        current = out;
        if (!current) break;
    }
    return current;
}

size_t AlgoReadFilterChain::fetch(uint32_t start, uint32_t end, std::vector<Read*>& list) {
    assert(isClone_);
    ReadCache* cache = ctx_->readCache;
    if (!cache) return list.size();
    const size_t first = list.size();
    cache->fetch(start, end, flagMask_, list);
    // With no filters the cache's reads are handed out unchanged and nothing is remembered.
    if (filters_.empty() || list.size() == first) return list.size();

    // Outcomes of reads the cache may have freed must never be matched by a new read that
    // took the freed one's address.
    if (cache->windowEpoch() != epoch_) {
        forgetAll();
        epoch_ = cache->windowEpoch();
    }
    advance(cache->windowStart());

    size_t kept = first;
    for (size_t i = first; i < list.size(); ++i) {
        Read* read = list[i];
        const Key key{uint32_t(read->pos), uint32_t(read->end), read};
        auto it = outcomes_.find(key);
        if (it == outcomes_.end()) it = outcomes_.emplace(key, run(read)).first;
        // Dropped reads are squeezed out in place; kept starts at first, so entries already in the
        // list are untouched.
        if (it->second) list[kept++] = it->second;
    }
    list.resize(kept);
    return list.size();
}

void AlgoReadFilterChain::advance(uint32_t position) {
    assert(isClone_);
    // The map is ordered by read start, so the scan stops at the first read starting at or after
    // position; reads starting before it but reaching past it keep their outcomes.
    for (auto it = outcomes_.begin(); it != outcomes_.end() && std::get<0>(it->first) < position;) {
        if (std::get<1>(it->first) <= position) {
            release(it->first, it->second);
            it = outcomes_.erase(it);
        } else {
            ++it;
        }
    }
}

void AlgoReadFilterChain::release(const Key& key, Read* outcome) {
    // Only copies are owned here; the original read belongs to the cache.
    if (outcome && outcome != std::get<2>(key)) delete outcome;
}

void AlgoReadFilterChain::forgetAll() {
    for (const auto& [key, outcome] : outcomes_) release(key, outcome);
    outcomes_.clear();
}
