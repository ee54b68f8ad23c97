// Sequence-graph simplification: the diamond, tail and suffix cases worked by hand, the loop
// guard on a graph that keeps rewriting itself, and on random small graphs the invariant that
// matters: every step keeps the set of texts the graph's paths spell (enumerated by brute
// force), in both modes, and every debug dump is accepted by Graphviz dot.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "SeqGraphTestSupport.h"
#include "algo/assembler/SeqGraphSimplify.h"
#include "support/TestSupport.h"

namespace {

using hxtest::SeqGraphFixture;
using hxtest::SVertex;

SVertex* withBases(GRAPH::SeqStringGraph& g, const std::string& bases) {
    SVertex* found = nullptr;
    for (SVertex& v : g.vertices())
        if (v.data.bases == bases) {
            EXPECT_EQ(found, nullptr) << "two vertices " << bases;
            found = &v;
        }
    EXPECT_NE(found, nullptr) << "no vertex " << bases;
    return found;
}

const GRAPH::SeqEdge* edgeBetween(const SVertex* a, const SVertex* b) {
    for (const GRAPH::SeqEdge* e : a->out)
        if (e->target == b) return e;
    return nullptr;
}

TEST(SeqGraphSimplify, DiamondSharedBasesAreFactoredOut) {
    SeqGraphFixture f;
    SVertex* top = f.v("GGG");
    SVertex* m1 = f.v("ACGTA");
    SVertex* m2 = f.v("ACTTA");
    SVertex* bottom = f.v("CCC");
    f.e(top, m1, 3, true);
    f.e(top, m2, 5);
    f.e(m1, bottom, 4, true);
    f.e(m2, bottom, 6);
    ASSERT_TRUE(GRAPH::mergeDiamonds(f.graph, top));
    GRAPH::SeqStringGraph& g = f.graph;
    SVertex* ac = withBases(g, "AC");
    SVertex* g1 = withBases(g, "G");
    SVertex* t1 = withBases(g, "T");
    SVertex* ta = withBases(g, "TA");
    ASSERT_TRUE(ac && g1 && t1 && ta);
    EXPECT_EQ(g.num_vertices(), 6u);
    struct Want {
        const SVertex *a, *b;
        int32_t multiplicity;
        bool ref;
    };
    for (const Want& w : {Want{top, ac, 1, true}, Want{ac, g1, 3, true}, Want{ac, t1, 5, false},
                          Want{g1, ta, 4, true}, Want{t1, ta, 6, false}, Want{ta, bottom, 1, true}}) {
        const GRAPH::SeqEdge* e = edgeBetween(w.a, w.b);
        ASSERT_NE(e, nullptr) << w.a->data.bases << "->" << w.b->data.bases;
        EXPECT_EQ(e->data.multiplicity, w.multiplicity) << w.a->data.bases << "->" << w.b->data.bases;
        EXPECT_EQ(e->data.isRef, w.ref) << w.a->data.bases << "->" << w.b->data.bases;
    }
    EXPECT_EQ(g.num_edges(), 6u);
}

TEST(SeqGraphSimplify, DiamondWithoutSharedBasesOnlyNumbersTwoIds) {
    SeqGraphFixture f;
    SVertex* top = f.v("GGG");
    SVertex* bottom = f.v("TTT");
    for (const char* m : {"A", "C"}) {
        SVertex* v = f.v(m);
        f.e(top, v, 1);
        f.e(v, bottom, 1);
    }
    const int32_t before = f.counter;
    EXPECT_FALSE(GRAPH::mergeDiamonds(f.graph, top));
    EXPECT_EQ(f.counter, before + 2);
    EXPECT_EQ(f.graph.num_vertices(), 4u);
    EXPECT_EQ(f.graph.num_edges(), 4u);
}

TEST(SeqGraphSimplify, MiddlesMadeOfPrefixAndSuffixBecomeOneSummedEdge) {
    SeqGraphFixture f;
    SVertex* top = f.v("GGG");
    SVertex* bottom = f.v("TTT");
    int32_t mult = 1;
    for (int i = 0; i < 2; ++i) {
        SVertex* v = f.v("ACG");
        f.e(top, v, mult++);
        f.e(v, bottom, mult++);
    }
    ASSERT_TRUE(GRAPH::mergeDiamonds(f.graph, top));
    SVertex* acg = withBases(f.graph, "ACG");
    ASSERT_NE(acg, nullptr);
    const GRAPH::SeqEdge* e = edgeBetween(acg, bottom);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data.multiplicity, 1 + 2 + 3 + 4);
    EXPECT_EQ(hxtest::spelledSet(f.graph), std::set<std::string>{"GGGACGTTT"});
}

