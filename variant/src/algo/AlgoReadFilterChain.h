// An algo's own chain of read filters and transforms over the read cache. The algo builds
// the master chain in init; each engine fetches its reads through a clone, which remembers
// every read's outcome so that overlapping windows run each read through the chain once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "readdata/reads/ReadFilter.h"

struct AlgoContext;
class Read;

class AlgoReadFilterChain {
public:
    // An empty master chain. algoName must outlive the chain and its clones; reads with any
    // bit of flagMask in their flag word are never fetched.
    AlgoReadFilterChain(const std::string& algoName, AlgoContext* ctx, uint32_t flagMask);
    ~AlgoReadFilterChain();
    AlgoReadFilterChain(const AlgoReadFilterChain&) = delete;
    AlgoReadFilterChain& operator=(const AlgoReadFilterChain&) = delete;

    // Master chain only. Creates the filter named filterName (as "<algo>:<filterName>")
    // with params (null for none) and binds it to the context's header, reference and pool.
    // False, with the filter left out, when the name is unknown (printed), the parameters
    // are refused or init fails.
    bool add(const std::string& filterName, const char* params);
    // Master chain only. A chain for an engine: filter clones bound to the engine context's
    // reference, no outcomes.
    std::unique_ptr<AlgoReadFilterChain> clone(AlgoContext* engineCtx) const;

    // Clones only. Appends the read cache's reads overlapping [start, end) that pass the
    // mask and the chain (transformed reads in place of their originals); returns the
    // list's size. The handed-out reads live until the window or advance moves past them.
    size_t fetch(uint32_t start, uint32_t end, std::vector<Read*>& list);
    // Clones only. Forgets the outcomes of reads that end at or before position.
    void advance(uint32_t position);

    bool isClone() const { return isClone_; }
    uint32_t flagMask() const { return flagMask_; }
    size_t filterCount() const { return filters_.size(); }
    // Reads whose outcome is remembered.
    size_t outcomeCount() const { return outcomes_.size(); }

private:
    // {read start, read end, read identity}, compared in that order.
    using Key = std::tuple<uint32_t, uint32_t, const Read*>;

    // The fetched read run through every filter: itself, a copy made by a transform, or null.
    Read* run(Read* read);
    // Deletes an outcome that is a copy of key's read.
    static void release(const Key& key, Read* outcome);
    void forgetAll();

    const std::string& algoName_;
    AlgoContext* ctx_;
    uint32_t flagMask_;
    bool isClone_ = false;
    std::vector<std::unique_ptr<ReadFilter>> filters_;
    std::map<Key, Read*> outcomes_;
    // The read cache's window epoch when the outcomes were made: a new one means every read
    // they point at may have been freed.
    uint64_t epoch_ = 0;
};
