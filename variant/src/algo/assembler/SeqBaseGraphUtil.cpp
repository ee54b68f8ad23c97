/*
 * Splits a k-mer graph into chains, runs of edges through vertices with one out-edge and at most
 * one in-edge, and chooses chains to prune or keep. getChains builds the vector the other
 * functions take; likelyErrorChains indexes chains by pointer position in it, so the pointers
 * passed must point into that same vector. Pruning is either a fixed threshold on retained
 * per-sample counts or a log-odds search from the heaviest chain, run twice with the error rate
 * re-estimated between passes; removeChainEdges then deletes the chosen edges.
 */
#include "algo/assembler/SeqBaseGraphUtil.h"

#include <cassert>
#include <cfloat>
#include <cmath>
#include <deque>
#include <queue>
#include <string_view>

#include "base/SpecialFunctions.h"

namespace GRAPH {

using Vertex = SeqKmerGraph::Vertex;
using Edge = SeqKmerGraph::Edge;

bool Chain::hasRefEdge() const {
    for (const Edge* e : edges)
        if (e->data.isRef) return true;
    return false;
}

// Walks breadth-first from vertices with no in-edges. Each out-edge of a dequeued vertex starts a
// chain, extended while the end has exactly one out-edge and at most one in-edge and is not the
// start. Example: A -> B -> C with B one-in one-out and C branching gives one chain, A->B then
// B->C, weighted by the two multiplicities summed. Ends are queued once, when first colored black.
std::vector<Chain> getChains(SeqKmerGraph& graph) {
    std::vector<Chain> chains;
    std::deque<Vertex*> queue;
    for (auto& v : graph.vertices()) {
        v.color = kWhite;
        if (v.in.empty()) queue.push_back(&v);
    }
    // Seen chain ends are marked black.
    while (!queue.empty()) {
        Vertex* u = queue.front();
        queue.pop_front();
        for (Edge* e : u->out) {
            Chain chain;
            chain.edges.push_back(e);
            chain.weight = e->data.multiplicity;
            Vertex* t = e->target;
            while (t != u && t->out.size() == 1 && t->in.size() <= 1) {
                Edge* next = t->out.front();
                chain.edges.push_back(next);
                chain.weight += next->data.multiplicity;
                t = next->target;
            }
            if (t->color != kBlack) {
                t->color = kBlack;
                queue.push_back(t);
            }
            chains.push_back(std::move(chain));
        }
    }
    return chains;
}

double digamma(double x) {
    assert(x > 0. && "x > 0.");
    return DPSI(x);
}

namespace {

constexpr double kLog10E = 0.4342944819032518;

// Log odds of one chain end: a = multiplicity of the chain's edge there, total = sum over the
// branching vertex's edges on that side.
double endLogOdds(int32_t a, int32_t total, double x) {
    // digamma needs positive arguments, so a must lie in 0..total. lgamma(f) + lgamma(d) -
    // lgamma(f + d) is the log of the Beta function B(f, d), e.g. log(1/2) for a = 1, total = 1;
    // kLog10E turns the natural-log sum into base 10.
    const double d = double(total) - a + 1, f = double(a) + 1;
    const double g = std::exp(digamma(d) - digamma(f));
    const double w = (1 - x) / (1 - (1 - g) * x);
    const double u = w * (1 - w);
    // At rate 0 the odds of a present end are infinite; an absent one (a = 0) adds nothing
    // rather than 0 * infinity.
    const double evidence = a == 0 ? 0.0 : a * w * (std::log1p(-x) - std::log(x));
    return kLog10E * (evidence + std::lgamma(f) + std::lgamma(d) - std::lgamma(f + d) +
                      a * u * (33 * u + 11) / (20 * u + 2));
}

int32_t sumMultiplicity(const std::vector<Edge*>& edges) {
    int32_t sum = 0;
    for (const Edge* e : edges) sum += e->data.multiplicity;
    return sum;
}

std::string_view kmerText(const Vertex* v) { return v->data.sequence(); }

}  // namespace

std::pair<double, double> chainLogOdds(const Chain& chain, double x) {
    double left = 0, right = 0;
    const Vertex* first = chain.first();
    // A side is scored only at a branch: the first vertex needs in-edges and is weighed against
    // all its out-edges, the last needs out-edges and is weighed against all its in-edges;
    // otherwise that side stays 0.
    if (!first->in.empty())
        left = endLogOdds(chain.edges.front()->data.multiplicity, sumMultiplicity(first->out), x);
    const Vertex* last = chain.last();
    if (!last->out.empty())
        right = endLogOdds(chain.edges.back()->data.multiplicity, sumMultiplicity(last->in), x);
    return {left, right};
}

const Chain* maxWeightChain(const std::vector<Chain>& chains) {
    const Chain* best = nullptr;
    int32_t bestKey = 0;
    for (const Chain& c : chains) {
        // The key is the largest edge multiplicity. Ties go to more edges, then to the greater
        // first k-mer text; full ties keep the earlier chain. Null only for an empty vector, which
        // likelyErrorChains returns on before calling this.
        int32_t key = INT32_MIN;
        for (const Edge* e : c.edges) key = std::max(key, e->data.multiplicity);
        if (!best || key > bestKey ||
            (key == bestKey && (c.edges.size() > best->edges.size() ||
                                (c.edges.size() == best->edges.size() &&
                                 kmerText(c.first()) > kmerText(best->first()))))) {
            best = &c;
            bestKey = key;
        }
    }
    return best;
}

namespace {

struct ScoredChain {
    const Chain* chain;
    double score;
};

// Max-heap on score; of equal scores the smaller first k-mer comes first.
struct LowerPriority {
    bool operator()(const ScoredChain* a, const ScoredChain* b) const {
        if (a->score != b->score) return a->score < b->score;
        return kmerText(a->chain->first()) > kmerText(b->chain->first());
    }
};

}  // namespace

std::vector<const Chain*> likelyErrorChains(SeqKmerGraph& graph, const std::vector<Chain>& chains,
                                            int32_t maxUnprunedVariants, double errorRate,
                                            double minLogOdds, double minSeedLogOdds) {
    std::vector<const Chain*> result;
    if (chains.empty()) return result;
    // Whole Phred rate; 0 stays 0 (no infinite Q is made into an integer).
    double rate = 0;
    if (errorRate > 0) {
        // Example: errorRate 0.012 gives 19.2, so q = 19 and rate = 10^-1.9, about 0.0126.
        const int q = int(std::floor(-10 * std::log10(errorRate) + 0.5));
        rate = std::pow(10.0, -q / 10.0);
    }
    // Per-vertex state indexed by list position.
    uint64_t n = 0;
    // index is rewritten for every vertex here and serves as the slot in the per-vertex arrays
    // below.
    for (auto& v : graph.vertices()) v.index = n++;
    std::vector<std::vector<ScoredChain>> goodOut(n), goodIn(n);
    std::vector<int32_t> seeds(n, 0);
    std::vector<char> vertexProcessed(n, 0), firstOfProcessed(n, 0);
    for (const Chain& c : chains) {
        const auto [left, right] = chainLogOdds(c, rate);
        // A side at or above minLogOdds files the chain under that end vertex; both sides at or
        // above minSeedLogOdds add one seed to each end.
        if (left >= minLogOdds) goodOut[c.first()->index].push_back({&c, left});
        if (right >= minLogOdds) goodIn[c.last()->index].push_back({&c, right});
        if (left >= minSeedLogOdds && right >= minSeedLogOdds) {
            ++seeds[c.first()->index];
            ++seeds[c.last()->index];
        }
    }
    // DBL_MAX puts the heaviest chain above any real score. The queue holds pointers into goodOut
    // and goodIn, which are not resized after this, so those pointers stay valid.
    ScoredChain seed{maxWeightChain(chains), DBL_MAX};
    std::priority_queue<const ScoredChain*, std::vector<const ScoredChain*>, LowerPriority> queue;
    queue.push(&seed);
    auto addNeighbours = [&](uint64_t v) {
        for (const ScoredChain& s : goodOut[v]) queue.push(&s);
        for (const ScoredChain& s : goodIn[v]) queue.push(&s);
    };
    std::vector<const Vertex*> seedVertices;
    for (auto& v : graph.vertices())
        if (seeds[v.index] > 2) seedVertices.push_back(&v);
    std::sort(seedVertices.begin(), seedVertices.end(),
              [](const Vertex* a, const Vertex* b) { return a->data.id < b->data.id; });
    for (const Vertex* v : seedVertices) {
        addNeighbours(v->index);
        vertexProcessed[v->index] = 1;
    }
    std::vector<char> chainProcessed(chains.size(), 0);
    auto chainIndex = [&](const Chain* c) { return size_t(c - chains.data()); };
    if (maxUnprunedVariants >= 0) {
        int32_t variants = 0;
        while (variants <= maxUnprunedVariants) {
            const Chain* c = nullptr;
            // A chain can be queued once from each end; entries of chains already taken are
            // skipped.
            while (!queue.empty() && !c) {
                const Chain* top = queue.top()->chain;
                queue.pop();
                if (!chainProcessed[chainIndex(top)]) c = top;
            }
            if (!c) break;
            chainProcessed[chainIndex(c)] = 1;
            const uint64_t first = c->first()->index, last = c->last()->index;
            // A chain is a variant when a taken chain already started at its first vertex. The
            // loop ends once the count passes the limit, so the chain that passes it is taken too:
            // with limit 0 the first variant is kept. A negative limit takes nothing, so every
            // chain is returned.
            const bool variant = firstOfProcessed[first];
            firstOfProcessed[first] = 1;
            if (!vertexProcessed[first]) {
                addNeighbours(first);
                vertexProcessed[first] = 1;
            }
            if (!vertexProcessed[last]) {
                addNeighbours(last);
                vertexProcessed[last] = 1;
            }
            if (variant) ++variants;
        }
    }
    for (const Chain& c : chains)
        if (!chainProcessed[chainIndex(&c)]) result.push_back(&c);
    return result;
}

std::vector<const Chain*> adaptiveChainsToPrune(SeqKmerGraph& graph, const std::vector<Chain>& chains,
                                                int32_t maxUnprunedVariants, double initialErrorRate,
                                                double minLogOdds, double minSeedLogOdds) {
    const auto first = likelyErrorChains(graph, chains, maxUnprunedVariants, initialErrorRate,
                                         minLogOdds, minSeedLogOdds);
    int32_t errors = 0, total = 0;
    // Errors count only each error chain's last edge, total counts every chain edge: 6 against 600
    // gives a second-pass rate of 0.01.
    for (const Chain* c : first) errors += c->edges.back()->data.multiplicity;
    for (const Chain& c : chains)
        for (const Edge* e : c.edges) total += e->data.multiplicity;
    if (total <= 0) total = 1;
    // In floating point: an integer quotient would make almost every second pass run at 0.
    const double rate = double(errors) / double(total);
    const auto second =
        likelyErrorChains(graph, chains, maxUnprunedVariants, rate, minLogOdds, minSeedLogOdds);
    std::vector<const Chain*> result;
    // Chains with any reference edge are never pruned.
    for (const Chain* c : second)
        if (!c->hasRefEdge()) result.push_back(c);
    return result;
}

void removeChainEdges(SeqKmerGraph& graph, const std::vector<const Chain*>& chains) {
    for (auto& e : graph.edges()) e.color = kWhite;
    for (const Chain* c : chains)
        for (Edge* e : c->edges) e->color = kBlack;
    // Marking first means an edge shared by two listed chains is removed once; the iterator moves
    // on before remove_edge erases its node.
    for (auto it = graph.edges().begin(); it != graph.edges().end();) {
        Edge* e = &*it++;
        if (e->color == kBlack) graph.remove_edge(e);
    }
}

void pruneLowWeightChains(SeqKmerGraph& graph, int32_t pruneFactor) {
    const std::vector<Chain> chains = getChains(graph);
    std::vector<const Chain*> weak;
    for (const Chain& c : chains) {
        bool keep = false;
        // The smallest retained per-sample count is compared, not the total multiplicity.
        for (const Edge* e : c.edges)
            keep = keep || e->data.isRef || e->data.pruningMultiplicity() >= pruneFactor;
        if (!keep) weak.push_back(&c);
    }
    removeChainEdges(graph, weak);
    // With no cached source, a lone vertex is the reference source only in a one-vertex graph.
    Vertex* source = graph.cachedRefSource;
    if (!source && graph.num_vertices() == 1) source = &graph.vertices().front();
    for (auto it = graph.vertices().begin(); it != graph.vertices().end();) {
        Vertex* v = &*it++;
        if (v->in.empty() && v->out.empty() && v != source) graph.remove_vertex(v);
    }
}

void markChainsToKeep(SeqKmerGraph& graph, int32_t pruneFactor) {
    Vertex* refSource = graph.get_ref_source();
    std::vector<Edge*> chain;
    for (auto& u : graph.vertices()) {
        // A chain starts at a vertex with two or more out- or in-edges, at the reference source,
        // or at a vertex with no in-edges and some out-edge, and its walk also stops at the
        // reference source. A kept chain turns all its edges black; colors are never cleared here,
        // so other edges keep whatever color they had.
        const bool start = u.out.size() >= 2 || u.in.size() >= 2 || &u == refSource ||
                           (u.in.empty() && !u.out.empty());
        if (!start) continue;
        for (Edge* e : u.out) {
            chain.assign(1, e);
            bool good = e->data.pruningMultiplicity() >= pruneFactor || e->data.isRef;
            Vertex* t = e->target;
            // A cycle of one-in one-out vertices ends where it began.
            while (t->out.size() == 1 && t->in.size() <= 1 && t != refSource && t != &u) {
                Edge* e2 = t->out.front();
                chain.push_back(e2);
                good = good || e2->data.pruningMultiplicity() >= pruneFactor || e2->data.isRef;
                t = e2->target;
            }
            if (good)
                for (Edge* c : chain) c->color = kBlack;
        }
    }
}

}  // namespace GRAPH