TEST(SeqGraphSimplify, TailsMergeFromTenSharedBases) {
    for (int shared : {9, 10}) {
        SeqGraphFixture f;
        SVertex* top = f.v("GGG");
        const std::string common(size_t(shared), 'T');
        f.e(top, f.v("A" + common), 2);
        f.e(top, f.v("C" + common), 3);
        const auto spelled = hxtest::spelledSet(f.graph);
        EXPECT_EQ(GRAPH::mergeTails(f.graph, top), shared == 10) << shared;
        EXPECT_EQ(hxtest::spelledSet(f.graph), spelled) << shared;
        if (shared == 10) {
            EXPECT_NE(withBases(f.graph, common), nullptr);
        }
    }
}

// Predecessors CCC and CC of one vertex share the suffix CC; the split is refused when the
// reference source would be the suffix alone, or when every predecessor is the suffix. Each
// attempt past the safety check numbers one id.
TEST(SeqGraphSimplify, SuffixSplitAndItsRefusals) {
    struct Case {
        const char* name;
        std::string a, b;
        bool refFromB;  // the reference runs b -> v, making b the reference source
        bool splits;
        int32_t newIds;  // the suffix template, then a suffix and maybe a prefix per predecessor
    };
    for (const Case& c : {Case{"splits", "ACC", "GCC", false, true, 5},
                          Case{"reference source is the suffix", "ACC", "CC", true, false, 1},
                          Case{"predecessor is the suffix, not the source", "ACC", "CC", false, true, 4},
                          Case{"every predecessor is the suffix", "CC", "CC", false, false, 1},
                          Case{"no common suffix", "CA", "CG", false, false, 1}}) {
        SeqGraphFixture f;
        SVertex* a = f.v(c.a);
        SVertex* b = f.v(c.b);
        SVertex* v = f.v("TTT");
        SVertex* pa = f.v("G");
        f.e(pa, a, 1);
        f.e(a, v, 2, !c.refFromB);
        f.e(b, v, 3, c.refFromB);
        if (!c.refFromB) f.e(pa, b, 1);
        const auto spelled = hxtest::spelledSet(f.graph);
        const int32_t before = f.counter;
        EXPECT_EQ(GRAPH::split(f.graph, v), c.splits) << c.name;
        EXPECT_EQ(hxtest::spelledSet(f.graph), spelled) << c.name;
        EXPECT_EQ(f.counter, before + c.newIds) << c.name;
    }
    // A predecessor that is also a successor would close a cycle: not even numbered.
    SeqGraphFixture f;
    SVertex* a = f.v("ACC");
    SVertex* b = f.v("GCC");
    SVertex* v = f.v("T");
    f.e(a, v, 1);
    f.e(b, v, 1);
    f.e(v, a, 1);
    const int32_t before = f.counter;
    EXPECT_FALSE(GRAPH::split(f.graph, v));
    EXPECT_EQ(f.counter, before);
}

// CCC and CC joining C: the suffix split and the chain zip undo each other forever, every
// pass with new ids, until the guard after 101 passes.
TEST(SeqGraphSimplify, LoopGuardStopsARewritingGraph) {
    auto build = [](SeqGraphFixture& f) {
        SVertex* sink = f.v("C");
        f.e(f.v("CCC"), sink, 6, true);
        f.e(f.v("CC"), sink, 3);
    };
    for (const auto& [passes, finishes] : std::vector<std::pair<int32_t, bool>>{{101, true}, {102, false}}) {
        SeqGraphFixture f;
        build(f);
        EXPECT_EQ(GRAPH::simplifyGraph(false, f.graph, "", passes), finishes) << passes;
        EXPECT_EQ(hxtest::spelledSet(f.graph), (std::set<std::string>{"CCCC", "CCC"}));
    }
    // In debug mode the guard writes the graph under the dump prefix, and an unwritable
    // dump only warns.
    hxtest::TempDir dir;
    for (const std::string& prefix : {dir.file("x-"), dir.file("missing/x-")}) {
        SeqGraphFixture f;
        build(f);
        bool finished = true;
        hxtest::captureStderr([&] { finished = GRAPH::simplifyGraph(true, f.graph, prefix, INT32_MAX); });
        EXPECT_FALSE(finished);
    }
    std::ifstream dump(dir.file("x-debugMeMark.dot"));
    std::string first;
    std::getline(dump, first);
    EXPECT_EQ(first, "digraph assemblyGraphs {");
}

