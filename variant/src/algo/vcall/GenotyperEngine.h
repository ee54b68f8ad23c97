// The per-walker half of the pileup genotyper: per window, the reference with a margin, the
// reads, a pileup of summed base-likelihood rows per sample and position with aligned-base and
// deletion counters, then SNP and indel sites in position order.
#pragma once

#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/vcall/Genotyper.h"
#include "algo/vcall/AlleleCount.h"
#include "readdata/reads/ReadClip.h"

class Read;

class Genotyper::Engine : public VariantCallAlgo::Engine {
public:
    // Discovered alleles start after their anchor base; given alleles include it.
    static constexpr int32_t kDiscovered = INT_MIN;
    static constexpr int32_t kGiven = 0;
    // Reference margin either side of a window when indels are called.
    static constexpr uint32_t kMargin = 200;

    struct IndelAllele {
        std::string deleted;   // REF bases of the event
        std::string inserted;  // ALT bases of the event
        int32_t marker = kDiscovered;
    };
    struct ReadRange {
        uint32_t start, end;
    };

    Engine(AlgoContext& walkerCtx, Genotyper& algo);
    ~Engine() override;

    void exec(uint32_t start, uint32_t end) override;

    // Room for length positions, zeroed accumulators and counters.
    void reserveLikelihoods(uint32_t length);
    void addReadBases(const std::vector<Read*>& reads, uint32_t start, uint32_t end);
    void addPairBases(const std::vector<Read*>& pairs, uint32_t start, uint32_t end);
    // The part of a read the window uses: its aligned span inside [start, end) less the
    // adaptor bases of a short fragment. An empty range when nothing is left.
    static ReadRange readRange(const Read& read, uint32_t start, uint32_t end);

    // Given-alleles mode: fills the site maps of [start, end) and narrows the window to them.
    bool loadGivenAlleles(uint32_t& start, uint32_t& end);
    void callSnp(uint32_t pos, uint32_t start);
    void findIndelCandidates(const std::vector<Read*>& reads, uint32_t start, uint32_t end);
    void callIndel(uint32_t anchor, uint32_t start);

    double* accumulator(int sample, uint32_t offset) {
        return likelihoods_ + (size_t(sample) * capacity_ + offset) * size_t(table_.stride);
    }
    int* alignedCount(uint32_t offset) { return counters_ + 2 * size_t(offset); }
    int* deletionCount(uint32_t offset) { return counters_ + 2 * size_t(offset) + 1; }
    char refBase(uint32_t pos) const { return refBases_[pos - refStart_]; }

    std::map<uint32_t, std::vector<IndelAllele>> indelSites;
    std::map<uint32_t, std::vector<AlleleSpan>> givenSnps;
    std::map<uint32_t, bool> referenceSites;

private:
    void addBase(int sample, uint32_t offset, const Read& read, int queryPos);
    void writeSiteWithoutData(uint32_t pos, const AlleleSpan& ref,
                              const std::vector<AlleleSpan>& alts);
    int outputColumn(const Read& read) const;

    Genotyper& genotyper_;
    const Genotyper::Settings& settings_;
    const BaseLikelihoodTable& table_;
    std::string refBases_;
    uint32_t refStart_ = 0, refEnd_ = 0;
    uint32_t windowStart_ = 0;
    uint32_t capacity_ = 0;
    double* likelihoods_ = nullptr;
    int* counters_ = nullptr;
    std::vector<Read*> reads_, singles_, pairs_;
    std::vector<AlleleSpan> alts_;
    std::vector<SampleLikelihoods> sampleData_;
    std::vector<std::string> givenText_;  // given allele bytes, kept for the window
    std::vector<const VCFEvent*> givenEvents_;
    // Indel discovery and scoring state.
    std::vector<int> coverage_, indelReads_;
    std::vector<int> insertionCount_, deletionCount_;
    std::string haplotypeText_;
    std::vector<ReadClip> clips_;
    std::vector<double> matrix_;
};
