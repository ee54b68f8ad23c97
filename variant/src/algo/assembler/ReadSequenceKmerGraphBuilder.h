// Threads the sequences of one assembly (reference first, then given alleles and read runs)
// into a k-mer graph of one k-mer size. Sequences merge on k-mers that no sequence repeats;
// edge counts are flushed once per sample so pruning can look at the best single sample.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "algo/assembler/AssemblyInput.h"
#include "algo/assembler/KmerTable.h"
#include "algo/assembler/SeqBaseGraph.h"

// Occurrences (sequence, window position) of selected k-mers, one list per selected k-mer.
struct KmerOccurrence {
    const AssemblySequence* sequence = nullptr;
    int32_t position = 0;
};
using KmerOccurrenceLists = std::vector<std::vector<KmerOccurrence>>;

class ReadSequenceKmerGraphBuilder {
public:
    using Vertex = GRAPH::SeqKmerGraph::Vertex;

    ReadSequenceKmerGraphBuilder(KmerTable& table, const AssemblyInput& input, int32_t kmerSize,
                                 bool startAtKnownVertex, int32_t singleSampleCapacity,
                                 bool allowRepeatedRefKmers);

    // A new graph, or null when the reference repeats a k-mer and that is not allowed.
    std::unique_ptr<GRAPH::SeqKmerGraph> buildGraph(int32_t* vertexIdCounter, int32_t debugFlags);
    // Every k-mer counts as unique and every step merges on it; never null.
    std::unique_ptr<GRAPH::SeqKmerGraph> buildGraphAllUnique(int32_t* vertexIdCounter,
                                                             int32_t debugFlags);

    // For every window whose k-mer has kmerToIndex c >= 0: (sequence, position) goes to list c
    // for the reference and to list offset + c for any other sequence.
    void collectKmerOccurrences(const std::vector<int32_t>& kmerToIndex, KmerOccurrenceLists& lists,
                                int32_t offset) const;

    // Read after a build.
    const std::vector<int32_t>& kmerRepeatCount() const { return kmerRepeatCount_; }
    const std::vector<Vertex*>& uniqueVertexOfKmer() const { return uniqueVertexOfKmer_; }
    bool graphBuilt() const { return graphBuilt_; }

private:
    struct Entry {
        const AssemblySequence* sequence;
        std::vector<int32_t> ids;
    };
    struct SampleGroup {
        const char* sample;
        std::vector<Entry> entries;
    };

    std::unique_ptr<GRAPH::SeqKmerGraph> build(int32_t* vertexIdCounter, int32_t debugFlags,
                                               bool allUnique);
    // True when the first entry (the reference) repeats a k-mer.
    bool countRepeatedKmers();
    void handleReadSequence(GRAPH::SeqKmerGraph& graph, const Entry& entry);
    Vertex* traceNextKmerNotFound(GRAPH::SeqKmerGraph& graph, Vertex* v, const AssemblySequence& s,
                                  int32_t kmerId);
    void countPrefixBackwardsFrom(Vertex* v, const char* startKmer, int32_t pos, int32_t count);

    KmerTable& table_;
    int32_t kmerSize_;
    int32_t singleSampleCapacity_;
    bool startAtKnownVertex_;
    bool allowRepeatedRefKmers_;
    bool countPrefixBackwards_ = true;
    bool mergeEveryKmer_ = false;
    int32_t refSourceIdx_ = -1;
    bool graphBuilt_ = false;
    int32_t dumpCounter_ = 0;
    std::vector<SampleGroup> sampleGroups_;
    std::vector<int32_t> kmerRepeatCount_;
    std::vector<Vertex*> uniqueVertexOfKmer_;
    std::vector<int32_t> scratch_;
};
