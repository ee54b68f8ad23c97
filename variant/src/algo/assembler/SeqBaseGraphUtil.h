// Chains of a k-mer graph (maximal runs of edges through vertices with one way in and one
// way out) and the decisions that prune weak ones: adaptive (a log-odds test of every chain
// end against the branch it leaves or joins) and by factor.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "algo/assembler/SeqBaseGraph.h"

namespace GRAPH {

struct Chain {
    std::vector<SeqKmerGraph::Edge*> edges;  // in path order, at least one
    int32_t weight = 0;                      // sum of the edges' multiplicities

    SeqKmerGraph::Vertex* first() const { return edges.front()->source; }
    SeqKmerGraph::Vertex* last() const { return edges.back()->target; }
    bool hasRefEdge() const;
};

// Chains from every vertex without in-edges, breadth first over chain ends.
std::vector<Chain> getChains(SeqKmerGraph& graph);

// psi(x) for x > 0.
double digamma(double x);

// log10 odds (left end, right end) that the chain is real rather than an error at rate x.
std::pair<double, double> chainLogOdds(const Chain& chain, double errorRate);

// The chain with the heaviest edge (ties: more edges, then the larger first k-mer); null for
// an empty list.
const Chain* maxWeightChain(const std::vector<Chain>& chains);

// Chains left out of the trusted subgraph grown from the heaviest chain.
std::vector<const Chain*> likelyErrorChains(SeqKmerGraph& graph, const std::vector<Chain>& chains,
                                            int32_t maxUnprunedVariants, double errorRate,
                                            double minLogOdds, double minSeedLogOdds);

// Error chains at the initial rate, then at the rate they imply; reference chains never.
std::vector<const Chain*> adaptiveChainsToPrune(SeqKmerGraph& graph, const std::vector<Chain>& chains,
                                                int32_t maxUnprunedVariants, double initialErrorRate,
                                                double minLogOdds, double minSeedLogOdds);

// Removes every edge of the chains; vertices stay.
void removeChainEdges(SeqKmerGraph& graph, const std::vector<const Chain*>& chains);

// Pruning by factor: removes the edges of every chain with no reference edge and no edge
// whose pruning multiplicity reaches pruneFactor, then every vertex left without edges except
// the reference source.
void pruneLowWeightChains(SeqKmerGraph& graph, int32_t pruneFactor);

// Colours black every edge of a chain holding an edge at or above pruneFactor or a
// reference edge; the caller whitens all edges first and removes the white ones after.
void markChainsToKeep(SeqKmerGraph& graph, int32_t pruneFactor);

}  // namespace GRAPH
