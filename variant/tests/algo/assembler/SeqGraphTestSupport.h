// Hand-made sequence graphs, random small ones, and a brute-force enumeration of what their
// paths spell, for the sequence-graph tests.
#pragma once

#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/SeqStringGraphUtil.h"

namespace hxtest {

using SVertex = GRAPH::SeqVertex;
using SEdge = GRAPH::SeqEdge;

struct SeqGraphFixture {
    explicit SeqGraphFixture(int32_t k = 3) : graph(k, &counter) {}

    SVertex* v(const std::string& bases) { return GRAPH::addSeqVertex(graph, bases); }
    SEdge* e(SVertex* a, SVertex* b, int32_t multiplicity, bool ref = false) {
        GRAPH::SimpleEdge value;
        value.multiplicity = multiplicity;
        value.isRef = ref;
        return GRAPH::add_or_merge_edge(graph, a, b, value);
    }

    int32_t counter = 0;
    GRAPH::SeqStringGraph graph;
};

// Every text spelled by a path from a vertex without in-edges to a vertex without out-edges
// (an edgeless vertex spells its own bases), by walking all paths.
inline std::multiset<std::string> spelledPaths(const GRAPH::SeqStringGraph& graph) {
    std::multiset<std::string> out;
    std::vector<std::pair<const SVertex*, std::string>> stack;
    for (const SVertex& v : graph.vertices())
        if (v.in.empty()) stack.emplace_back(&v, v.data.bases);
    while (!stack.empty()) {
        auto [v, text] = stack.back();
        stack.pop_back();
        if (v->out.empty()) out.insert(text);
        for (const SEdge* e : v->out) stack.emplace_back(e->target, text + e->target->data.bases);
    }
    return out;
}

inline std::set<std::string> spelledSet(const GRAPH::SeqStringGraph& graph) {
    const auto all = spelledPaths(graph);
    return {all.begin(), all.end()};
}

// A random DAG of short vertices over a two-letter alphabet (so prefixes and suffixes are
// often shared), edges only from lower to higher positions, a reference path from the first
// vertex to the last.
inline void randomGraph(SeqGraphFixture& f, std::mt19937& rng, int n) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<SVertex*> vs;
    for (int i = 0; i < n; ++i) {
        std::string bases;
        const int len = pick(1, 4);
        for (int j = 0; j < len; ++j) bases += "AC"[pick(0, 1)];
        vs.push_back(f.v(bases));
    }
    for (int i = 0; i + 1 < n;) {
        const int next = pick(i + 1, std::min(n - 1, i + 3));
        f.e(vs[size_t(i)], vs[size_t(next)], pick(1, 6), true);
        i = next;
    }
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (pick(0, 99) < 22) f.e(vs[size_t(i)], vs[size_t(j)], pick(0, 5));
}

// Runs body with standard error captured; returns what was written.
template <class Body>
std::string captureStderr(Body body) {
    std::ostringstream captured;
    std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
    try {
        body();
    } catch (...) {
        std::cerr.rdbuf(old);
        throw;
    }
    std::cerr.rdbuf(old);
    return captured.str();
}

// The dumps of captured debug output: name -> dot text.
inline std::vector<std::pair<std::string, std::string>> splitDumps(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> dumps;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("C ", 0) == 0)
            dumps.emplace_back(line.substr(2), "");
        else if (!dumps.empty())
            dumps.back().second += line + "\n";
    }
    return dumps;
}

}  // namespace hxtest
