// Builds the bins, chunks, linear index and counts of a BAI index from records given one at
// a time with their start offsets, checking that they are sorted by coordinate. A builder
// over a whole index serves the index scan and the writers' final file; a part builder
// holds one contig's share of a part file and is merged into the final builder with its
// offsets shifted by the bytes written before the part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/bam/BamIndex.h"

// Throws RuntimeError "Read <name> is not sorted: ..." for a read at (tid, pos) after one at
// (lastTid, lastPos): the refIDs when the contigs differ, else the positions; the file is
// named after it when given.
[[noreturn]] void throwUnsortedRead(const char* name, int lastTid, int32_t lastPos, int tid,
                                    int32_t pos, const std::string& file);

class BamIndexBaseHelper {
public:
    virtual ~BamIndexBaseHelper() = default;
    // Adds another builder's data for contig tid (tid < 0: its reads without coordinates),
    // every offset moved by shift; partMark says the other was ended as a part. Returns the
    // merged last position.
    virtual int merge(BamIndexBaseHelper& other, int tid, int64_t shift, bool partMark) = 0;
    // Merges every contig of a finished builder, then its reads without coordinates.
    virtual void mergeAll(BamIndexBaseHelper& other, int64_t shift) = 0;
    virtual void finishData() = 0;
    // Closes the open chunk and the contig's metadata at offset; without the part mark also
    // finishes the index (chunks joined, linear entries filled). Offset -1 without the part
    // mark only finishes.
    virtual void endData(int64_t offset, bool partMark) = 0;
    // Adds one record: 0; -1 for the first record without coordinates; -2 when the record
    // lies outside the BAI range (nothing added). end is exclusive. Throws RuntimeError on
    // unsorted input.
    virtual int bi_add(int tid, int32_t pos, int64_t end, uint32_t flag, int64_t offset,
                       const char* name) = 0;
};

class BamIndexHelper : public BamIndexBaseHelper {
public:
    // Over a whole index, starting at startOffset (just after the header). With takeCount the
    // builder starts from the index's count of reads without coordinates; either way the
    // count is stored back into the index when the data is finished.
    BamIndexHelper(BamIndex& index, int64_t startOffset, bool takeCount);
    // A part builder for reads starting on contig tid at pos (rounded down to a window).
    BamIndexHelper(int tid, int32_t pos);
    ~BamIndexHelper() override;

    int merge(BamIndexBaseHelper& other, int tid, int64_t shift, bool partMark) override;
    void mergeAll(BamIndexBaseHelper& other, int64_t shift) override;
    void finishData() override {}
    void endData(int64_t offset, bool partMark) override;
    int bi_add(int tid, int32_t pos, int64_t end, uint32_t flag, int64_t offset,
               const char* name) override;

    // The contig of a part builder.
    int baseContig() const { return baseContig_; }
    // The file the records come from, named in the order errors.
    void setSource(const std::string& file) { source_ = file; }
    uint64_t noCoorCount() const { return noCoor_; }

private:
    BamBinMap& map(int tid) { return bins_[tid - baseContig_]; }
    BamLinearIndex& list(int tid) { return linear_[tid - baseContig_]; }
    void checkContig(int tid, const char* name) const;
    void appendMeta(int tid, uint64_t end);
    void finish();

    int baseContig_ = 0;
    int nContigs_ = 0;
    int lastBin_ = -1;
    int savedBin_ = -1;
    int firstBin_ = -1;
    int32_t lastPos_ = -1;
    // Position of the first record with coordinates; -1 when not known.
    int32_t firstPos_ = -1;
    int lastContig_ = -1;
    int savedContig_ = -1;
    uint64_t savedOffset_ = 0;
    uint64_t lastOffset_ = 0;
    uint64_t mapped_ = 0;
    uint64_t unmapped_ = 0;
    uint64_t contigBeg_ = 0;
    uint64_t contigEnd_ = 0;
    uint64_t noCoor_ = 0;
    int64_t firstNoCoor_ = -1;
    // Set once a record without coordinates was added: every later record must lack them.
    bool inNoCoor_ = false;
    int32_t basePos_ = 0;
    BamIndex* countTarget_ = nullptr;
    BamBinMap* bins_ = nullptr;
    BamLinearIndex* linear_ = nullptr;
    std::vector<BamBinMap> ownBins_;
    std::vector<BamLinearIndex> ownLinear_;
    std::string source_;
};
