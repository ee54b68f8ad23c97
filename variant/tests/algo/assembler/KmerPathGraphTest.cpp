// The k-mer path graph on hand-made graphs: edge merging, prints, cycle and long-indel marks,
// path enumeration and its bound, and deep graphs walked without recursion.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

#include "algo/assembler/KmerPathGraph.h"

using GRAPH::KmerPathGraph;

namespace {

// A graph of n vertices with k-mer size k; vertex i is a reference vertex with refidx
// refPos[i] when given.
void makeVertices(KmerPathGraph& g, int k, int n) {
    g.k = k;
    g.kmers.resize(size_t(n));
}

std::string bases(int n, const char* unit = "ACGT") {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit[i % 4];
    return s;
}

}  // namespace

TEST(KmerPathGraphTest, EmptyGraphPrintsHeaderOnly) {
    KmerPathGraph g;
    EXPECT_EQ(g.printToString(), "PathGraph_K0_KC0_EC0_RS-1_RE-1{\n}\n");
}

TEST(KmerPathGraphTest, AddPathRefusesEdgesNotLongerThanK) {
    KmerPathGraph g;
    makeVertices(g, 4, 2);
    EXPECT_ANY_THROW(g.addPath(0, 1, "ACGT", 1));
    EXPECT_ANY_THROW(g.addPath(0, 2, "ACGTA", 1));
    g.addPath(0, 1, "ACGTA", 1);
    EXPECT_EQ(g.edges.size(), 1u);
}

TEST(KmerPathGraphTest, ChainMergesIntoTheSmallestEdgeAndPrints) {
    // source(0) -> a(1) -> b(2) -> sink(3); the middle edge is added first so the merge
    // meets both orders of edge ids.
    KmerPathGraph g;
    makeVertices(g, 3, 4);
    g.ref_source = 0;
    g.ref_sink = 3;
    g.addPath(1, 2, "CGTA", 1);   // edge 0
    g.addPath(0, 1, "ACGT", 1);   // edge 1
    g.addPath(2, 3, "GTAC", 0);   // edge 2
    for (int v : {0, 1, 2, 3}) g.kmers[size_t(v)].isRef = true;
    g.mergeUnbranchedKmers();
    ASSERT_EQ(g.countValidEdges(), 1);
    EXPECT_FALSE(g.edges[0].notValid);
    EXPECT_EQ(g.edges[0].seq, "ACGTAC");
    EXPECT_EQ(g.edges[0].from, 0);
    EXPECT_EQ(g.edges[0].to, 3);
    EXPECT_FALSE(g.edges[0].isRef);  // one non-reference edge in the chain
    EXPECT_EQ(g.printToString(),
              "PathGraph_K3_KC2_EC1_RS0_RE3{\n"
              "P0[0(-1) ACGTAC 3(-1)]  \n"
              "> V0(-1)[-1,-1]R > 0\n"
              "0 > V3(-1)[-1,-1]R >\n"
              "}\n");
}

TEST(KmerPathGraphTest, SelfLoopIsMarked) {
    KmerPathGraph g;
    makeVertices(g, 3, 2);
    g.addPath(0, 1, "ACGT", 0);
    g.addPath(1, 1, "GTAGT", 0);
    EXPECT_TRUE(g.markLoops());
    EXPECT_FALSE(g.edges[0].isLoop);
    EXPECT_TRUE(g.edges[1].isLoop);
    EXPECT_NE(g.printToString().find("] L\n"), std::string::npos);
}

// A bubble source -> sink: a reference edge spanning refSpan bases and an alternative edge
// of altSpan new bases.
bool longIndel(int refSpan, int altSpan) {
    KmerPathGraph g;
    const int k = 5;
    makeVertices(g, k, 2);
    g.ref_source = 0;
    g.ref_sink = 1;
    g.kmers[0].isRef = g.kmers[1].isRef = true;
    g.kmers[0].refidx = 0;
    g.kmers[1].refidx = int16_t(refSpan);
    g.addPath(0, 1, bases(k + refSpan), 1);
    g.addPath(0, 1, bases(k + altSpan, "TTGA"), 0);
    return g.detectLongIndel(100);
}

TEST(KmerPathGraphTest, LongIndelBeyondTheTolerance) {
    EXPECT_TRUE(longIndel(20, 141));   // 121 more bases
    EXPECT_TRUE(longIndel(20, 140));   // 120 more
    EXPECT_FALSE(longIndel(20, 120));  // exactly 100 more
    EXPECT_TRUE(longIndel(140, 19));   // a 121-base deletion
    EXPECT_FALSE(longIndel(20, 20));
}

