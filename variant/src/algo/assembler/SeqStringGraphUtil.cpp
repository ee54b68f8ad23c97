/*
 * Turns a k-mer graph into a sequence graph and prunes it to the parts that can lie on a path from
 * the reference source to the reference sink. convertToSequenceGraph makes one vertex per k-mer
 * and routes every k-mer edge through add_or_merge_edge, which folds parallel edges into one.
 * cleanupSequenceGraph runs the zipping, the pruning helpers and two simplify passes in a fixed
 * order, and maps the outcome to an AssemblyResult status. The pruning helpers read the vertex
 * colours left by markReachable, where kBlack means reached. Each debug dump goes to standard
 * error as a single write.
 */
#include "algo/assembler/SeqStringGraphUtil.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <deque>
#include <iostream>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "algo/assembler/AssemblerBase.h"
#include "algo/assembler/AssemblyResult.h"
#include "algo/assembler/SeqGraphSimplify.h"

namespace GRAPH {

SeqVertex* addSeqVertex(SeqStringGraph& graph, std::string bases) {
    SeqStringVertex data;
    data.bases = std::move(bases);
    // Post-increment: this vertex takes the counter's current value and the counter moves on, so
    // graphs sharing one counter never hand out the same id twice.
    data.id = (*graph.vertexIdCounter)++;
    return graph.add_vertex(std::move(data));
}

SeqEdge* add_or_merge_edge(SeqStringGraph& graph, SeqVertex* source, SeqVertex* target,
                           const SimpleEdge& value) {
    // Linear scan of the source's out-edges; only the first edge found to the same target absorbs
    // the new value.
    for (SeqEdge* e : source->out)
        if (e->target == target) {
            e->data.multiplicity += value.multiplicity;
            // Reference status only ever turns on: merging a non-reference value into a reference
            // edge leaves it reference.
            e->data.isRef = e->data.isRef || value.isRef;
            // Either way the ends now lie on a reference edge.
            if (value.isRef) source->data.isRef = target->data.isRef = true;
            return e;
        }
    // No edge to this target yet, so a fresh one takes value's multiplicity and reference flag as
    // they are.
    SeqEdge* e = graph.add_edge(source, target);
    e->data.multiplicity = value.multiplicity;
    e->data.isRef = value.isRef;
    if (value.isRef) source->data.isRef = target->data.isRef = true;
    return e;
}

std::unique_ptr<SeqStringGraph> convertToSequenceGraph(const SeqKmerGraph& kmerGraph,
                                                       int32_t& vertexIdCounter) {
    // The new graph keeps a pointer to the caller's counter, so the counter must outlive the
    // graph.
    auto graph = std::make_unique<SeqStringGraph>(kmerGraph.kmerSize, &vertexIdCounter);
    // Vertex handles of the k-mer graph are list nodes: their index field is not ours to
    // touch on a const graph, so a side map keeps the pairing.
    std::vector<std::pair<const SeqKmerGraph::Vertex*, SeqVertex*>> pairs;
    pairs.reserve(kmerGraph.num_vertices());
    for (const auto& v : kmerGraph.vertices()) {
        SeqStringVertex data;
        const std::string_view kmer = v.data.sequence();
        // Example with k=4: a vertex for ACGT with no in-edges holds "ACGT", and its successor
        // CGTA holds only "A". Concatenating along a path then spells the sequence once.
        data.bases = v.in.empty() ? std::string(kmer) : std::string(1, v.data.lastBase());
        data.suffix = v.data.suffix;
        data.id = vertexIdCounter++;
        pairs.emplace_back(&v, graph->add_vertex(std::move(data)));
    }
    // Sorting by vertex pointer lets find binary-search. Each k-mer vertex appears exactly once,
    // so the keys are unique.
    std::sort(pairs.begin(), pairs.end());
    auto find = [&](const SeqKmerGraph::Vertex* v) {
        // Pairing the key with nullptr puts it at or before the entry with the same vertex. Edge
        // endpoints are vertices of kmerGraph, so lower_bound lands on their own pair.
        return std::lower_bound(pairs.begin(), pairs.end(), std::make_pair(v, (SeqVertex*)nullptr))->second;
    };
    for (const auto& e : kmerGraph.edges()) {
        SimpleEdge value;
        value.multiplicity = e.data.multiplicity;
        value.isRef = e.data.isRef;
        // Parallel k-mer edges between the same two vertices end up as one edge with their
        // multiplicities summed.
        add_or_merge_edge(*graph, find(e.source), find(e.target), value);
    }
    return graph;
}

template <class V, class E>
void removeEdgelessVertices(SeqBaseGraph<V, E>& graph) {
    auto* source = graph.cachedRefSource;
    // With no cached source, a graph of exactly one vertex keeps that vertex instead of being
    // emptied.
    if (!source && graph.num_vertices() == 1) source = &graph.vertices().front();
    for (auto it = graph.vertices().begin(); it != graph.vertices().end();) {
        // The iterator is advanced before any removal, so removing v does not invalidate it.
        auto* v = &*it++;
        if (v->in.empty() && v->out.empty() && v != source) graph.remove_vertex(v);
    }
}

template <class V, class E>
bool removePathsNotConnectedToRef(SeqBaseGraph<V, E>& graph) {
    auto* source = graph.get_ref_source();
    auto* sink = graph.get_ref_sink();
    if (!source || !sink) return false;
    // fromSource copies the colours in vertex-list order before the second marking, from the sink,
    // overwrites them. A vertex survives only when it was black both times.
    graph.markReachable(source, false, true);
    std::vector<uint8_t> fromSource;
    fromSource.reserve(graph.num_vertices());
    for (const auto& v : graph.vertices()) fromSource.push_back(v.color == kBlack);
    graph.markReachable(sink, true, false);
    size_t i = 0;
    // i follows the list order captured in fromSource. It advances for removed vertices too,
    // because removal does not shift the vector.
    for (auto it = graph.vertices().begin(); it != graph.vertices().end(); ++i) {
        auto* v = &*it++;
        if (!fromSource[i] || v->color != kBlack) graph.remove_vertex(v);
    }
    return true;
}

template void removeEdgelessVertices(SeqStringGraph&);
template void removeEdgelessVertices(SeqBaseGraph<MultiSampleKmerVertex, MultiSampleEdge>&);
template bool removePathsNotConnectedToRef(SeqStringGraph&);
template bool removePathsNotConnectedToRef(SeqBaseGraph<MultiSampleKmerVertex, MultiSampleEdge>&);

void removeVerticesNotConnectedToRef(SeqStringGraph& graph) {
    SeqVertex* source = graph.get_ref_source();
    // Without a reference source nothing is coloured, and the loop below removes every vertex.
    if (source) graph.markReachable(source, true, true);
    for (auto it = graph.vertices().begin(); it != graph.vertices().end();) {
        SeqVertex* v = &*it++;
        if (!source || v->color != kBlack) graph.remove_vertex(v);
    }
}

namespace {

// Walks away from one reference end along non-reference edges, removing each. An edge can be
// reached along two routes: the set of taken edges lists it once.
void removeNonRefEdgesFrom(SeqStringGraph& graph, const std::vector<SeqEdge*>& first, bool backward) {
    // The queue and the set copy the starting edges before any removal changes the vertex's edge
    // list.
    std::deque<SeqEdge*> queue(first.begin(), first.end());
    std::unordered_set<SeqEdge*> taken(first.begin(), first.end());
    while (!queue.empty()) {
        SeqEdge* e = queue.front();
        queue.pop_front();
        // A reference edge stops the walk: it is neither removed nor expanded past.
        if (e->data.isRef) continue;
        const std::vector<SeqEdge*>& next = backward ? e->source->in : e->target->out;
        for (SeqEdge* n : next)
            if (taken.insert(n).second) queue.push_back(n);
        // e is removed only after its neighbours are queued; removing it touches neither list that
        // was read.
        graph.remove_edge(e);
    }
}

}  // namespace

void cleanNonRefPaths(SeqStringGraph& graph) {
    SeqVertex* source = graph.get_ref_source();
    SeqVertex* sink = graph.get_ref_sink();
    if (!source || !sink) return;
    // Walks backward from the source over in-edges, then forward from the sink over out-edges.
    // Vertices left without any edge are then dropped.
    removeNonRefEdgesFrom(graph, source->in, true);
    removeNonRefEdgesFrom(graph, sink->out, false);
    removeEdgelessVertices(graph);
}

int cleanupSequenceGraph(const AssemblerBase& assembler, SeqStringGraph& graph) {
    // Bit 4 of debugFlags switches on a dot dump after each step. The k-mer size in the prefix
    // keeps dumps from different sizes apart.
    const bool debug = (assembler.debugFlags & 4) != 0;
    const std::string prefix = "sequenceGraph." + std::to_string(graph.kmerSize) + ".";
    auto dump = [&](const char* step) {
        if (debug) dumpGraph(graph, prefix + step, assembler.pruneFactor);
    };
    dump("1.dot");
    zipLinearChains(graph);
    dump("2.zipped.dot");
    removeEdgelessVertices(graph);
    dump("3.removeSingletonOrphanVertices.dot");
    removeVerticesNotConnectedToRef(graph);
    dump("3.pruned.dot");
    // A false result from simplifyGraph ends the attempt as FAILED.
    if (!simplifyGraph(debug, graph, prefix + "1_", INT_MAX)) return AssemblyResult::FAILED;
    dump("4.merged.dot");
    // Pruning and merging may leave no reference source or sink; such a graph yields
    // REFERENCE_ONLY.
    if (!graph.get_ref_source() || !graph.get_ref_sink()) return AssemblyResult::REFERENCE_ONLY;
    // The return value can be ignored here, since both ends were checked just above.
    removePathsNotConnectedToRef(graph);
    if (!simplifyGraph(debug, graph, prefix + "2_", INT_MAX)) return AssemblyResult::FAILED;
    // A graph collapsed into one vertex still needs a reference edge for its path.
    if (graph.num_vertices() == 1) {
        // Example: a graph zipped down to a single vertex gets an empty-bases vertex joined by a
        // reference edge. add_or_merge_edge then marks both ends as reference.
        SeqVertex* only = &graph.vertices().front();
        SeqVertex* end = addSeqVertex(graph, std::string());
        SimpleEdge value;
        value.isRef = true;
        add_or_merge_edge(graph, only, end, value);
    }
    dump("5.final.dot");
    return AssemblyResult::ASSEMBLED_VARIATION;
}

void printGraph(const SeqStringGraph& graph, std::ostream& out, int32_t threshold, bool writeHeader) {
    if (writeHeader) out << "digraph assemblyGraphs {\n";
    for (const SeqEdge& e : graph.edges()) {
        const std::string s = SeqStringGraph::vertex_name(e.source);
        const std::string t = SeqStringGraph::vertex_name(e.target);
        out << '\t' << s << " -> " << t << " [";
        // Edges of multiplicity 0 are drawn solid, like edges at or above the threshold.
        if (e.data.multiplicity > 0 && e.data.multiplicity < threshold) out << "style=dotted,color=grey,";
        out << "label=\"" << e.data.get_dot_label() << "\"];\n";
        // Reference edges get a second red line on top of their labelled one.
        if (e.data.isRef) out << '\t' << s << " -> " << t << " [color=red];\n";
    }
    for (const SeqVertex& v : graph.vertices()) {
        out << '\t' << SeqStringGraph::vertex_name(&v) << " [label=\"" << v.data.bases;
        if (v.data.suffix) out << v.data.suffix;
        out << "\",shape=box]\n";
    }
    if (writeHeader) out << "}\n";
}

namespace {

// The k-mer overload lets dumpAny call printGraph by name for either graph type.
void printGraph(const SeqKmerGraph& graph, std::ostream& out, int32_t threshold, bool writeHeader) {
    graph.printGraph(out, threshold, writeHeader);
}

template <class G>
void dumpAny(const G& graph, const std::string& name, int32_t threshold) {
    // One write, so a dump stays whole next to other threads' lines.
    std::ostringstream text;
    // The "C <name>" line comes first, so the dump can be found in the error stream.
    text << "C " << name << '\n';
    printGraph(graph, text, threshold, true);
    std::cerr << text.str() << std::flush;
}

}  // namespace

void dumpGraph(const SeqStringGraph& graph, const std::string& name, int32_t threshold) {
    dumpAny(graph, name, threshold);
}

void dumpGraph(const SeqKmerGraph& graph, const std::string& name, int32_t threshold) {
    dumpAny(graph, name, threshold);
}

}  // namespace GRAPH
