// Hand-made k-mer graphs and path checks for the k-mer graph tests.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/KmerTable.h"
#include "algo/assembler/SeqBaseGraph.h"

namespace hxtest {

using KVertex = GRAPH::SeqKmerGraph::Vertex;
using KEdge = GRAPH::SeqKmerGraph::Edge;

// A k-mer graph whose vertices are made from literal k-mers (kept by the graph's table).
struct HandGraph {
    explicit HandGraph(int32_t k, int32_t capacity = 1) : graph(k, capacity, &counter) {}

    KVertex* vertex(const std::string& kmer) {
        const char* text = table.keepText(kmer);
        const int32_t id = table.intern(text, int64_t(kmer.size()), KmerTable::hashOf(text, int64_t(kmer.size())));
        return graph.add_kmer_vertex(table.entry(id).kmer, id);
    }
    KEdge* edge(KVertex* a, KVertex* b, int32_t multiplicity, bool ref = false) {
        return graph.add_or_update_edge(a, b, graph.create_edge(ref, multiplicity));
    }
    // One vertex per k-mer of seq, linked in order; returns the vertices.
    std::vector<KVertex*> path(const std::string& seq, int32_t multiplicity, bool ref) {
        std::vector<KVertex*> vs;
        const size_t k = size_t(graph.kmerSize);
        for (size_t i = 0; i + k <= seq.size(); ++i) {
            vs.push_back(vertex(seq.substr(i, k)));
            if (i > 0) edge(vs[i - 1], vs[i], multiplicity, ref);
        }
        return vs;
    }

    KmerTable table;
    int32_t counter = 0;
    GRAPH::SeqKmerGraph graph;
};

// True when a path from the reference source to the reference sink spells text exactly.
inline bool spellsSourceToSink(const GRAPH::SeqKmerGraph& graph, const std::string& text) {
    const KVertex* source = graph.get_ref_source();
    const KVertex* sink = graph.get_ref_sink();
    const size_t k = size_t(graph.kmerSize);
    if (!source || !sink || text.size() < k || source->data.sequence() != text.substr(0, k)) return false;
    std::vector<std::pair<const KVertex*, size_t>> stack{{source, k}};
    std::set<std::pair<const KVertex*, size_t>> seen;
    while (!stack.empty()) {
        auto [v, pos] = stack.back();
        stack.pop_back();
        if (pos == text.size() && v == sink) return true;
        if (pos >= text.size() || !seen.insert({v, pos}).second) continue;
        for (const KEdge* e : v->out)
            if (e->target->data.lastBase() == text[pos]) stack.push_back({e->target, pos + 1});
    }
    return false;
}

}  // namespace hxtest
