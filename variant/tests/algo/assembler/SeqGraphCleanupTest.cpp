// From k-mer graph to cleaned sequence graph: conversion, edge merging, the removal of what
// lies off the reference paths, the cleanup statuses, and the .dot text (checked by dot).
#include <gtest/gtest.h>

#include "KmerGraphTestSupport.h"
#include "SeqGraphTestSupport.h"
#include "algo/assembler/AssemblyResult.h"
#include "algo/assembler/HCLocalAssembler.h"
#include "algo/assembler/SeqStringGraphUtil.h"
#include "support/TestSupport.h"

namespace {

using hxtest::SeqGraphFixture;
using hxtest::SVertex;

// One chain of reference k-mers: the first vertex keeps its k-mer, the others one base each;
// cleanup zips it into one vertex and adds the empty end with a reference edge of weight 0.
TEST(SeqGraphCleanup, ReferenceChainEndsWithTwoVertices) {
    hxtest::HandGraph kmers(4);
    kmers.path("ACGTTGCA", 1, true);
    int32_t counter = 100;
    auto g = GRAPH::convertToSequenceGraph(kmers.graph, counter);
    ASSERT_EQ(g->num_vertices(), 5u);
    std::vector<std::string> bases;
    for (const SVertex& v : g->vertices()) bases.push_back(v.data.bases);
    EXPECT_EQ(bases, (std::vector<std::string>{"ACGT", "T", "G", "C", "A"}));
    EXPECT_EQ(g->vertices().front().data.id, 100);
    EXPECT_EQ(counter, 105);

    HCLocalAssembler assembler;
    EXPECT_EQ(GRAPH::cleanupSequenceGraph(assembler, *g), AssemblyResult::ASSEMBLED_VARIATION);
    ASSERT_EQ(g->num_vertices(), 2u);
    EXPECT_EQ(g->vertices().front().data.bases, "ACGTTGCA");
    EXPECT_EQ(g->vertices().back().data.bases, "");
    ASSERT_EQ(g->num_edges(), 1u);
    EXPECT_EQ(g->edges().front().data.multiplicity, 0);
    EXPECT_TRUE(g->edges().front().data.isRef);
    EXPECT_TRUE(g->vertices().back().data.isRef);
}

TEST(SeqGraphCleanup, GraphWithoutReferenceIsReferenceOnly) {
    SeqGraphFixture f;
    SVertex* top = f.v("ACG");
    SVertex* bottom = f.v("TTT");
    for (const char* middle : {"A", "C"}) {
        SVertex* m = f.v(middle);
        f.e(top, m, 3);
        f.e(m, bottom, 3);
    }
    HCLocalAssembler assembler;
    EXPECT_EQ(GRAPH::cleanupSequenceGraph(assembler, f.graph), AssemblyResult::REFERENCE_ONLY);
    EXPECT_EQ(f.graph.num_vertices(), 0u);
}

TEST(SeqGraphCleanup, AddOrMergeEdgeSumsIntoOneEdge) {
    SeqGraphFixture f;
    SVertex* a = f.v("A");
    SVertex* b = f.v("C");
    f.e(a, b, 2, false);
    f.e(a, b, 3, true);
    ASSERT_EQ(f.graph.num_edges(), 1u);
    EXPECT_EQ(f.graph.edges().front().data.multiplicity, 5);
    EXPECT_TRUE(f.graph.edges().front().data.isRef);
    EXPECT_TRUE(a->data.isRef && b->data.isRef);
}

// Non-reference edges before the source and after the sink go, however many routes reach
// them (the edge y -> x is met through both a and b); the reference and what hangs off it
// between the ends stay.
TEST(SeqGraphCleanup, CleanNonRefPathsStopsAtReferenceEdges) {
    SeqGraphFixture f;
    SVertex* y = f.v("GG");
    SVertex* x = f.v("T");
    SVertex* a = f.v("A");
    SVertex* b = f.v("C");
    SVertex* src = f.v("ACGT");
    SVertex* mid = f.v("G");
    SVertex* alt = f.v("T");
    SVertex* sink = f.v("CCA");
    SVertex* after = f.v("TT");
    f.e(y, x, 1);
    f.e(x, a, 1);
    f.e(x, b, 1);
    f.e(a, src, 1);
    f.e(b, src, 1);
    f.e(src, mid, 4, true);
    f.e(mid, sink, 4, true);
    f.e(src, alt, 2);
    f.e(alt, sink, 2);
    f.e(sink, after, 3);
    GRAPH::cleanNonRefPaths(f.graph);
    EXPECT_EQ(hxtest::spelledSet(f.graph), (std::set<std::string>{"ACGTGCCA", "ACGTTCCA"}));
    EXPECT_EQ(f.graph.num_vertices(), 4u);
    EXPECT_EQ(f.graph.num_edges(), 4u);
}

TEST(SeqGraphCleanup, PathsNotConnectedToTheReferenceGo) {
    SeqGraphFixture f;
    SVertex* src = f.v("AC");
    SVertex* sink = f.v("GT");
    SVertex* offAfterSource = f.v("TTT");  // reachable from the source, never reaches the sink
    SVertex* intoSink = f.v("CC");        // reaches the sink, not reachable from the source
    f.e(src, sink, 2, true);
    f.e(src, offAfterSource, 1);
    f.e(intoSink, sink, 1);
    f.v("AAAA");  // no edges at all
    ASSERT_TRUE(GRAPH::removePathsNotConnectedToRef(f.graph));
    EXPECT_EQ(f.graph.num_vertices(), 2u);
    EXPECT_EQ(hxtest::spelledSet(f.graph), std::set<std::string>{"ACGT"});

    SeqGraphFixture none;
    none.e(none.v("A"), none.v("C"), 1);
    EXPECT_FALSE(GRAPH::removePathsNotConnectedToRef(none.graph));
    EXPECT_EQ(none.graph.num_vertices(), 2u);
}

TEST(SeqGraphCleanup, DotTextDrawsWeakEdgesDottedAndParses) {
    SeqGraphFixture f;
    SVertex* a = f.v("AC");
    SVertex* b = f.v("GT");
    SVertex* c = f.v("TT");
    f.v("CC")->data.suffix = '+';
    f.e(a, b, 1, true);
    f.e(a, c, 0);
    f.e(b, c, 2);
    std::ostringstream out;
    GRAPH::printGraph(f.graph, out, 2, true);
    EXPECT_EQ(out.str(),
              "digraph assemblyGraphs {\n"
              "\tSV_0_AC -> SV_1_GT [style=dotted,color=grey,label=\"1\"];\n"
              "\tSV_0_AC -> SV_1_GT [color=red];\n"
              "\tSV_0_AC -> SV_2_TT [label=\"0\"];\n"
              "\tSV_1_GT -> SV_2_TT [label=\"2\"];\n"
              "\tSV_0_AC [label=\"AC\",shape=box]\n"
              "\tSV_1_GT [label=\"GT\",shape=box]\n"
              "\tSV_2_TT [label=\"TT\",shape=box]\n"
              "\tSV_3_CC [label=\"CC+\",shape=box]\n"
              "}\n");
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("g.dot"), out.str());
    const hxtest::CommandResult r = hxtest::run("dot -Tcanon -o /dev/null " + dir.file("g.dot"));
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
