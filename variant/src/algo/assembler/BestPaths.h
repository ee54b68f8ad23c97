// The best paths of a sequence graph from the reference source to the reference sink, and the
// haplotypes they give: each path is scored by the log10 probability of taking its edges
// (edge weight over the total weight of its source's usable out-edges), aligned to the
// reference and kept when the alignment spans the whole reference window.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/assembler/PathHaplotype.h"
#include "algo/assembler/SeqStringGraphUtil.h"

class AssemblyResultSet;
class Haplotype;
class HCLocalAssembler;

namespace GRAPH {

// Replaces paths with the at most K best source-to-sink paths, best first. Scores that agree
// to 1e-8 tie; their order is that of a binary heap fed in out-edge order.
void bestPaths(SeqStringGraph& graph, int32_t K, std::vector<PathHaplotype>& paths);

// Adds the usable best paths of every graph, in list order, to result.
void findBestPaths(const HCLocalAssembler& assembler, const std::vector<SeqStringGraph*>& graphs,
                   const Haplotype& refHaplotype, AssemblyResultSet& result);

}  // namespace GRAPH
