// Read threading: reference ends, sample groups, counts, repeated k-mers, bad input, and the
// all-unique build against the de Bruijn graph computed here from its definition.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "HaplotypeTestSupport.h"
#include "KmerGraphTestSupport.h"
#include "algo/assembler/ReadSequenceKmerGraphBuilder.h"

using namespace GRAPH;
using hxtest::KEdge;
using hxtest::KVertex;

namespace {

// The definition in the last test keys its per-sample maps by these pointers, so each group must
// always use the same array.
const char kSampleA[] = "sampleA";
const char kSampleB[] = "sampleB";

// The builder is given a reference to table, and table is declared first so that it is destroyed
// after builder and graph.
struct Built {
    KmerTable table;
    int32_t counter = 0;
    std::unique_ptr<ReadSequenceKmerGraphBuilder> builder;
    std::unique_ptr<SeqKmerGraph> graph;
};

// Forwards the k-mer size, capacity and repeated-reference switch, and keeps the graph that either
// build returns. A null graph means the build refused the input.
void build(Built& b, const AssemblyInput& input, int32_t k, bool allUnique, int32_t capacity = 1,
           bool allowRepeatedRef = false) {
    b.builder = std::make_unique<ReadSequenceKmerGraphBuilder>(b.table, input, k, false, capacity,
                                                               allowRepeatedRef);
    b.graph = allUnique ? b.builder->buildGraphAllUnique(&b.counter, 0) : b.builder->buildGraph(&b.counter, 0);
}

// Scans every edge and returns the first whose ends spell the two k-mers, or null if none does.
const KEdge* findEdge(const SeqKmerGraph& g, const std::string& from, const std::string& to) {
    for (const KEdge& e : g.edges())
        if (e.source->data.sequence() == from && e.target->data.sequence() == to) return &e;
    return nullptr;
}

}  // namespace

// A reference of exactly k bases has one k-mer, so its single vertex is both the reference source
// and the reference sink, and there are no edges.
TEST(ReadSequenceKmerGraphBuilderTest, KBaseReferenceIsOneVertexBothEnds) {
    const std::string ref = "ACGTACG";
    AssemblyInput input;
    input.add("ref", kUnnamedSample, ref.data(), 0, 7, 1, true);
    Built b;
    build(b, input, 7, false);
    ASSERT_TRUE(b.graph);
    ASSERT_EQ(b.graph->num_vertices(), 1u);
    EXPECT_EQ(b.graph->num_edges(), 0u);
    EXPECT_EQ(b.graph->cachedRefSource, b.graph->cachedRefSink);
    EXPECT_EQ(b.graph->vertices().front().data.suffix, '+');
}

TEST(ReadSequenceKmerGraphBuilderTest, CountsWeightEdgesAndSamplesFlushSeparately) {
    const std::string ref = hxtest::randomBases(40, 3);
    std::string allele = ref;
    // The changed base 20 lies in the 9-mer 13..21, so the edge from the 8-mer at 13 to the 8-mer
    // at 14 is threaded only by allele sequences.
    allele[20] = allele[20] == 'A' ? 'C' : 'A';
    AssemblyInput input;
    input.add("ref", kUnnamedSample, ref.data(), 0, 40, 1, true);
    input.add("activeAllele", kUnnamedSample, allele.data(), 0, 40, 1000, false);
    // Sample A threads the allele twice, sample B five times: capacity 1 keeps the larger.
    for (int i = 0; i < 2; ++i) input.add("a", kSampleA, allele.data(), 0, 40, 1, false);
    for (int i = 0; i < 5; ++i) input.add("b", kSampleB, allele.data(), 0, 40, 1, false);
    Built b;
    build(b, input, 8, false);
    ASSERT_TRUE(b.graph);
    const KEdge* alt = findEdge(*b.graph, allele.substr(13, 8), allele.substr(14, 8));
    ASSERT_TRUE(alt);
    EXPECT_FALSE(alt->data.isRef);
    // The allele's count of 1000 comes from the unnamed group, and 1000 + 2 + 5 = 1007. With
    // capacity 1 the pruning multiplicity is the largest single group, 1000.
    EXPECT_EQ(alt->data.multiplicity, 1000 + 2 + 5);
    EXPECT_EQ(alt->data.pruningMultiplicity(), 1000);
    const KEdge* shared = findEdge(*b.graph, ref.substr(0, 8), ref.substr(1, 8));
    ASSERT_TRUE(shared);
    EXPECT_TRUE(shared->data.isRef);
    // A sequence may start on the reference source; it only never steps into it.
    EXPECT_EQ(shared->data.multiplicity, 1 + 1000 + 2 + 5);

    // Without the big allele, the pruning multiplicity is the larger per-sample count.
    AssemblyInput twoSamples;
    // Copies the reference (index 0) and the reads, dropping the count-1000 allele at index 1.
    twoSamples.sequences.assign(input.sequences.begin(), input.sequences.begin() + 1);
    twoSamples.sequences.insert(twoSamples.sequences.end(), input.sequences.begin() + 2, input.sequences.end());
    Built c;
    build(c, twoSamples, 8, false);
    const KEdge* alt2 = findEdge(*c.graph, allele.substr(13, 8), allele.substr(14, 8));
    ASSERT_TRUE(alt2);
    // The multiplicity is 2 + 5 = 7, and the pruning multiplicity is sample B's 5.
    EXPECT_EQ(alt2->data.multiplicity, 7);
    EXPECT_EQ(alt2->data.pruningMultiplicity(), 5);
}

