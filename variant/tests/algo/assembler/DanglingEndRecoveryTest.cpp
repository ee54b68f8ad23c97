// Dangling tails and heads are rejoined to the reference so the variant path reaches both
// reference ends; unsuitable branches are left alone.
#include <gtest/gtest.h>

#include "HaplotypeTestSupport.h"
#include "KmerGraphTestSupport.h"
#include "algo/assembler/ReadSequenceKmerGraphBuilder.h"
#include "algo/assembler/SeqKmerGraphUtil.h"

using namespace GRAPH;

namespace {

const char kSample[] = "sample";
constexpr int32_t kK = 10;

char otherBase(char c) { return c == 'A' ? 'C' : 'A'; }

// The reference and copies of one read (with an SNV) threaded into a graph.
struct Threaded {
    Threaded(const std::string& refText, const std::string& readText, int32_t start, int copies)
        : ref(refText), read(readText) {
        input.add("ref", kUnnamedSample, ref.data(), 0, int32_t(ref.size()), 1, true);
        for (int i = 0; i < copies; ++i)
            input.add("r", kSample, read.data(), start, int32_t(read.size()), 1, false);
        ReadSequenceKmerGraphBuilder builder(table, input, kK, false, 1, false);
        graph = builder.buildGraph(&counter, 0);
        context.table = &table;
        context.graph = graph.get();
    }
    std::string ref, read;
    AssemblyInput input;
    KmerTable table;
    int32_t counter = 0;
    std::unique_ptr<SeqKmerGraph> graph;
    DanglingRecoveryContext context;
};

}  // namespace

TEST(DanglingEndRecoveryTest, TailAfterAnSnvRejoinsTheReference) {
    const std::string ref = hxtest::randomBases(80, 21);
    std::string hap = ref;
    hap[50] = otherBase(hap[50]);
    struct Case {
        size_t readEnd;  // bases of the read after the SNV: readEnd - 51
        int32_t minLength;
        bool merged;
    } cases[] = {
        {57, 4, true},   // 7 alt k-mers after the ancestor
        {55, 4, true},   // 5 alt k-mers: the path of 6 is longer than the minimum
        {53, 4, false},  // 3 alt k-mers: a path of 4 is not longer than 4
        {53, 0, true},   // minimum 0 still needs the ancestor and one more
    };
    for (const Case& c : cases) {
        Threaded t(ref, hap.substr(0, c.readEnd), 20, 3);
        ASSERT_FALSE(hxtest::spellsSourceToSink(*t.graph, hap));
        recoverDanglingTails(t.context, 2, c.minLength);
        EXPECT_EQ(hxtest::spellsSourceToSink(*t.graph, hap), c.merged) << c.readEnd;
        EXPECT_TRUE(hxtest::spellsSourceToSink(*t.graph, ref));
    }
    // A weak tail (below the prune factor) is not followed.
    Threaded weak(ref, hap.substr(0, 57), 20, 1);
    recoverDanglingTails(weak.context, 2, 4);
    EXPECT_FALSE(hxtest::spellsSourceToSink(*weak.graph, hap));
}

TEST(DanglingEndRecoveryTest, HeadBeforeAnSnvRejoinsAndExtendsAgainstTheReference) {
    const std::string ref = hxtest::randomBases(80, 22);
    std::string hap = ref;
    hap[30] = otherBase(hap[30]);
    // Reads starting 4 bases before the SNV: the head is shorter than the merge position and
    // is extended with reference bases; the new k-mers must stay readable after the build's
    // sequences are gone, so they live in the table.
    Threaded t(ref, hap.substr(26, 40), 0, 3);
    const size_t before = t.graph->num_vertices();
    recoverDanglingHeads(t.context, 2, 4);
    EXPECT_TRUE(hxtest::spellsSourceToSink(*t.graph, hap));
    EXPECT_GT(t.graph->num_vertices(), before);
    for (auto& e : t.graph->edges())
        if (!e.data.isRef) { EXPECT_GE(e.data.multiplicity, 1); }

    // A head that starts further back merges without extension.
    Threaded longer(ref, hap.substr(15, 40), 0, 3);
    const size_t vertices = longer.graph->num_vertices();
    recoverDanglingHeads(longer.context, 2, 4);
    EXPECT_TRUE(hxtest::spellsSourceToSink(*longer.graph, hap));
    EXPECT_EQ(longer.graph->num_vertices(), vertices);

    // Two mismatches within one k-mer's worth of alignment: too many.
    std::string two = hap;
    two[27] = otherBase(two[27]);
    Threaded twice(ref, two.substr(22, 40), 0, 3);
    recoverDanglingHeads(twice.context, 2, 4);
    EXPECT_FALSE(hxtest::spellsSourceToSink(*twice.graph, two));
}

TEST(DanglingEndRecoveryTest, MergeIndexOutsideThePathFails) {
    hxtest::HandGraph h(3);
    auto ref = h.path("ACGTAC", 1, true);
    auto tail = h.vertex("CGG");
    h.edge(ref[0], tail, 3);
    SeqKmerGraph& g = h.graph;
    DanglingRecoveryContext context{-1, &h.table, &g};
    DanglingMergeRecord record;
    record.danglingPath = {ref[0], tail};
    record.referencePath = {ref[0], ref[1]};
    record.referencePathString = "GT";
    record.danglingPathString = "GT";
    // A leading deletion with a one-base suffix match points one past the reference path.
    record.cigar = Cigar{cigarElement(CIGAR_D, 1), cigarElement(CIGAR_M, 1)};
    const size_t edges = g.num_edges();
    EXPECT_EQ(mergeDanglingTail(context, record), 0);
    EXPECT_EQ(g.num_edges(), edges);
    // A suffix match onto an existing edge counts as merged and adds nothing.
    record.danglingPathString = "CT";
    record.cigar = Cigar{cigarElement(CIGAR_M, 2)};
    record.referencePath = {ref[0], ref[1], ref[2]};
    record.referencePathString = "GTA";
    EXPECT_EQ(mergeDanglingTail(context, record), 1);
    EXPECT_EQ(g.num_edges(), edges);
}
