// The per-contig parts of an ".idx" file: a linear index of fixed-width genomic bins, or an
// interval tree of runs of records, each with its byte range in the data file.
#pragma once

#include <boost/intrusive/avl_set.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/index/GenomeIndex.h"

class IOHandle;

class ChrIndex : public GenomeIndex::ContigIndex {
public:
    using ContigIndex::ContigIndex;

    void add(uint32_t beg, uint32_t end, int64_t offset) override;

    // Widens the bins of a linear index before saving; nothing for an interval tree.
    virtual void optimize(double threshold) {}
    // The contig's block of the file, its name included; false on a short transfer or a
    // malformed block.
    virtual bool read(IOHandle& in) = 0;
    virtual bool write(IOHandle& out) const = 0;

    // Start of the last record added.
    uint32_t pos = 0;
};

class LinearChrIndex : public ChrIndex {
public:
    LinearChrIndex(std::string name, int32_t binWidth)
        : ChrIndex(std::move(name)), binWidth(binWidth) {}

    bool query(uint32_t beg, uint32_t end, GenomeIndex::Chunks& chunks) override;
    void finish() override;
    void add(uint32_t beg, uint32_t end, int64_t offset) override;
    void merge(const ContigIndex& other, const GenomeIndex::OffsetMap& map) override;
    void trimFront(int32_t n, int64_t offset) override;
    void optimize(double threshold) override;
    bool read(IOHandle& in) override;
    bool write(IOHandle& out) const override;

    // Bases per bin.
    int32_t binWidth;
    // The absolute bin of bins[0].
    int32_t firstBin = 0;
    int32_t longestFeature = 0;
    // bins[k]: where the first record starting in absolute bin firstBin + k or later begins;
    // after finish one more entry, the contig's end.
    std::vector<int64_t> bins;
};

// A run of consecutive records of one contig with its byte range.
struct Interval : public boost::intrusive::avl_set_base_hook<> {
    uint32_t start = 0;
    // The largest end of the run's records.
    uint32_t end = 0;
    // Largest end in the subtree rooted here (kept for trees read from a file).
    uint32_t maxEnd = 0;
    int32_t count = 0;
    int64_t startOffset = 0;
    int64_t endOffset = 0;

    // By start, end, then the byte range; equal keys allowed.
    bool operator<(const Interval& o) const;
};

// Owns its intervals.
class IntervalTree {
public:
    using Set = boost::intrusive::avl_multiset<Interval>;

    IntervalTree() = default;
    virtual ~IntervalTree();
    IntervalTree(const IntervalTree&) = delete;
    IntervalTree& operator=(const IntervalTree&) = delete;

    void insert(const Interval& interval);
    // Removes and deletes the interval at it; the next one.
    Set::iterator erase(Set::iterator it);
    // Sets every node's maxEnd from its subtree.
    void computeMaxEnds();
    // Appends (startOffset, endOffset) of every interval overlapping [beg, end), in order.
    void collect(uint32_t beg, uint32_t end, GenomeIndex::Chunks& chunks) const;

    Set& intervals() { return set_; }
    const Set& intervals() const { return set_; }

private:
    Set set_;
};

class IntervalTreeChrIndex : public ChrIndex {
public:
    // Records per interval.
    static constexpr int32_t kRunLength = 600;

    explicit IntervalTreeChrIndex(std::string name) : ChrIndex(std::move(name)) {}

    bool query(uint32_t beg, uint32_t end, GenomeIndex::Chunks& chunks) override;
    void start(int64_t offset) override;
    void finish() override;
    void add(uint32_t beg, uint32_t end, int64_t offset) override;
    void merge(const ContigIndex& other, const GenomeIndex::OffsetMap& map) override;
    void trimFront(int32_t n, int64_t offset) override;
    bool read(IOHandle& in) override;
    bool write(IOHandle& out) const override;

    IntervalTree tree;
    // Collects the records being added.
    Interval pending;
};
