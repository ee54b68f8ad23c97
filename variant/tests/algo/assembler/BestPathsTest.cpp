// Best paths of a sequence graph against the textbook definition: every source-to-sink path
// enumerated by brute force and scored as the sum of log10(weight / total usable weight) over
// its edges (weight = multiplicity, at least 0.5), best first; and the haplotypes
// findBestPaths keeps from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "SeqGraphTestSupport.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/BestPaths.h"
#include "algo/assembler/HCLocalAssembler.h"
#include "algo/assembler/Haplotype.h"

namespace {

using hxtest::SeqGraphFixture;
using hxtest::SVertex;

// (score, bases) of every path from the reference source to the reference sink.
std::vector<std::pair<double, std::string>> enumerate(const GRAPH::SeqStringGraph& g) {
    const SVertex* source = g.get_ref_source();
    const SVertex* sink = g.get_ref_sink();
    std::map<const SVertex*, bool> reaches;
    std::function<bool(const SVertex*)> canReach = [&](const SVertex* v) {
        auto it = reaches.find(v);
        if (it != reaches.end()) return it->second;
        bool r = v->out.empty() ? v == sink : false;
        for (const GRAPH::SeqEdge* e : v->out) r = canReach(e->target) || r;
        return reaches[v] = r;
    };
    std::vector<std::pair<double, std::string>> out;
    std::function<void(const SVertex*, double, std::string)> walk = [&](const SVertex* v, double score,
                                                                       std::string text) {
        text += v->data.bases;
        if (v->out.empty()) {
            if (v == sink) out.emplace_back(score, text);
            return;
        }
        double total = 0;
        for (const GRAPH::SeqEdge* e : v->out)
            if (canReach(e->target)) total += std::max(0.5, double(e->data.multiplicity));
        for (const GRAPH::SeqEdge* e : v->out)
            if (canReach(e->target))
                walk(e->target, score + std::log10(std::max(0.5, double(e->data.multiplicity)) / total), text);
    };
    walk(source, 0, "");
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    return out;
}

// The returned paths are real paths with their scores, and their scores are the best ones.
void expectBest(GRAPH::SeqStringGraph& g, int32_t K, const std::string& what) {
    const auto all = enumerate(g);
    std::vector<PathHaplotype> paths;
    GRAPH::bestPaths(g, K, paths);
    ASSERT_EQ(paths.size(), std::min(all.size(), size_t(K))) << what;
    std::multimap<std::string, double> byBases;
    for (const auto& [score, text] : all) byBases.emplace(text, score);
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_NEAR(paths[i].score, all[i].first, 1e-7) << what << " rank " << i;
        bool real = false;
        for (auto [it, end] = byBases.equal_range(paths[i].bases); it != end; ++it)
            real = real || std::fabs(it->second - paths[i].score) < 1e-7;
        EXPECT_TRUE(real) << what << " " << paths[i].bases;
        if (i > 0) {
            EXPECT_GE(paths[i - 1].score + 1e-8, paths[i].score) << what;
        }
    }
}

TEST(BestPaths, WorkedCases) {
    {
        SeqGraphFixture f;
        f.e(f.v("ACG"), f.v("TTA"), 5, true);
        std::vector<PathHaplotype> paths;
        GRAPH::bestPaths(f.graph, 128, paths);
        ASSERT_EQ(paths.size(), 1u);
        EXPECT_EQ(paths[0].bases, "ACGTTA");
        EXPECT_EQ(paths[0].score, 0);
        EXPECT_TRUE(paths[0].allRef);
    }
    // Bubbles of multiplicities 3/1 and 0/1 (0 weighs 0.5); a dead-end branch adds no weight.
    struct Bubble {
        int32_t refMult, altMult;
        double refScore, altScore;
    };
    for (const Bubble& b : {Bubble{3, 1, std::log10(3.0 / 4), std::log10(1.0 / 4)},
                            Bubble{0, 1, std::log10(0.5 / 1.5), std::log10(1.0 / 1.5)}}) {
        SeqGraphFixture f;
        SVertex* top = f.v("AAA");
        SVertex* r = f.v("C");
        SVertex* a = f.v("G");
        SVertex* bottom = f.v("TTT");
        f.e(top, r, b.refMult, true);
        f.e(r, bottom, 1, true);
        f.e(top, a, b.altMult);
        f.e(a, bottom, 1);
        f.e(top, f.v("GGGG"), 50);  // dead end
        std::vector<PathHaplotype> paths;
        GRAPH::bestPaths(f.graph, 128, paths);
        ASSERT_EQ(paths.size(), 2u);
        const bool refFirst = b.refScore > b.altScore;
        const PathHaplotype& ref = paths[refFirst ? 0 : 1];
        const PathHaplotype& alt = paths[refFirst ? 1 : 0];
        EXPECT_EQ(ref.bases, "AAACTTT");
        EXPECT_TRUE(ref.allRef);
        EXPECT_NEAR(ref.score, b.refScore, 1e-12);
        EXPECT_EQ(alt.bases, "AAAGTTT");
        EXPECT_FALSE(alt.allRef);
        EXPECT_NEAR(alt.score, b.altScore, 1e-12);
    }
}

