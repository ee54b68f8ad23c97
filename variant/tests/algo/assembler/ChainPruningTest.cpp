// Chains and their pruning: digamma and the log odds against Boost.Math, the adaptive
// passes (reference chains kept, a fractional second-pass rate, rate 0) and by-factor marks.
#include <gtest/gtest.h>

#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>

#include "KmerGraphTestSupport.h"
#include "algo/assembler/SeqBaseGraphUtil.h"

using namespace GRAPH;
using hxtest::HandGraph;
using hxtest::KVertex;

namespace {

// The log odds of one chain end computed from the formula with Boost.Math's functions.
double oracleEnd(int a, int total, double x) {
    const double d = total - a + 1.0, f = a + 1.0;
    const double g = std::exp(boost::math::digamma(d) - boost::math::digamma(f));
    const double w = (1 - x) / (1 - (1 - g) * x);
    const double u = w * (1 - w);
    return (a * w * (std::log1p(-x) - std::log(x)) + boost::math::lgamma(f) + boost::math::lgamma(d) -
            boost::math::lgamma(f + d) + a * u * (33 * u + 11) / (20 * u + 2)) /
           std::log(10.0);
}

// A reference path of weight refWeight with a side branch of weight branchWeight leaving at
// base 10 and rejoining at base 20 (an SNV bubble).
struct Bubble {
    explicit Bubble(int32_t refWeight, int32_t branchWeight) : h(5) {
        const std::string ref = "ACGTACCGATTGCAGGCTTACGATCCAGT";
        std::string alt = ref;
        alt[14] = 'T';
        refPath = h.path(ref, refWeight, true);
        // The alt k-mers covering base 14: windows 10 to 14.
        std::vector<KVertex*> side;
        for (int i = 10; i <= 14; ++i) side.push_back(h.vertex(alt.substr(size_t(i), 5)));
        h.edge(refPath[9], side[0], branchWeight);
        for (size_t i = 1; i < side.size(); ++i) h.edge(side[i - 1], side[i], branchWeight);
        h.edge(side.back(), refPath[15], branchWeight);
    }
    HandGraph h;
    std::vector<KVertex*> refPath;
};

size_t countNonRef(const std::vector<const Chain*>& chains) {
    size_t n = 0;
    for (const Chain* c : chains) n += !c->hasRefEdge();
    return n;
}

}  // namespace

TEST(ChainPruningTest, DigammaAgreesWithBoost) {
    EXPECT_NEAR(digamma(1), -0.5772156649015329, 1e-15);
    EXPECT_NEAR(digamma(1e-6), -1e6 - 0.5772156649015329, 2e-6);
    for (double x : {1e-6, 1e-5, 2e-5, 0.3, 1.0, 2.5, 17.0, 48.999, 49.0, 50.5, 1234.5})
        EXPECT_NEAR(digamma(x), boost::math::digamma(x), 1e-12 * std::max(1.0, std::fabs(digamma(x))))
            << x;
}

TEST(ChainPruningTest, ChainsAndLogOddsMatchTheFormula) {
    Bubble b(30, 3);
    const auto chains = getChains(b.h.graph);
    // Source to the branch point, the two sides of the bubble, and the rest.
    ASSERT_EQ(chains.size(), 4u);
    EXPECT_EQ(chains[0].edges.size(), 9u);
    EXPECT_EQ(chains[0].weight, 9 * 30);
    const Chain& alt = chains[1].hasRefEdge() ? chains[2] : chains[1];
    EXPECT_EQ(alt.edges.size(), 6u);
    for (double x : {0.001, 0.01, 0.2}) {
        const auto [left, right] = chainLogOdds(alt, x);
        EXPECT_NEAR(left, oracleEnd(3, 33, x), 1e-9);
        EXPECT_NEAR(right, oracleEnd(3, 33, x), 1e-9);
        // The first chain starts at the source: no left test; its right end is alone.
        const auto [l0, r0] = chainLogOdds(chains[0], x);
        EXPECT_EQ(l0, 0.0);
        EXPECT_NEAR(r0, oracleEnd(30, 30, x), 1e-9);
    }
    // Rate 0: a present end has infinite odds, an absent one (multiplicity 0) a finite term.
    EXPECT_TRUE(std::isinf(chainLogOdds(alt, 0).first));
    Bubble zero(30, 0);
    const auto zeroChains = getChains(zero.h.graph);
    for (const Chain& c : zeroChains) {
        const auto [l, r] = chainLogOdds(c, 0);
        EXPECT_FALSE(std::isnan(l));
        EXPECT_FALSE(std::isnan(r));
    }
}

