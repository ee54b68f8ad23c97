// K-mer and sequence graphs: edge counters, reference ends, walks, dumps, cycle and
// reachability checks (against Boost Graph) and the reference sanity check.
#include <gtest/gtest.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/breadth_first_search.hpp>
#include <boost/graph/topological_sort.hpp>
#include <random>
#include <sstream>

#include "HaplotypeTestSupport.h"
#include "KmerGraphTestSupport.h"
#include "algo/assembler/SeqBaseGraph.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

using namespace GRAPH;
using hxtest::HandGraph;
using hxtest::KVertex;

namespace {

// Sorted ascending so the check does not depend on the order in which the edge stores its counts.
std::vector<int64_t> sortedCounts(const MultiSampleEdge& e) {
    std::vector<int64_t> c = e.retainedCounts;
    std::sort(c.begin(), c.end());
    return c;
}

}  // namespace

// Each case starts from a creation count of 3; multiplicity sums it with every addition (fourth
// row: 3+2+0+4 = 9), at most capacity counts are retained, and the label reads
// multiplicity/smallest retained count, e.g. 9/4 for retained {4, 5}.
TEST(MultiSampleEdgeTest, CountersKeepTheLargestGroupsUpToCapacity) {
    struct Step {
        int add;  // -1: flush only
        bool flush;
    };
    struct Case {
        int64_t capacity;
        std::vector<Step> steps;
        int32_t multiplicity;
        std::vector<int64_t> retained;
        std::string label;
    } cases[] = {
        {1, {{2, true}}, 5, {5}, "5/5"},
        {2, {{2, true}}, 5, {3, 5}, "5/3"},
        {2, {{2, true}, {0, true}}, 5, {3, 5}, "5/3"},
        {2, {{2, true}, {0, true}, {4, true}}, 9, {4, 5}, "9/4"},
        {1, {}, 3, {3}, "3/3"},  // never flushed: the creation multiplicity prunes
    };
    for (const Case& c : cases) {
        MultiSampleEdge e;
        e.init(false, 3, c.capacity);
        for (const Step& s : c.steps) {
            e.addCount(s.add);
            if (s.flush) e.flushSingleSampleCount();
        }
        EXPECT_EQ(e.multiplicity, c.multiplicity);
        EXPECT_EQ(sortedCounts(e), c.retained) << "capacity " << c.capacity;
        EXPECT_EQ(e.get_dot_label(), c.label);
    }
    SimpleEdge plain;
    plain.multiplicity = 12;
    // A plain edge's label is its multiplicity alone, with no retained count.
    EXPECT_EQ(plain.get_dot_label(), "12");
}

TEST(SeqBaseGraphTest, OneVertexIsBothReferenceEnds) {
    int32_t counter = 0;
    // With one vertex, source and sink coincide and the reference bases are that vertex's text;
    // names follow SV_<id>_<bases> with the id taken from the vertex data, and removing
    // null_vertex returns false.
    SeqStringGraph g(3, &counter);
    auto* v = g.add_vertex(SeqStringVertex{"ACGTTG", 0, false, 17});
    EXPECT_EQ(g.get_ref_source(), v);
    EXPECT_EQ(g.get_ref_sink(), v);
    EXPECT_EQ(g.get_reference_bases(v, v, true, true), "ACGTTG");
    EXPECT_EQ(g.vertex_name(v), "SV_17_ACGTTG");
    EXPECT_EQ(g.graph_name(), "SeqBaseGraph_kmerSize=3_");
    EXPECT_FALSE(g.remove_vertex(g.null_vertex()));
}