TEST(SeqGraphSimplify, GraphEqualsComparesIdsAndEdgesNotBases) {
    SeqGraphFixture f;
    SVertex* a = f.v("AC");
    SVertex* b = f.v("GT");
    f.e(a, b, 2, true);
    auto copy = GRAPH::cloneGraph(f.graph);
    EXPECT_TRUE(GRAPH::graphEquals(f.graph, *copy));
    copy->vertices().front().data.bases = "TTTT";
    EXPECT_TRUE(GRAPH::graphEquals(f.graph, *copy));
    copy->edges().front().data.multiplicity = 3;
    EXPECT_FALSE(GRAPH::graphEquals(f.graph, *copy));
    auto other = GRAPH::cloneGraph(f.graph);
    other->vertices().back().data.id = 99;
    EXPECT_FALSE(GRAPH::graphEquals(f.graph, *other));
}

// Random graphs: each transformation, the pass in both modes and whole runs keep the spelled
// texts; the debug dumps parse with dot.
TEST(SeqGraphSimplify, RandomGraphsKeepWhatTheySpell) {
    hxtest::TempDir dir;
    // The loop guard of a debug run writes its graph under the prefix.
    const std::string prefix = dir.file("p.");
    std::string dumps;
    int changedGraphs = 0;
    for (int seed = 0; seed < 300; ++seed) {
        std::mt19937 rng{uint32_t(seed)};
        SeqGraphFixture f;
        hxtest::randomGraph(f, rng, 4 + seed % 8);
        const auto want = hxtest::spelledSet(f.graph);
        SeqGraphFixture g;
        std::mt19937 rng2{uint32_t(seed)};
        hxtest::randomGraph(g, rng2, 4 + seed % 8);
        // One transformation kind at a time.
        std::set<int32_t> tried;
        using Step = std::function<bool(GRAPH::SeqStringGraph&)>;
        auto perVertex = [](bool (*t)(GRAPH::SeqStringGraph&, GRAPH::SeqVertex*)) {
            return Step([t](GRAPH::SeqStringGraph& gr) { return GRAPH::applyUntilComplete(gr, t); });
        };
        const std::vector<std::pair<const char*, Step>> steps = {
            {"zip", Step(GRAPH::zipLinearChains)},
            {"diamonds", perVertex(GRAPH::mergeDiamonds)},
            {"tails", perVertex(GRAPH::mergeTails)},
            {"split", Step([&](GRAPH::SeqStringGraph& gr) { return GRAPH::splitCommonSuffixes(gr, tried); })},
            {"merge suffixes", perVertex(GRAPH::mergeCommonSuffixes)}};
        for (int round = 0; round < 3; ++round)
            for (const auto& [name, step] : steps) {
                tried.clear();
                changedGraphs += step(f.graph);
                ASSERT_EQ(hxtest::spelledSet(f.graph), want) << "seed " << seed << " step " << name;
            }
        // Whole runs in both modes.
        GRAPH::simplifyGraph(false, f.graph, "", INT32_MAX);
        EXPECT_EQ(hxtest::spelledSet(f.graph), want) << "seed " << seed;
        const std::string text = hxtest::captureStderr([&] { GRAPH::simplifyGraph(true, g.graph, prefix, INT32_MAX); });
        EXPECT_EQ(hxtest::spelledSet(g.graph), want) << "seed " << seed << " debug";
        if (seed < 20) dumps += text;
    }
    EXPECT_GT(changedGraphs, 200);
    const auto split = hxtest::splitDumps(dumps);
    ASSERT_GT(split.size(), 50u);
    std::string all;
    for (size_t i = 0; i < split.size(); ++i) {
        EXPECT_EQ(split[i].first.rfind(prefix + "simplifyGraph.", 0), 0u) << split[i].first;
        const std::string path = dir.file("g" + std::to_string(i) + ".dot");
        hxtest::writeFile(path, split[i].second);
        all += " " + path;
    }
    const hxtest::CommandResult r = hxtest::run("dot -Tcanon -o /dev/null" + all);
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