TEST(ReadSequenceKmerGraphBuilderTest, NoReadEdgeEntersTheReferenceSource) {
    const std::string ref = hxtest::randomBases(30, 5);
    // The read runs into the reference's first k-mer from a base before it.
    const std::string read = "T" + ref.substr(0, 20);
    AssemblyInput input;
    input.add("ref", kUnnamedSample, ref.data(), 0, 30, 1, true);
    input.add("r", kSampleA, read.data(), 0, int32_t(read.size()), 1, false);
    Built b;
    build(b, input, 6, false);
    KVertex* source = b.graph->get_ref_source();
    EXPECT_TRUE(source->in.empty());
    int copies = 0;
    // With k = 6 the reference's first k-mer appears on two vertices: the reference source and a
    // separate copy on the read's path.
    for (auto& v : b.graph->vertices()) copies += v.data.sequence() == ref.substr(0, 6);
    EXPECT_EQ(copies, 2);
    // The all-unique build merges on it instead.
    Built u;
    build(u, input, 6, true);
    // In the all-unique build the read's leading "T" k-mer joins the reference source itself,
    // which gives the source one incoming edge.
    EXPECT_EQ(u.graph->cachedRefSource->in.size(), 1u);
}

TEST(ReadSequenceKmerGraphBuilderTest, RepeatedReferenceKmer) {
    // TTTT occurs several times in this reference. With k = 4 the default build refuses it and
    // returns a null graph, and allowRepeatedRef builds it without a cycle.
    const std::string ref = "ACGTTTTTTTTGCA";
    AssemblyInput input;
    input.add("ref", kUnnamedSample, ref.data(), 0, int32_t(ref.size()), 1, true);
    input.add("r", kSampleA, ref.data(), 1, int32_t(ref.size()), 1, false);
    Built refused;
    build(refused, input, 4, false);
    EXPECT_FALSE(refused.graph);
    Built allowed;
    build(allowed, input, 4, false, 1, true);
    ASSERT_TRUE(allowed.graph);
    EXPECT_FALSE(allowed.graph->hasCycle());
    // All unique: the reference steps back onto its own TTTT vertex, making a cycle.
    Built unique;
    build(unique, input, 4, true);
    ASSERT_TRUE(unique.graph);
    EXPECT_TRUE(unique.graph->hasCycle());
    EXPECT_TRUE(hxtest::spellsSourceToSink(*unique.graph, ref));
}

TEST(ReadSequenceKmerGraphBuilderTest, BadInputGivesDefinedGraphs) {
    // The short read has fewer than k bases. oneWindow covers 10..15 with exactly one 5-mer, and
    // withN spans the NN at 5..6. The graph has 16 - 5 + 1 = 12 vertices, the reference's k-mers
    // and no others.
    const std::string ref = "ACGTANNCGTAGGATC";
    const std::string shortRead = "ACG";
    AssemblyInput input;
    input.add("ref", kUnnamedSample, ref.data(), 0, int32_t(ref.size()), 1, true);
    input.add("short", kSampleA, shortRead.data(), 0, 3, 1, false);
    input.add("oneWindow", kSampleA, ref.data(), 10, 15, 1, false);
    input.add("withN", kSampleA, ref.data(), 2, 12, 1, false);
    Built b;
    build(b, input, 5, false);
    ASSERT_TRUE(b.graph);
    EXPECT_TRUE(hxtest::spellsSourceToSink(*b.graph, ref));
    EXPECT_EQ(b.graph->num_vertices(), ref.size() - 4);

    // Empty input still yields a graph, with no vertices and no reference source.
    AssemblyInput empty;
    Built e;
    build(e, empty, 5, false);
    ASSERT_TRUE(e.graph);
    EXPECT_EQ(e.graph->num_vertices(), 0u);
    EXPECT_EQ(e.graph->get_ref_source(), nullptr);

    AssemblyInput shortRegion;
    // A 4-base reference is shorter than k = 5, so it has no k-mer and gives no vertex.
    shortRegion.add("ref", kUnnamedSample, ref.data(), 0, 4, 1, true);
    Built s;
    build(s, shortRegion, 5, false);
    ASSERT_TRUE(s.graph);
    EXPECT_EQ(s.graph->num_vertices(), 0u);
}

