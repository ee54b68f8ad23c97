// Directed graphs of DNA sequence used by the local assemblers: the k-mer graph the reads are
// threaded into, and the sequence graph whose reference paths become haplotypes. Every order
// is storage order: vertices and edges in creation order, a vertex's out- and in-edges in
// order of edge creation, and removals keep the order of what remains. Nothing depends on
// addresses or hashing, so two runs build identical graphs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "algo/assembler/KmerTable.h"

class Haplotype;

namespace GRAPH {

enum Color : uint8_t { kWhite = 0, kGray = 1, kBlack = 4 };

struct SimpleEdge {
    int32_t multiplicity = 0;
    bool isRef = false;

    virtual ~SimpleEdge() = default;
    virtual std::string get_dot_label() const;
};

// Multiplicity plus the per-sample counts pruning looks at: the count gathered since the last
// flush, and the largest singleSampleCapacity flushed counts (the smallest of them prunes).
struct MultiSampleEdge : SimpleEdge {
    int64_t currentSingleSampleCount = 0;
    int64_t singleSampleCapacity = 1;
    // Min-heap: the smallest retained count on top.
    std::vector<int64_t> retainedCounts;

    MultiSampleEdge() { init(false, 0, 1); }
    // The creation multiplicity is retained as the only count and counts as current.
    void init(bool ref, int32_t mult, int64_t capacity);
    void addCount(int32_t n) {
        multiplicity += n;
        currentSingleSampleCount += n;
    }
    void flushSingleSampleCount();
    int32_t pruningMultiplicity() const { return int32_t(retainedCounts.front()); }
    std::string get_dot_label() const override;
};

struct SeqStringVertex {
    std::string bases;
    char suffix = 0;
    bool isRef = false;
    int32_t id = -1;

    std::string_view sequence() const { return bases; }
    static constexpr const char* kNamePrefix = "SV_";
};

struct MultiSampleKmerVertex {
    const Kmer* kmer = nullptr;  // owned by the assembly's KmerTable
    char suffix = 0;             // '+' for the unique vertex of its k-mer
    bool isRef = false;
    int32_t id = -1;
    int32_t kmerId = -1;

    std::string_view sequence() const { return {kmer->bases, size_t(kmer->length)}; }
    char lastBase() const { return kmer->bases[kmer->length - 1]; }
    static constexpr const char* kNamePrefix = "MV_";
};

// Bidirectional adjacency list: vertices and edges in linked lists (handles stay valid until
// removed), each vertex with its out- and in-edges in arrays.
template <class V, class E>
class DirectedGraph {
public:
    struct Edge;
    struct Vertex {
        uint8_t color = kWhite;
        uint64_t index = 0;
        V data;
        std::vector<Edge*> out;
        std::vector<Edge*> in;
        typename std::list<Vertex>::iterator self;
    };
    struct Edge {
        Vertex* source = nullptr;
        Vertex* target = nullptr;
        uint8_t color = kWhite;
        E data;
        typename std::list<Edge>::iterator self;
    };
    using vertex_descriptor = Vertex*;
    using edge_descriptor = Edge*;

    DirectedGraph() = default;
    DirectedGraph(const DirectedGraph&) = delete;
    DirectedGraph& operator=(const DirectedGraph&) = delete;

    static Vertex* null_vertex() { return nullptr; }

    std::list<Vertex>& vertices() { return vertices_; }
    const std::list<Vertex>& vertices() const { return vertices_; }
    std::list<Edge>& edges() { return edges_; }
    const std::list<Edge>& edges() const { return edges_; }
    size_t num_vertices() const { return vertices_.size(); }
    size_t num_edges() const { return edges_.size(); }
    static size_t out_degree(const Vertex* v) { return v->out.size(); }
    static size_t in_degree(const Vertex* v) { return v->in.size(); }

    Vertex* add_vertex(V data) {
        vertices_.emplace_back();
        auto it = std::prev(vertices_.end());
        it->data = std::move(data);
        it->self = it;
        return &*it;
    }

    Edge* add_edge(Vertex* source, Vertex* target) {
        edges_.emplace_back();
        auto it = std::prev(edges_.end());
        it->source = source;
        it->target = target;
        it->self = it;
        source->out.push_back(&*it);
        target->in.push_back(&*it);
        return &*it;
    }

    void remove_edge(Edge* e) {
        eraseFrom(e->source->out, e);
        eraseFrom(e->target->in, e);
        edges_.erase(e->self);
    }

