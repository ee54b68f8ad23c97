/*
 * Implements the sequence graphs the assembler builds: per-sample count retention on edges,
 * finding and spelling the reference path, reachability and cycle tests, k-mer graph construction,
 * Graphviz output, and the check that the reference path spells the reference haplotype. Vertex
 * colors are shared scratch state: markReachable and hasCycle whiten every vertex first and leave
 * their answer in the colors.
 */
#include "algo/assembler/SeqBaseGraph.h"

#include <cassert>
#include <cstring>

#include "algo/assembler/Haplotype.h"
#include "base/Logger.h"

namespace GRAPH {

std::string SimpleEdge::get_dot_label() const { return std::to_string(multiplicity); }

// Seeds the heap with mult so pruningMultiplicity has a value at once; capacity must be positive
// because flushes trim the heap to that size.
void MultiSampleEdge::init(bool ref, int32_t mult, int64_t capacity) {
    assert(capacity > 0 && "singleSampleCapacity > 0");
    isRef = ref;
    multiplicity = mult;
    singleSampleCapacity = capacity;
    retainedCounts.assign(1, mult);
    currentSingleSampleCount = mult;
}

// Keeps the largest singleSampleCapacity counts: push, and once the min-heap holds one too many,
// drop its smallest. Example: capacity 2, retained {3,5}, current 4 gives {3,4,5}, 3 is dropped
// and pruningMultiplicity becomes 4. The current count then restarts at 0.
void MultiSampleEdge::flushSingleSampleCount() {
    retainedCounts.push_back(currentSingleSampleCount);
    std::push_heap(retainedCounts.begin(), retainedCounts.end(), std::greater<int64_t>());
    if (int64_t(retainedCounts.size()) == singleSampleCapacity + 1) {
        std::pop_heap(retainedCounts.begin(), retainedCounts.end(), std::greater<int64_t>());
        retainedCounts.pop_back();
    }
    currentSingleSampleCount = 0;
}

// Multiplicity 5 with retained counts {3,4} prints 5/3.
std::string MultiSampleEdge::get_dot_label() const {
    return std::to_string(multiplicity) + "/" + std::to_string(pruningMultiplicity());
}

template <class V, class E>
SeqBaseGraph<V, E>::SeqBaseGraph(int32_t k, int32_t* counter) : kmerSize(k), vertexIdCounter(counter) {
    assert(k >= 1 && "kmerSize >= 1");
}

template <class V, class E>
bool SeqBaseGraph<V, E>::remove_vertex(Vertex* v) {
    // Edges go first, so no neighbour's edge arrays keep pointers to the erased vertex.
    if (!v) return false;
    this->clear_vertex(v);
    this->erase_vertex(v);
    return true;
}

template <class V, class E>
typename SeqBaseGraph<V, E>::Vertex* SeqBaseGraph<V, E>::get_ref_source() const {
    // A cached source is returned unchecked. Otherwise it is the first vertex in list order with
    // no reference in-edge and some reference out-edge, or, in a one-vertex graph, the lone vertex
    // unless it has a reference self-loop; null if none qualifies. get_ref_sink mirrors this with
    // in and out swapped.
    if (cachedRefSource) return cachedRefSource;
    const bool single = this->num_vertices() == 1;
    for (auto& v : this->vertices())
        if (!hasRefEdge(v.in) && (hasRefEdge(v.out) || single)) return const_cast<Vertex*>(&v);
    return nullptr;
}

template <class V, class E>
typename SeqBaseGraph<V, E>::Vertex* SeqBaseGraph<V, E>::get_ref_sink() const {
    if (cachedRefSink) return cachedRefSink;
    const bool single = this->num_vertices() == 1;
    for (auto& v : this->vertices())
        if (!hasRefEdge(v.out) && (hasRefEdge(v.in) || single)) return const_cast<Vertex*>(&v);
    return nullptr;
}

template <class V, class E>
std::string SeqBaseGraph<V, E>::get_reference_bases(Vertex* source, Vertex* sink, bool includeSource,
                                                    bool includeSink) const {
    std::string bases;
    // Example: reference path A -> B -> C with source A and sink C gives A+B+C with both ends
    // included and only B with neither. Each step takes the first reference out-edge in creation
    // order.
    if (includeSource) {
        assert(source);
        bases += source->data.sequence();
    }
    if (!source) return bases;
    Edge* e = firstRefEdge(source->out);
    if (!e) return bases;
    // A reference cycle cannot walk forever: no path is longer than the vertex count.
    size_t steps = this->num_vertices();
    Vertex* v = e->target;
    while (v && v != sink) {
        if (steps-- == 0) return bases;
        bases += v->data.sequence();
        e = firstRefEdge(v->out);
        if (!e) return bases;
        v = e->target;
    }
    // The sink is added only if the walk reached it; a dead end leaves it out even with
    // includeSink set.
    if (v == sink && includeSink) bases += sink->data.sequence();
    return bases;
}

template <class V, class E>
void SeqBaseGraph<V, E>::markReachable(Vertex* start, bool followIn, bool followOut) {
    for (auto& v : this->vertices()) v.color = kWhite;
    std::vector<Vertex*> stack;
    stack.reserve(std::max<size_t>(1, this->num_vertices() / 2));
    // A vertex turns black when popped, so black marks exactly what was reached, start included.
    start->color = kGray;
    stack.push_back(start);
    while (!stack.empty()) {
        Vertex* v = stack.back();
        stack.pop_back();
        if (followOut)
            for (Edge* e : v->out)
                if (e->target->color == kWhite) stack.push_back(e->target);
        if (followIn)
            for (Edge* e : v->in)
                if (e->source->color == kWhite) stack.push_back(e->source);
        v->color = kBlack;
    }
}

template <class V, class E>
bool SeqBaseGraph<V, E>::hasCycle() {
    for (auto& v : this->vertices()) v.color = kWhite;
    // Explicit stack of (vertex, next out-edge index): long chains need no deep recursion.
    std::vector<std::pair<Vertex*, size_t>> stack;
    bool cycle = false;
    for (auto& root : this->vertices()) {
        if (root.color != kWhite) continue;
        // Gray marks the current depth-first path, so a gray target is a back edge and proves a
        // cycle. The search runs on after finding one, leaving every vertex black.
        root.color = kGray;
        stack.emplace_back(&root, 0);
        while (!stack.empty()) {
            auto& [v, next] = stack.back();
            if (next == v->out.size()) {
                v->color = kBlack;
                stack.pop_back();
                continue;
            }
            // next advances before any push, since emplace_back may reallocate the stack and
            // invalidate the v and next references.
            Vertex* t = v->out[next++]->target;
            if (t->color == kGray) {
                cycle = true;
            } else if (t->color == kWhite) {
                t->color = kGray;
                stack.emplace_back(t, 0);
            }
        }
    }
    return cycle;
}

template class SeqBaseGraph<SeqStringVertex, SimpleEdge>;
template class SeqBaseGraph<MultiSampleKmerVertex, MultiSampleEdge>;

SeqKmerGraph::SeqKmerGraph(int32_t k, int32_t capacity, int32_t* counter)
    : SeqBaseGraph(k, counter), singleSampleCapacity(capacity) {}

MultiSampleEdge SeqKmerGraph::create_edge(bool isRef, int32_t multiplicity) const {
    MultiSampleEdge e;
    e.init(isRef, multiplicity, singleSampleCapacity);
    return e;
}

SeqKmerGraph::Vertex* SeqKmerGraph::add_kmer_vertex(const Kmer* kmer, int32_t kmerId) {
    MultiSampleKmerVertex data;
    data.kmer = kmer;
    data.kmerId = kmerId;
    // Ids come from the shared counter, so they are unique across every graph built on it.
    data.id = (*vertexIdCounter)++;
    return add_vertex(data);
}

SeqKmerGraph::Edge* SeqKmerGraph::addInitialisedEdge(Vertex* source, Vertex* target,
                                                     const MultiSampleEdge& tmpl) {
    Edge* e = add_edge(source, target);
    e->data.init(tmpl.isRef, tmpl.multiplicity, tmpl.singleSampleCapacity);
    // A reference edge marks both endpoints as reference; nothing here clears that flag.
    if (tmpl.isRef) source->data.isRef = target->data.isRef = true;
    return e;
}

SeqKmerGraph::Edge* SeqKmerGraph::add_or_update_edge(Vertex* source, Vertex* target,
                                                     const MultiSampleEdge& tmpl) {
    for (Edge* e : source->out)
        if (e->target == target) {
            // Only multiplicity grows: the per-sample counts of an existing edge stay as they
            // were, and isRef can turn on but never off.
            e->data.multiplicity += tmpl.multiplicity;
            e->data.isRef = e->data.isRef || tmpl.isRef;
            return e;
        }
    return addInitialisedEdge(source, target, tmpl);
}

SeqKmerGraph::Edge* SeqKmerGraph::addEdgeIfAbsent(Vertex* source, Vertex* target,
                                                  const MultiSampleEdge& tmpl) {
    for (Edge* e : source->out)
        if (e->target == target) return e;
    // An existing edge is returned unchanged; a new one gets this graph's capacity whatever the
    // template holds.
    MultiSampleEdge withCapacity = tmpl;
    withCapacity.singleSampleCapacity = singleSampleCapacity;
    return addInitialisedEdge(source, target, withCapacity);
}

void SeqKmerGraph::printGraph(std::ostream& out, int32_t pruneFactor, bool writeHeader) const {
    if (writeHeader) out << "digraph assemblyGraphs {\n";
    for (const Edge& e : edges()) {
        const std::string s = vertex_name(e.source), t = vertex_name(e.target);
        out << '\t' << s << " -> " << t << " [";
        // Multiplicity 0 is not dotted: with pruneFactor 2 only multiplicity-1 edges are. A
        // reference edge also gets a second, red edge line.
        if (e.data.multiplicity > 0 && e.data.multiplicity < pruneFactor)
            out << "style=dotted,color=grey,";
        out << "label=\"" << e.data.get_dot_label() << "\"];\n";
        if (e.data.isRef) out << '\t' << s << " -> " << t << " [color=red];\n";
    }
    for (const Vertex& v : vertices()) {
        out << '\t' << vertex_name(&v) << " [label=\"";
        // Vertices without in-edges show their whole k-mer; the others show only the base they
        // add.
        if (v.in.empty())
            out << v.data.sequence();
        else
            out << v.data.lastBase();
        if (v.data.suffix) out << v.data.suffix;
        out << "\",shape=box]\n";
    }
    if (writeHeader) out << "}\n";
}

template <class V, class E>
bool sanityCheckReferenceGraph(const SeqBaseGraph<V, E>& graph, const Haplotype& refHaplotype) {
    auto* source = graph.get_ref_source();
    auto* sink = graph.get_ref_sink();
    assert(source != graph.null_vertex() && "graph.get_ref_source() != graph.null_vertex()");
    assert(sink != graph.null_vertex() && "graph.get_ref_sink() != graph.null_vertex()");
    const std::string bases = graph.get_reference_bases(source, sink, true, true);
    // Same text at the same length: a longer path that merely starts with the haplotype is
    // as wrong as a shorter one.
    if (bases.size() == refHaplotype.length &&
        std::memcmp(bases.data(), refHaplotype.bases, bases.size()) == 0)
        return true;
    static const Logger logger("HCAssembler");
    // The %.*s field prints exactly length bases from the haplotype, so no terminator is read.
    logger.log(Logger::kWarn,
               "Mismatch between the reference haplotype and the reference path. for graph %s "
               "graph = %s haplotype = %.*s",
               graph.graph_name().c_str(), bases.c_str(), int(refHaplotype.length),
               refHaplotype.bases);
    return false;
}

template bool sanityCheckReferenceGraph(const SeqBaseGraph<SeqStringVertex, SimpleEdge>&,
                                        const Haplotype&);
template bool sanityCheckReferenceGraph(const SeqBaseGraph<MultiSampleKmerVertex, MultiSampleEdge>&,
                                        const Haplotype&);

}  // namespace GRAPH
