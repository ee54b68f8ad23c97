// From a repaired k-mer graph to a cleaned sequence graph: conversion (one vertex per k-mer,
// holding only the base it adds), removal of what cannot lie on a reference source-to-sink
// path, and the cleanup that decides whether the k-mer size gave variation at all.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "algo/assembler/SeqBaseGraph.h"

class AssemblerBase;

namespace GRAPH {

using SeqVertex = SeqStringGraph::Vertex;
using SeqEdge = SeqStringGraph::Edge;

// A new vertex numbered from the graph's id counter.
SeqVertex* addSeqVertex(SeqStringGraph& graph, std::string bases);

// Adds value's multiplicity to an existing edge source -> target (which becomes reference
// when value is), or appends a new edge; a reference edge marks both ends as reference.
SeqEdge* add_or_merge_edge(SeqStringGraph& graph, SeqVertex* source, SeqVertex* target,
                           const SimpleEdge& value);

// A vertex without in-edges holds its whole k-mer, every other one only its last base.
std::unique_ptr<SeqStringGraph> convertToSequenceGraph(const SeqKmerGraph& kmerGraph,
                                                       int32_t& vertexIdCounter);

// Removes every vertex with neither in- nor out-edges except the reference source (the cached
// one; without it, a lone vertex counts as the source only in a one-vertex graph).
template <class V, class E>
void removeEdgelessVertices(SeqBaseGraph<V, E>& graph);

// Keeps only the vertices on some path from the reference source to the reference sink.
// False (and no change) when the graph lacks either end.
template <class V, class E>
bool removePathsNotConnectedToRef(SeqBaseGraph<V, E>& graph);

// Keeps only the vertices connected to the reference source in either direction; a graph
// without a source is emptied.
void removeVerticesNotConnectedToRef(SeqStringGraph& graph);

// Removes the non-reference edges before the reference source and after the reference sink.
void cleanNonRefPaths(SeqStringGraph& graph);

// Zips, prunes and simplifies the graph; the status of an AssemblyResult.
int cleanupSequenceGraph(const AssemblerBase& assembler, SeqStringGraph& graph);

// Graphviz text; edges of multiplicity below threshold (but above 0) are dotted.
void printGraph(const SeqStringGraph& graph, std::ostream& out, int32_t threshold, bool writeHeader);

// "C <name>" and the graph's dot text on standard error (the assembler's debug dumps).
void dumpGraph(const SeqStringGraph& graph, const std::string& name, int32_t threshold);
void dumpGraph(const SeqKmerGraph& graph, const std::string& name, int32_t threshold);

}  // namespace GRAPH
