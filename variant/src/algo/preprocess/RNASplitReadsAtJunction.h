// The RNA read splitter: writes every spliced read as one record per stretch of its CIGAR
// between N operations, clips segment ends that overhang a few bases into a junction gap
// seen nearby when they disagree with the reference, and can remap an aligner's own
// MAPQ value. Each window writes the pieces that start in its write range, which trails the
// walker's window by the read-ahead distance.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/ReadWriterAlgo.h"
#include "algo/preprocess/JunctionSplit.h"

class Read;

// Windows counted by a number (pieces or junctions per window).
using RnaHistogram = std::map<int32_t, int32_t>;

// Writes "start sum" lines of buckets whose width is (largest key + 10) / 20 rounded to a
// leading 1, 2, 5 or 10 (at least 1); nothing for an empty histogram.
void writeRnaHistogram(const RnaHistogram& histogram, FILE* out);
// The bucket width for the largest key.
int64_t rnaHistogramWidth(int32_t largestKey);

class RNASplitReadsAtJunction : public ReadWriterAlgo {
public:
    class Engine;
    class Result;

    RNASplitReadsAtJunction(AlgoContext& ctx, int argc, char** argv);
    ~RNASplitReadsAtJunction() override;

    void finish() override;
    void accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    Algo::Engine* newEngine(AlgoContext& walkerCtx) override;

    int32_t readBehind() const { return readBehind_; }
    int32_t readAhead() const { return readAhead_; }
    bool ignoreOverhang() const { return ignoreOverhang_; }
    int32_t overhangMaxBases() const { return overhangMaxBases_; }
    int32_t overhangMaxMismatches() const { return overhangMaxMismatches_; }
    int32_t mapqFrom() const { return mapqFrom_; }
    int32_t mapqTo() const { return mapqTo_; }
    const RnaHistogram& readsPerStep() const { return readsPerStep_; }
    const RnaHistogram& splicesPerStep() const { return splicesPerStep_; }

private:
    void parseOptions(int argc, char** argv);
    void writeHistogram(const std::string& path, const RnaHistogram& histogram) const;

    int32_t readBehind_ = 600;
    int32_t readAhead_ = 300;
    bool ignoreOverhang_ = false;
    int32_t overhangMaxBases_ = 40;
    int32_t overhangMaxMismatches_ = 1;
    int32_t mapqFrom_ = -1;
    int32_t mapqTo_ = -1;
    std::string readsHistPath_;
    std::string splicesHistPath_;
    RnaHistogram readsPerStep_;
    RnaHistogram splicesPerStep_;
};

class RNASplitReadsAtJunction::Result : public ReadWriterAlgo::Result {
public:
    using ReadWriterAlgo::Result::Result;
    RnaHistogram readsPerStep;
    RnaHistogram splicesPerStep;
};

class RNASplitReadsAtJunction::Engine : public ReadWriterAlgo::Engine {
public:
    Engine(AlgoContext& walkerCtx, RNASplitReadsAtJunction& algo);
    ~Engine() override;

    void begin() override;
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> end() override;

    // Writes the pieces of the reads whose start lies in [ws, we).
    void writeWindow(uint32_t ws, uint32_t we, const std::vector<Read*>& reads);
    // The window's pieces overlapping [ws, we), sorted.
    void splitWindow(uint32_t ws, uint32_t we, const std::vector<Read*>& reads,
                     std::vector<ReadPiece>& out);

private:
    const BamRecord* recordOf(Read* read);

    RNASplitReadsAtJunction& split_;
    std::vector<char> refBases_;
    int64_t refStart_ = 0;
    int64_t refLength_ = 0;
    SplitState state_;
    RnaHistogram readsPerStep_;
    RnaHistogram splicesPerStep_;
    std::vector<Read*> reads_;
    // Records of reads whose fields a transform changed, for this window.
    std::vector<BamRecordPtr> copies_;
    BamRecord scratch_{};
};