TEST(ChainPruningTest, AdaptivePruningKeepsReferenceAndUsesAFractionalRate) {
    // A weak branch: the first pass calls it an error, so the second pass runs at a small
    // fractional rate (an integer quotient would make it 0 and keep the branch).
    Bubble weak(30, 1);
    const auto chains = getChains(weak.h.graph);
    const auto pruned = adaptiveChainsToPrune(weak.h.graph, chains, 100, 0.001, 1.0, 1.0);
    ASSERT_EQ(pruned.size(), 1u);
    EXPECT_FALSE(pruned[0]->hasRefEdge());
    EXPECT_EQ(pruned[0]->edges.size(), 6u);

    // A strong branch: nothing is an error, the second pass runs at rate 0 and keeps all.
    Bubble strong(30, 25);
    const auto strongChains = getChains(strong.h.graph);
    EXPECT_TRUE(adaptiveChainsToPrune(strong.h.graph, strongChains, 100, 0.001, 1.0, 1.0).empty());

    // No variants allowed: nothing is processed, every non-reference chain is pruned and
    // reference chains never are.
    EXPECT_EQ(likelyErrorChains(strong.h.graph, strongChains, -1, 0.001, 1.0, 1.0).size(), strongChains.size());
    const auto all = adaptiveChainsToPrune(strong.h.graph, strongChains, -1, 0.001, 1.0, 1.0);
    EXPECT_EQ(all.size(), countNonRef(all));
    EXPECT_EQ(all.size(), 1u);

    removeChainEdges(weak.h.graph, pruned);
    EXPECT_EQ(weak.h.graph.num_edges(), weak.refPath.size() - 1);
    EXPECT_EQ(weak.h.graph.num_vertices(), weak.refPath.size() + 5);

    HandGraph empty(3);
    empty.vertex("ACG");
    EXPECT_TRUE(getChains(empty.graph).empty());
    EXPECT_TRUE(adaptiveChainsToPrune(empty.graph, {}, 100, 0.001, 1.0, 1.0).empty());
}

TEST(ChainPruningTest, MarkChainsToKeepJudgesWholeChains) {
    struct Case {
        std::vector<int32_t> sideWeights;
        int32_t pruneFactor;
        bool keepSide;
    } cases[] = {
        {{1, 1, 1}, 2, false},
        {{1, 5, 1}, 2, true},  // one strong middle edge keeps the whole chain
        {{0, 0, 0}, 0, true},
        {{1, 1, 1}, 1, true},
    };
    for (const Case& c : cases) {
        HandGraph h(3);
        auto ref = h.path("ACGTTGCA", 1, true);
        auto x = h.vertex("CGA"), y = h.vertex("GAC");
        h.edge(ref[0], x, c.sideWeights[0]);
        h.edge(x, y, c.sideWeights[1]);
        h.edge(y, ref[4], c.sideWeights[2]);
        for (auto& e : h.graph.edges()) e.color = kWhite;
        markChainsToKeep(h.graph, c.pruneFactor);
        int black = 0, side = 0;
        for (auto& e : h.graph.edges()) {
            if (e.data.isRef) { EXPECT_EQ(e.color, kBlack); }
            if (!e.data.isRef) side += e.color == kBlack;
            black += e.color == kBlack;
        }
        EXPECT_EQ(side, c.keepSide ? 3 : 0) << "prune factor " << c.pruneFactor;
        EXPECT_EQ(black, int(ref.size()) - 1 + side);
    }
}