TEST(KmerPathGraphTest, BubbleEnumeratesTwoPathsInOutEdgeOrder) {
    KmerPathGraph g;
    makeVertices(g, 3, 2);
    g.ref_source = 0;
    g.ref_sink = 1;
    g.kmers[0].isRef = g.kmers[1].isRef = true;
    g.kmers[0].uniqueRefStart = true;
    g.kmers[1].uniqueRefEnd = true;
    g.addPath(0, 1, "ACGTTTG", 0);
    g.addPath(0, 1, "ACGATTG", 1);
    std::vector<PathHaplotype> paths;
    ASSERT_TRUE(g.enumeratePaths(false, 100, paths));
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].bases, "ACGTTTG");
    EXPECT_FALSE(paths[0].allRef);
    EXPECT_EQ(paths[1].bases, "ACGATTG");
    EXPECT_TRUE(paths[1].allRef);
    for (const auto& p : paths) EXPECT_TRUE(p.startsAtRefStart && p.endsAtRefEnd);
}

TEST(KmerPathGraphTest, RepeatedReferenceSourceIsNotUnique) {
    KmerPathGraph g;
    makeVertices(g, 3, 2);
    g.ref_source = 0;
    g.ref_sink = 1;
    AssemblySequence ref;
    ref.bases = "ACGACGT";
    ref.stop = 7;
    ref.isRef = true;
    const int32_t src = g.takeOccurrenceList(3), snk = g.takeOccurrenceList(3);
    g.occurrencePool[size_t(src)].items = {{&ref, 0}, {&ref, 3}};
    g.occurrencePool[size_t(snk)].items = {{&ref, 4}};
    g.kmers[0].refOccList = src;
    g.kmers[1].refOccList = snk;
    g.kmers[0].isRef = g.kmers[1].isRef = true;
    g.addPath(0, 1, "ACGACGT", 1);
    ASSERT_TRUE(g.set_refidx_start_end());
    EXPECT_FALSE(g.kmers[0].uniqueRefStart);
    EXPECT_TRUE(g.kmers[1].uniqueRefEnd);
    EXPECT_EQ(g.kmers[1].refidx, 4);
    std::vector<PathHaplotype> paths;
    ASSERT_TRUE(g.enumeratePaths(false, 10, paths));
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_FALSE(paths[0].startsAtRefStart);
    EXPECT_TRUE(paths[0].endsAtRefEnd);
    // clear hands the pool out again from the top down.
    g.clear();
    EXPECT_EQ(g.takeOccurrenceList(4), snk);
    EXPECT_EQ(g.takeOccurrenceList(4), src);
    EXPECT_EQ(g.takeOccurrenceList(4), 2);
}

TEST(KmerPathGraphTest, ThirtyBubblesStopAtThePathBound) {
    KmerPathGraph g;
    const int bubbles = 30;
    makeVertices(g, 3, bubbles + 1);
    for (int i = 0; i < bubbles; ++i) {
        g.addPath(i, i + 1, "ACGAACG", 1);
        g.addPath(i, i + 1, "ACGTACG", 0);
    }
    EXPECT_EQ(g.countPaths(1000000), 1000001);
    std::vector<PathHaplotype> paths;
    EXPECT_FALSE(g.enumeratePaths(false, 10000, paths));
    EXPECT_TRUE(paths.empty());
    // Twelve bubbles give 4096 paths, all distinct.
    KmerPathGraph small;
    makeVertices(small, 3, 13);
    for (auto& v : small.kmers) v.isRef = true;
    for (int i = 0; i < 12; ++i) {
        small.addPath(i, i + 1, "ACGAACG", 1);
        small.addPath(i, i + 1, "ACGTACG", 0);
    }
    ASSERT_TRUE(small.enumeratePaths(false, 10000, paths));
    EXPECT_EQ(paths.size(), 4096u);
    EXPECT_EQ(paths[0].bases.size(), size_t(3 + 12 * 4));
    EXPECT_TRUE(paths[0].allRef);
}

namespace {

struct DeepResult {
    bool loop = true, indel = true, enumerated = false;
    size_t paths = 0;
};

void makeChain(KmerPathGraph& g, int n) {
    makeVertices(g, 3, n);
    g.ref_source = 0;
    g.ref_sink = n - 1;
    for (int i = 0; i < n; ++i) {
        g.kmers[size_t(i)].isRef = true;
        g.kmers[size_t(i)].refidx = int16_t(i % 30000);
    }
    for (int i = 0; i + 1 < n; ++i) g.addPath(i, i + 1, "ACGT", 1);
}

void* walkDeepChain(void* arg) {
    auto* out = static_cast<DeepResult*>(arg);
    KmerPathGraph g;
    makeChain(g, 100000);
    out->loop = g.markLoops();
    out->indel = g.detectLongIndel(100);
    // Every vertex keeps its whole suffix path, so enumeration gets a shorter chain that
    // would still overflow this stack by recursion.
    KmerPathGraph shorter;
    makeChain(shorter, 8000);
    std::vector<PathHaplotype> paths;
    out->enumerated = shorter.enumeratePaths(false, 10, paths);
    out->paths = paths.size();
    return nullptr;
}

}  // namespace

TEST(KmerPathGraphTest, DeepGraphOnASmallStack) {
    // 100000 vertices in a row on a 256 KiB stack: the walks keep their own stacks.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    DeepResult result;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, walkDeepChain, &result), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_FALSE(result.loop);
    EXPECT_FALSE(result.indel);
    EXPECT_TRUE(result.enumerated);
    EXPECT_EQ(result.paths, 1u);
}