// 5 x 5 x 8 = 200 distinct paths through three bubbles of distinct weights: the 128 kept are
// the 128 best of all 200.
TEST(BestPaths, KeepsTheKBestOf200) {
    SeqGraphFixture f;
    SVertex* prev = f.v("AAAA");
    int32_t mult = 1;
    for (int width : {5, 5, 8}) {
        SVertex* join = f.v("T");
        for (int i = 0; i < width; ++i) {
            SVertex* mid = f.v(std::string(size_t(i + 1), "ACG"[i % 3]));
            f.e(prev, mid, mult, i == 0);
            f.e(mid, join, 1, i == 0);
            mult = mult * 3 % 17 + 1;
        }
        prev = join;
    }
    ASSERT_EQ(enumerate(f.graph).size(), 200u);
    expectBest(f.graph, 128, "200 paths");
}

TEST(BestPaths, RandomGraphsMatchExhaustiveEnumeration) {
    for (int seed = 0; seed < 200; ++seed) {
        std::mt19937 rng{uint32_t(seed)};
        SeqGraphFixture f;
        hxtest::randomGraph(f, rng, 4 + seed % 9);
        expectBest(f.graph, seed % 2 ? 128 : 3, "seed " + std::to_string(seed));
    }
}

// A 41-base window: the reference path is offered and refused as a duplicate, a path with one
// SNP is kept with its CIGAR and score; with a 29-base window nothing but
// the reference is kept.
TEST(BestPaths, FindBestPathsKeepsWholeWindowAlignments) {
    const std::string left = "GATTACAGATCCTAGGCTAA", right = "CGTACGGTCAATGCCTAGTT";
    for (size_t trim : {0, 12}) {
        const std::string l = left.substr(trim / 2), r = right.substr(0, right.size() - (trim - trim / 2));
        const std::string ref = l + "C" + r;
        SeqGraphFixture f;
        SVertex* a = f.v(l);
        SVertex* c = f.v("C");
        SVertex* t = f.v("T");
        SVertex* b = f.v(r);
        f.e(a, c, 5, true);
        f.e(c, b, 5, true);
        f.e(a, t, 4);
        f.e(t, b, 4);
        std::unique_ptr<Haplotype> refHap(Haplotype::borrowing(ref.data(), ref.size(), true));
        refHap->loc = GenomeLoc("chr1", 100, 100 + int(ref.size()));
        refHap->cigar.append(CIGAR_M, uint32_t(ref.size()));
        AssemblyResultSet result;
        result.add(refHap.get());
        HCLocalAssembler assembler;
        GRAPH::findBestPaths(assembler, {&f.graph}, *refHap, result);
        const bool wide = ref.size() >= 30;
        ASSERT_EQ(result.size(), wide ? 2u : 1u) << ref.size();
        if (wide) {
            const Haplotype* alt = result.haplotypes()[1];
            EXPECT_FALSE(alt->isReference);
            EXPECT_EQ(std::string(alt->bases, alt->length), l + "T" + r);
            EXPECT_EQ(alt->cigar, Cigar{cigarElement(CIGAR_M, uint32_t(ref.size()))});
            EXPECT_NEAR(alt->score, std::log10(4.0 / 9), 1e-9);
            EXPECT_EQ(alt->loc.start, 100);
        }
    }
}

}  // namespace