// One vertex per distinct k-mer; each edge's multiplicity is the count-weighted number of
// (k+1)-mer occurrences in [start, stop); with capacity 1 the pruning multiplicity is the
// larger per-sample count.
TEST(ReadSequenceKmerGraphBuilderTest, AllUniqueBuildIsTheDeBruijnGraph) {
    // The fixed seed makes all 40 rounds the same on every run.
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        // k ranges from 3 to 10.
        const int k = 3 + int(rng() % 8);
        // Odd rounds: a small alphabet and a short motif make many repeats.
        std::string ref;
        if (round % 2) {
            // The motif is 2 to 5 bases long and is appended four times in five, otherwise 3
            // random bases. The loop stops at the first length of at least 80.
            const std::string motif = hxtest::randomBases(2 + rng() % 4, uint32_t(round));
            while (ref.size() < 80) ref += rng() % 5 ? motif : hxtest::randomBases(3, uint32_t(rng()));
        } else {
            ref = hxtest::randomBases(80, uint32_t(round + 100));
        }
        std::vector<std::string> reads;
        std::vector<const char*> samples;
        std::vector<int> counts;
        for (int r = 0; r < 12; ++r) {
            // Each read starts at an offset from 0 to 59 and is 5 to 24 bases long, clamped at the
            // reference end. One read in three gets one base redrawn, which may come out
            // unchanged.
            const size_t from = rng() % 60, len = 5 + rng() % 20;
            std::string read = ref.substr(from, len);
            if (rng() % 3 == 0 && !read.empty()) read[rng() % read.size()] = "ACGT"[rng() % 4];
            reads.push_back(read);
            samples.push_back(rng() % 2 ? kSampleA : kSampleB);
            counts.push_back(1 + int(rng() % 3));
        }
        AssemblyInput input;
        input.add("ref", kUnnamedSample, ref.data(), 0, int32_t(ref.size()), 1, true);
        std::vector<int32_t> starts;
        for (size_t r = 0; r < reads.size(); ++r) {
            // A start of 0 to 2 skips a few leading bases. Since every read has at least 5 bases,
            // the range stays inside the read.
            starts.push_back(int32_t(rng() % 3));
            input.add("r", samples[r], reads[r].data(), starts[r], int32_t(reads[r].size()), counts[r], false);
        }

        // The definition: k-mers of every sequence with two windows in [start, stop) and the
        // (k+1)-mers linking them, weighted by count, per sample group.
        std::set<std::string> kmers;
        std::map<std::pair<std::string, std::string>, std::map<const char*, int>> edges;
        for (const AssemblySequence& s : input.sequences) {
            const std::string text(s.bases + s.start, size_t(s.stop - s.start));
            // A sequence with fewer than k + 1 bases in its range adds neither k-mers nor edges,
            // because the builder needs at least one (k+1)-mer from it.
            if (int(text.size()) < k + 1) continue;
            for (size_t i = 0; i + k <= text.size(); ++i) kmers.insert(text.substr(i, k));
            for (size_t i = 0; i + k + 1 <= text.size(); ++i)
                edges[{text.substr(i, k), text.substr(i + 1, k)}][s.sample] += s.count;
        }

        Built b;
        build(b, input, k, true);
        ASSERT_TRUE(b.graph);
        std::set<std::string> vertexKmers;
        for (auto& v : b.graph->vertices()) vertexKmers.insert(std::string(v.data.sequence()));
        // The vertex count equals the number of distinct k-mers only if no k-mer appears on two
        // vertices.
        EXPECT_EQ(b.graph->num_vertices(), vertexKmers.size()) << "round " << round;
        EXPECT_EQ(vertexKmers, kmers) << "round " << round;
        ASSERT_EQ(b.graph->num_edges(), edges.size()) << "round " << round;
        for (const auto& [key, perSample] : edges) {
            const KEdge* e = findEdge(*b.graph, key.first, key.second);
            ASSERT_TRUE(e) << key.first << "->" << key.second;
            // total is the expected multiplicity. best, the largest per-sample sum, is the
            // expected pruning multiplicity with capacity 1.
            int total = 0, best = 0;
            for (const auto& [sample, n] : perSample) {
                total += n;
                best = std::max(best, n);
            }
            EXPECT_EQ(e->data.multiplicity, total);
            EXPECT_EQ(e->data.pruningMultiplicity(), best);
        }
        EXPECT_TRUE(hxtest::spellsSourceToSink(*b.graph, ref)) << "round " << round;
    }
}
