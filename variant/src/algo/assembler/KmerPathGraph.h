// The compact graph the multi-k-mer assembler grows: vertices are only the branching k-mers
// (and the reference source and sink), edges are whole unbranched stretches of sequence. Every
// vertex keeps where its k-mer occurs in the reference and in the other input sequences, so
// the graph for k + 1 can be rebuilt without threading the reads again. Nothing is erased
// while a graph is in use: removed vertices and edges are flagged notValid, and the deques
// keep every element (and pointers into edge bases) in place until clear.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "algo/assembler/PathHaplotype.h"
#include "algo/assembler/ReadSequenceKmerGraphBuilder.h"

namespace GRAPH {

struct OccurrenceList {
    int32_t k = 0;
    std::vector<KmerOccurrence> items;
};

struct PathKmer {
    std::vector<int32_t> inEdges;
    std::vector<int32_t> outEdges;
    int32_t refOccList = -1;
    int32_t allOccList = -1;
    bool isRef = false;
    bool notValid = false;
    // The reference source (sink) whose k-mer occurs once in the reference, and the vertices
    // that inherit the mark as k grows.
    bool uniqueRefStart = false;
    bool uniqueRefEnd = false;
    uint8_t visitState = 0;  // 0 unvisited, 1 on the current path, 2 finished
    // Reference position: the first reference occurrence, or derived while looking for long
    // indels. 16 bits: windows of 32768 bases or more are refused by the assembler.
    int16_t refidx = -1;
};

struct PathEdge {
    std::string seq;  // first base of the start k-mer to the last base of the end k-mer
    int32_t from = -1;
    int32_t to = -1;
    bool isRef = false;
    bool notValid = false;
    bool isLoop = false;
};

class KmerPathGraph {
public:
    // Reference windows from this length on overflow the 16-bit reference positions.
    static constexpr int32_t kMaxReferenceLength = 32767;

    KmerPathGraph() = default;
    virtual ~KmerPathGraph() = default;
    KmerPathGraph(const KmerPathGraph&) = delete;
    KmerPathGraph& operator=(const KmerPathGraph&) = delete;

    int32_t k = 0;
    int32_t ref_source = -1;
    int32_t ref_sink = -1;
    std::deque<PathKmer> kmers;
    std::deque<PathEdge> edges;
    std::deque<OccurrenceList> occurrencePool;
    int32_t nextFreeOccurrenceList = -1;

    // Empties vertices and edges; the occurrence pool stays for reuse.
    void clear();
    // Appends an edge start -> end over bases (moved in); only the low bit of flags (isRef)
    // is kept. Throws RuntimeError when the bases are not longer than k or an end is no vertex.
    void addPath(int32_t startKmer, int32_t endKmer, std::string bases, int flags);
    int32_t takeOccurrenceList(int32_t length);
    // Reference positions and unique-end marks; false when the reference source or sink is
    // missing or removed.
    bool set_refidx_start_end();
    // True when the valid part has a cycle; cycle-closing edges get isLoop.
    bool markLoops();
    // True when a non-reference branch spans a length that differs from the reference
    // distance between its ends by more than tolerance.
    bool detectLongIndel(int32_t tolerance);
    void mergeUnbranchedKmers();
    int32_t countValidKmers() const;
    int32_t countValidEdges() const;
    // Text form, then a check of the edge lists reported on standard error.
    void print(FILE* out) const;
    std::string printToString() const;
    // Source-to-sink paths from every vertex without in-edges. False (and nothing in paths)
    // when there would be more than maxPaths of them.
    bool enumeratePaths(bool verbose, int64_t maxPaths, std::vector<PathHaplotype>& paths) const;
    // Number of source-to-sink paths, saturating at limit + 1.
    int64_t countPaths(int64_t limit) const;

};

}  // namespace GRAPH