TEST(SeqBaseGraphTest, ReferencePathEndingEarlyStopsBeforeTheSink) {
    HandGraph h(3);
    // Here the reference bases are the full k-mers of the walked vertices, ACG+CGT+GTA; removing
    // GTA's reference edge also makes GTA the sink, even though ref[3] is passed as the end.
    auto ref = h.path("ACGTAC", 1, true);  // ACG CGT GTA TAC
    auto side = h.vertex("TTT");
    h.edge(ref[1], side, 1);
    // The walk ends at GTA when its reference edge is gone.
    h.graph.remove_edge(ref[2]->out.front());
    EXPECT_EQ(h.graph.get_reference_bases(ref[0], ref[3], true, true), "ACGCGTGTA");
    EXPECT_EQ(h.graph.get_ref_source(), ref[0]);
    EXPECT_EQ(h.graph.get_ref_sink(), ref[2]);
}

TEST(SeqBaseGraphTest, RemoveVertexTakesASelfLoopOnceAndKeepsOrder) {
    // b has a self-loop and edges on both sides; removing it drops all three edges once each,
    // leaving a -> c with multiplicity 2 and a, c in their original order.
    HandGraph h(2);
    auto a = h.vertex("AA"), b = h.vertex("AC"), c = h.vertex("CA");
    h.edge(a, b, 1);
    h.edge(b, b, 1);
    h.edge(b, c, 1);
    h.edge(a, c, 2);
    EXPECT_TRUE(h.graph.remove_vertex(b));
    ASSERT_EQ(h.graph.num_edges(), 1u);
    EXPECT_EQ(h.graph.edges().front().data.multiplicity, 2);
    ASSERT_EQ(h.graph.num_vertices(), 2u);
    EXPECT_EQ(&h.graph.vertices().front(), a);
    EXPECT_EQ(&h.graph.vertices().back(), c);
}

TEST(SeqBaseGraphTest, DotTextMarksWeakEdgesAndIsAcceptedByGraphviz) {
    // With threshold 2 and the flag on, the 1/1 edge is drawn dotted grey but the 0/0 edge is not;
    // reference edges get a second red line; ACG shows its whole k-mer, while CGT shows only its
    // last base followed by its suffix character.
    HandGraph h(3);
    auto ref = h.path("ACGTA", 5, true);
    auto x = h.vertex("CGA");
    h.edge(ref[0], x, 1);
    h.edge(x, h.vertex("GAA"), 0);
    ref[1]->data.suffix = '+';
    std::ostringstream dot2, dot1;
    h.graph.printGraph(dot2, 2, true);
    h.graph.printGraph(dot1, 1, false);
    const std::string text = dot2.str();
    EXPECT_NE(text.find("\tMV_0_ACG -> MV_1_CGT [label=\"5/5\"];\n\tMV_0_ACG -> MV_1_CGT [color=red];\n"),
              std::string::npos);
    EXPECT_NE(text.find("\tMV_0_ACG -> MV_3_CGA [style=dotted,color=grey,label=\"1/1\"];\n"),
              std::string::npos);
    EXPECT_NE(text.find("\tMV_3_CGA -> MV_4_GAA [label=\"0/0\"];\n"), std::string::npos);
    EXPECT_NE(text.find("\tMV_0_ACG [label=\"ACG\",shape=box]\n"), std::string::npos);
    EXPECT_NE(text.find("\tMV_1_CGT [label=\"T+\",shape=box]\n"), std::string::npos);
    // rfind at position 0 tests that the text starts with the header.
    EXPECT_EQ(text.rfind("digraph assemblyGraphs {\n", 0), 0u);
    EXPECT_EQ(dot1.str().find("dotted"), std::string::npos);

    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("g.dot"), text);
    // dot -Tcanon exiting with status 0 shows that Graphviz parses the text.
    const auto r = hxtest::run("dot -Tcanon " + hxtest::shellQuote(dir.file("g.dot")));
    EXPECT_EQ(r.status, 0) << r.err;
}