    // In-edges first, then out-edges, each in array order; a self-loop goes once.
    void clear_vertex(Vertex* v) {
        while (!v->in.empty()) remove_edge(v->in.front());
        while (!v->out.empty()) remove_edge(v->out.front());
    }

protected:
    void erase_vertex(Vertex* v) { vertices_.erase(v->self); }

private:
    static void eraseFrom(std::vector<Edge*>& list, Edge* e) {
        list.erase(std::find(list.begin(), list.end(), e));
    }

    std::list<Vertex> vertices_;
    std::list<Edge> edges_;
};

template <class V, class E>
class SeqBaseGraph : public DirectedGraph<V, E> {
public:
    using Base = DirectedGraph<V, E>;
    using Vertex = typename Base::Vertex;
    using Edge = typename Base::Edge;

    SeqBaseGraph(int32_t kmerSize, int32_t* vertexIdCounter);
    virtual ~SeqBaseGraph() = default;

    int32_t kmerSize;
    Vertex* cachedRefSource = nullptr;
    Vertex* cachedRefSink = nullptr;
    int32_t* vertexIdCounter;  // shared by every graph of one assembly

    // Removes v and its edges; false for null_vertex. The cached reference ends stay.
    virtual bool remove_vertex(Vertex* v);

    Vertex* get_ref_source() const;
    Vertex* get_ref_sink() const;

    // The bases along first reference out-edges from source; the walk stops without the sink
    // when a vertex has no reference out-edge.
    std::string get_reference_bases(Vertex* source, Vertex* sink, bool includeSource,
                                    bool includeSink) const;

    // Leaves exactly the vertices reachable from start (in the chosen directions) black.
    void markReachable(Vertex* start, bool followIn, bool followOut);
    // Depth-first search over out-edges from every white vertex in list order.
    bool hasCycle();

    std::string graph_name() const { return "SeqBaseGraph_kmerSize=" + std::to_string(kmerSize) + "_"; }
    static std::string vertex_name(const Vertex* v) {
        std::string name = V::kNamePrefix;
        name += std::to_string(v->data.id);
        name += '_';
        name += v->data.sequence();
        return name;
    }

private:
    static bool hasRefEdge(const std::vector<Edge*>& edges) {
        for (const Edge* e : edges)
            if (e->data.isRef) return true;
        return false;
    }
    static Edge* firstRefEdge(const std::vector<Edge*>& edges) {
        for (Edge* e : edges)
            if (e->data.isRef) return e;
        return nullptr;
    }
};

using SeqStringGraph = SeqBaseGraph<SeqStringVertex, SimpleEdge>;

class SeqKmerGraph : public SeqBaseGraph<MultiSampleKmerVertex, MultiSampleEdge> {
public:
    SeqKmerGraph(int32_t kmerSize, int32_t singleSampleCapacity, int32_t* vertexIdCounter);

    int32_t singleSampleCapacity;
    int32_t refSourceKmerId = -1;
    int32_t refSinkKmerId = -1;

    // A template for add_or_update_edge, with this graph's capacity.
    MultiSampleEdge create_edge(bool isRef, int32_t multiplicity) const;
    Vertex* add_kmer_vertex(const Kmer* kmer, int32_t kmerId);
    // The first edge source -> target grows by the template's multiplicity (and becomes
    // reference if the template is); else a new edge takes the template's values.
    Edge* add_or_update_edge(Vertex* source, Vertex* target, const MultiSampleEdge& tmpl);
    // A new edge initialised from the template, unless source already has one to target.
    Edge* addEdgeIfAbsent(Vertex* source, Vertex* target, const MultiSampleEdge& tmpl);
    // Graphviz text; edges below pruneFactor are dotted.
    void printGraph(std::ostream& out, int32_t pruneFactor, bool writeHeader) const;

private:
    Edge* addInitialisedEdge(Vertex* source, Vertex* target, const MultiSampleEdge& tmpl);
};

// True when the reference path of the graph spells refHaplotype exactly; otherwise logs the
// mismatch as a warning and returns false (the assembler then drops the graph).
template <class V, class E>
bool sanityCheckReferenceGraph(const SeqBaseGraph<V, E>& graph, const Haplotype& refHaplotype);

extern template class SeqBaseGraph<SeqStringVertex, SimpleEdge>;
extern template class SeqBaseGraph<MultiSampleKmerVertex, MultiSampleEdge>;

}  // namespace GRAPH