// Random graphs: hasCycle against a topological sort, markReachable against breadth-first
// search in each direction.
TEST(SeqBaseGraphTest, CycleAndReachabilityAgreeWithBoostGraph) {
    using BGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::bidirectionalS>;
    // A fixed seed keeps the 200 rounds reproducible; each round has 1 to 12 vertices and up to 2n
    // edges, and the names V100 onward are four characters long, matching the graph's k.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const int n = 1 + int(rng() % 12);
        const int m = int(rng() % (2 * n + 1));
        HandGraph h(4);
        std::vector<KVertex*> vs;
        for (int i = 0; i < n; ++i) vs.push_back(h.vertex("V" + std::to_string(100 + i)));
        BGraph forward(n), undirected(n), backward(n);
        for (int i = 0; i < m; ++i) {
            const int a = int(rng() % n), b = int(rng() % n);
            // Odd rounds keep only edges from a lower to a higher index, which can form neither a
            // cycle nor a self-loop.
            if (round % 2 && a >= b) continue;  // half the rounds acyclic
            h.edge(vs[a], vs[b], 1);
            boost::add_edge(a, b, forward);
            boost::add_edge(b, a, backward);
            boost::add_edge(a, b, undirected);
            boost::add_edge(b, a, undirected);
        }
        bool boostCycle = false;
        try {
            std::vector<int> order;
            // topological_sort throws not_a_dag on any cycle, self-loops included.
            boost::topological_sort(forward, std::back_inserter(order));
        } catch (const boost::not_a_dag&) {
            boostCycle = true;
        }
        EXPECT_EQ(h.graph.hasCycle(), boostCycle) << "round " << round;

        const int start = int(rng() % n);
        // Each pair is passed to markReachable as its two flags and matched with the oracle at the
        // same index: (false, true) with forward, (true, false) with backward, (true, true) with
        // undirected.
        const std::pair<bool, bool> directions[] = {{false, true}, {true, false}, {true, true}};
        const BGraph* oracles[] = {&forward, &backward, &undirected};
        for (int d = 0; d < 3; ++d) {
            std::vector<boost::default_color_type> colors(n, boost::white_color);
            // Breadth-first search leaves every unreached vertex white and colors the start as
            // reached, so a vertex must be kBlack after markReachable exactly when the search
            // colored it.
            boost::breadth_first_search(*oracles[d], start,
                                        boost::color_map(boost::make_iterator_property_map(
                                            colors.begin(), boost::get(boost::vertex_index, *oracles[d]))));
            h.graph.markReachable(vs[start], directions[d].first, directions[d].second);
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(vs[i]->color == kBlack, colors[i] != boost::white_color)
                    << "round " << round << " direction " << d << " vertex " << i;
        }
    }
}

TEST(SeqBaseGraphTest, SanityCheckWantsTheHaplotypeAtTheSameLength) {
    int32_t counter = 0;
    SeqStringGraph g(3, &counter);
    // The reference path ACG -> TT spells ACGTT; only a haplotype of exactly that text passes,
    // while the shorter prefix and the longer extension both fail and log a warning that shows the
    // graph text and the haplotype text.
    auto* a = g.add_vertex(SeqStringVertex{"ACG", 0, true, 0});
    auto* b = g.add_vertex(SeqStringVertex{"TT", 0, true, 1});
    g.add_edge(a, b)->data.isRef = true;
    const auto exact = hxtest::makeHaplotype("ACGTT", 0, 5, "", true);
    const auto prefix = hxtest::makeHaplotype("ACGT", 0, 4, "", true);
    const auto longer = hxtest::makeHaplotype("ACGTTA", 0, 6, "", true);
    EXPECT_TRUE(sanityCheckReferenceGraph(g, *exact));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sanityCheckReferenceGraph(g, *prefix));
    EXPECT_FALSE(sanityCheckReferenceGraph(g, *longer));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" HCAssembler WARN"), std::string::npos) << err;
    EXPECT_NE(hxtest::logMessages(err).find(
                  "Mismatch between the reference haplotype and the reference path. for graph "
                  "SeqBaseGraph_kmerSize=3_ graph = ACGTT haplotype = ACGT\n"),
              std::string::npos)
        << err;
}
