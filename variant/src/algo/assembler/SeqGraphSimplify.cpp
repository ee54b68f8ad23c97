/*
 * Rewrites a sequence graph in place into fewer, longer vertices that spell the same paths.
 * simplifyGraph zips linear chains once and then runs passes of simplifyGraphOnce. Each pass tries
 * diamond merges, tail merges, suffix splits, suffix merges and chain zipping in that order. The
 * per-vertex steps go through applyUntilComplete, which restarts at the first vertex after every
 * change. Diamond and tail merges use SplitSharedSequence: the constructor measures the shared
 * prefix and suffix, buildSplitGraph lays out the replacement in a scratch graph, and update
 * copies it into the real graph, so they must be called in that order.
 */
#include "algo/assembler/SeqGraphSimplify.h"

#include <algorithm>
#include <cassert>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "base/Logger.h"

namespace GRAPH {

namespace {

SimpleEdge edgeValue(int32_t multiplicity, bool isRef) {
    SimpleEdge value;
    value.multiplicity = multiplicity;
    value.isRef = isRef;
    return value;
}

bool anyRef(const std::vector<SeqEdge*>& edges) {
    for (const SeqEdge* e : edges)
        if (e->data.isRef) return true;
    return false;
}

// Precondition: vs is not empty, because the first vertex seeds the minimum.
size_t shortestLength(const std::vector<SeqVertex*>& vs) {
    size_t m = vs.front()->data.bases.size();
    for (const SeqVertex* v : vs) m = std::min(m, v->data.bases.size());
    return m;
}

// Largest s <= limit at which every vertex ends with the same s bases.
size_t commonSuffixLength(const std::vector<SeqVertex*>& vs, size_t limit) {
    // limit must not exceed the shortest length, or indexing from the end runs past a string's
    // start. Example: "ACGT" and "GGT" with limit 3 compare T, then G, then C against G, which
    // gives 2.
    const std::string& first = vs.front()->data.bases;
    size_t s = 0;
    for (; s < limit; ++s) {
        const char c = first[first.size() - 1 - s];
        bool same = true;
        for (const SeqVertex* v : vs) {
            const std::string& b = v->data.bases;
            if (b[b.size() - 1 - s] != c) {
                same = false;
                break;
            }
        }
        if (!same) break;
    }
    return s;
}

// Writes the graph as a dot file named prefix + "simplifyGraph.<pass>.<step>".
void dump(const SeqStringGraph& graph, const std::string& prefix, int32_t pass, const char* step) {
    dumpGraph(graph, prefix + "simplifyGraph." + std::to_string(pass) + "." + step, 0);
}

}  // namespace

// Finds the common prefix length p up to the shortest length m, then the common suffix within the
// m - p bases left, so prefix and suffix never overlap in the shortest vertex. Example: "ACGTA"
// and "ACTA" give m = 4, p = 2 ("AC") and a suffix limit of 2, so s = 2 ("TA"). The shorter vertex
// is then wholly prefix plus suffix.
SplitSharedSequence::SplitSharedSequence(SeqStringGraph& graph, const std::vector<SeqVertex*>& toSplitsArg)
    : graph_(graph), toSplit_(toSplitsArg) {
    assert(toSplitsArg.size() >= 2 && "toSplitsArg.size() >= 2");
    const size_t m = shortestLength(toSplit_);
    const std::string& first = toSplit_.front()->data.bases;
    size_t p = 0;
    for (; p < m; ++p) {
        bool same = true;
        for (const SeqVertex* v : toSplit_)
            if (v->data.bases[p] != first[p]) {
                same = false;
                break;
            }
        if (!same) break;
    }
    const size_t s = commonSuffixLength(toSplit_, m - p);
    prefix_ = first.substr(0, p);
    suffix_ = first.substr(first.size() - s);
}

void SplitSharedSequence::buildSplitGraph() {
    // The scratch graph shares the k-mer size and the id counter, so its vertices take real ids
    // that update copies in. The prefix and suffix vertices are added even when their strings are
    // empty.
    splitGraph_ = std::make_unique<SeqStringGraph>(graph_.kmerSize, graph_.vertexIdCounter);
    SeqStringGraph& g = *splitGraph_;
    prefixV_ = addSeqVertex(g, prefix_);
    suffixV_ = addSeqVertex(g, suffix_);
    newMiddles_.clear();
    const size_t p = prefix_.size(), s = suffix_.size();
    for (SeqVertex* v : toSplit_) {
        // A vertex's single in-edge or out-edge value carries over. With zero or several edges,
        // the placeholder has multiplicity 0 and the vertex's reference flag.
        const SimpleEdge in = v->in.size() == 1 ? v->in.front()->data : edgeValue(0, v->data.isRef);
        const SimpleEdge out = v->out.size() == 1 ? v->out.front()->data : edgeValue(0, v->data.isRef);
        const std::string& bases = v->data.bases;
        // A vertex with bases left between prefix and suffix becomes a middle vertex. One wholly
        // covered by them becomes a direct prefix-to-suffix edge whose multiplicity is the sum of
        // both edges' multiplicities.
        if (bases.size() > p + s) {
            SeqVertex* middle = addSeqVertex(g, bases.substr(p, bases.size() - p - s));
            newMiddles_.push_back(middle);
            add_or_merge_edge(g, prefixV_, middle, in);
            add_or_merge_edge(g, middle, suffixV_, out);
        } else {
            add_or_merge_edge(g, prefixV_, suffixV_,
                              edgeValue(in.multiplicity + out.multiplicity, in.isRef || out.isRef));
        }
    }
}

void SplitSharedSequence::update(SeqVertex* top, SeqVertex* bottom) {
    assert(splitGraph_ && "splitGraph != NULL");
    // The originals go first; the scratch graph still holds every edge value read below.
    for (SeqVertex* v : toSplit_) graph_.remove_vertex(v);
    std::unordered_map<const SeqVertex*, SeqVertex*> copies;
    // Copies keep bases, suffix and the scratch id, and the map leads each scratch vertex to its
    // copy.
    auto copyIn = [&](SeqVertex* v) {
        SeqStringVertex data;
        data.bases = v->data.bases;
        data.suffix = v->data.suffix;
        data.id = v->data.id;
        SeqVertex* copy = graph_.add_vertex(std::move(data));
        copies[v] = copy;
        return copy;
    };
    for (SeqVertex* middle : newMiddles_) copyIn(middle);

    // An empty prefix is dropped by letting top stand in for it. Without a top, the prefix vertex
    // is still kept as a common source, unless every vertex went straight from prefix to suffix.
    // The suffix side is decided the same way with bottom.
    const bool onlyDirect = prefixV_->out.size() == 1 && prefixV_->out.front()->target == suffixV_;
    const bool needPrefix = !prefix_.empty() || (!top && !onlyDirect);
    const bool needSuffix = !suffix_.empty() || (!bottom && !onlyDirect);
    if (needPrefix) {
        SeqVertex* copy = copyIn(prefixV_);
        // The link into the copied prefix has multiplicity 1 and is a reference edge when any edge
        // leaving the prefix was.
        if (top) add_or_merge_edge(graph_, top, copy, edgeValue(1, anyRef(prefixV_->out)));
        top = copy;
    } else {
        copies[prefixV_] = top;
    }
    if (needSuffix) {
        SeqVertex* copy = copyIn(suffixV_);
        if (bottom) add_or_merge_edge(graph_, copy, bottom, edgeValue(1, anyRef(suffixV_->in)));
        bottom = copy;
    } else {
        copies[suffixV_] = bottom;
    }
    // Each edge out of the prefix is re-hung on top, which is the prefix copy or the caller's top.
    // A direct edge goes to bottom; the others go to the middle copies.
    if (top)
        for (const SeqEdge* e : prefixV_->out) {
            if (e->target == suffixV_) {
                if (bottom) add_or_merge_edge(graph_, top, bottom, e->data);
            } else {
                add_or_merge_edge(graph_, top, copies.at(e->target), e->data);
            }
        }
    // Only middle-to-suffix edges are added here; direct edges were already handled from the
    // prefix side.
    if (bottom)
        for (const SeqEdge* e : suffixV_->in)
            if (e->source != prefixV_) add_or_merge_edge(graph_, copies.at(e->source), bottom, e->data);
}

// A chain starts at a vertex with one out-edge that is not the sole successor of a non-branching
// vertex. It grows while the next vertex has one in-edge, is neither the current nor the start
// vertex, and matches start's reference flag. Each chain of two or more vertices becomes one
// vertex with the bases concatenated, e.g. "ACG" -> "T" -> "GA" becomes "ACGTGA".
bool zipLinearChains(SeqStringGraph& graph) {
    std::vector<SeqVertex*> starts;
    for (SeqVertex& v : graph.vertices())
        if (v.out.size() == 1 && (v.in.size() != 1 || v.in.front()->source->out.size() > 1))
            starts.push_back(&v);
    // Starts are raw pointers gathered before any change, so removed vertices are recorded and
    // skipped.
    std::unordered_set<const SeqVertex*> removed;
    bool changed = false;
    std::vector<SeqVertex*> chain;
    for (SeqVertex* start : starts) {
        if (removed.count(start)) continue;
        chain.assign(1, start);
        for (SeqVertex* cur = start; cur->out.size() == 1;) {
            SeqVertex* t = cur->out.front()->target;
            if (t == cur || t == start || t->in.size() != 1 || t->data.isRef != start->data.isRef) break;
            chain.push_back(t);
            cur = t;
        }
        if (chain.size() < 2) continue;
        std::string bases;
        for (const SeqVertex* v : chain) bases += v->data.bases;
        SeqVertex* merged = addSeqVertex(graph, std::move(bases));
        SeqVertex* first = chain.front();
        SeqVertex* last = chain.back();
        // An edge from the chain's end back to its start stays a loop on the merged vertex.
        for (const SeqEdge* e : last->out)
            add_or_merge_edge(graph, merged, e->target == first ? merged : e->target, e->data);
        // The edge from last is skipped because the loop above already turned it into a self-loop.
        for (const SeqEdge* e : first->in)
            if (e->source != last) add_or_merge_edge(graph, e->source, merged, e->data);
        for (SeqVertex* v : chain) {
            removed.insert(v);
            graph.remove_vertex(v);
        }
        changed = true;
    }
    return changed;
}

// Accepts only a clean diamond. Each of top's two or more successors has top as its single
// predecessor and sends all of its out-edges to one bottom. Bottom has exactly as many in-edges as
// there are middles, and top, bottom and each middle are distinct.
bool mergeDiamonds(SeqStringGraph& graph, SeqVertex* top) {
    if (top->out.size() < 2) return false;
    std::vector<SeqVertex*> middles;
    SeqVertex* bottom = nullptr;
    for (const SeqEdge* e : top->out) {
        SeqVertex* m = e->target;
        if (m == top || m->out.empty() || m->in.size() != 1) return false;
        for (const SeqEdge* o : m->out) {
            if (!bottom) bottom = o->target;
            if (o->target != bottom) return false;
        }
        middles.push_back(m);
    }
    if (bottom == top || bottom->in.size() != middles.size()) return false;
    for (const SeqVertex* m : middles)
        if (m == bottom) return false;
    SplitSharedSequence splitter(graph, middles);
    if (splitter.prefix().empty() && splitter.suffix().empty()) {
        // The prefix and suffix vertices are numbered even when nothing is split.
        *graph.vertexIdCounter += 2;
        return false;
    }
    splitter.buildSplitGraph();
    splitter.update(top, bottom);
    return true;
}

// Tails are successors of top with no out-edges and no other predecessor. They are merged only
// when they share at least 10 bases at the start or at the end; unlike in mergeDiamonds, a refusal
// here consumes no ids.
bool mergeTails(SeqStringGraph& graph, SeqVertex* top) {
    if (top->out.size() < 2) return false;
    std::vector<SeqVertex*> tails;
    for (const SeqEdge* e : top->out) {
        SeqVertex* t = e->target;
        if (!t->out.empty() || t->in.size() > 1) return false;
        tails.push_back(t);
    }
    SplitSharedSequence splitter(graph, tails);
    if (splitter.prefix().size() < 10 && splitter.suffix().size() < 10) return false;
    splitter.buildSplitGraph();
    splitter.update(top, nullptr);
    return true;
}

// Each id is tried at most once per triedIds set. After a successful split the walk restarts at
// the first vertex, skipping ids already tried, so only newly created vertices get a first try.
bool splitCommonSuffixes(SeqStringGraph& graph, std::set<int32_t>& triedIds) {
    bool any = false;
    auto it = graph.vertices().begin();
    while (it != graph.vertices().end()) {
        SeqVertex* v = &*it;
        if (!triedIds.insert(v->data.id).second) {
            ++it;
            continue;
        }
        if (split(graph, v)) {
            any = true;
            it = graph.vertices().begin();
        } else {
            ++it;
        }
    }
    return any;
}

// Needs two or more predecessors of v, each leading only to v and not reached from v. Each
// predecessor is cut into its own prefix and its own copy of the common suffix. Example: "ACGT"
// and "GGT" with suffix "GT" become "AC" -> "GT" -> v and "G" -> "GT" -> v, leaving identical
// predecessors for mergeCommonSuffixes.
bool split(SeqStringGraph& graph, SeqVertex* v) {
    assert(v != graph.null_vertex() && "v != graph.null_vertex()");
    if (v->in.size() < 2) return false;
    std::vector<SeqVertex*> toSplit;
    for (const SeqEdge* e : v->in) toSplit.push_back(e->source);
    for (const SeqVertex* u : toSplit) {
        if (u == v || u->out.size() != 1 || u->out.front()->target != v) return false;
        for (const SeqEdge* e : v->out)
            if (e->target == u) return false;
    }
    const size_t s = commonSuffixLength(toSplit, shortestLength(toSplit));
    // The suffix template is numbered whether or not the split goes ahead.
    ++*graph.vertexIdCounter;
    if (s == 0) return false;
    const std::string& firstBases = toSplit.front()->data.bases;
    const std::string suffix = firstBases.substr(firstBases.size() - s);
    const SeqVertex* refSource = graph.get_ref_source();
    bool allSuffix = true;
    for (const SeqVertex* u : toSplit) {
        // A reference source consisting only of the suffix, or predecessors that all consist only
        // of it, leaves nothing to split.
        if (u == refSource && u->data.bases == suffix) return false;
        allSuffix = allSuffix && u->data.bases.size() == s;
    }
    if (allSuffix) return false;
    for (SeqVertex* u : toSplit) {
        const SimpleEdge out = u->out.front()->data;
        SeqVertex* suffixV = addSeqVertex(graph, suffix);
        SeqVertex* prefixV = nullptr;
        if (u->data.bases.size() > s) {
            prefixV = addSeqVertex(graph, u->data.bases.substr(0, u->data.bases.size() - s));
            // The new inner edge has multiplicity 1 and takes the reference flag of the
            // predecessor's edge into v.
            add_or_merge_edge(graph, prefixV, suffixV, edgeValue(1, out.isRef));
        }
        add_or_merge_edge(graph, suffixV, v, out);
        // Incoming edges go to the prefix part, or to the suffix copy when the predecessor was all
        // suffix.
        for (const SeqEdge* e : u->in) add_or_merge_edge(graph, e->source, prefixV ? prefixV : suffixV, e->data);
    }
    for (SeqVertex* u : toSplit) graph.remove_vertex(u);
    return true;
}

// Folds predecessors with identical bases into v. Each must lead only to v and have predecessors
// of its own. The merged vertex spells their bases and then v's, and takes all their in-edges and
// v's out-edges. A self-loop makes v its own predecessor and stops the merge.
bool mergeCommonSuffixes(SeqStringGraph& graph, SeqVertex* v) {
    if (v->in.empty()) return false;
    std::vector<SeqVertex*> prevs;
    for (const SeqEdge* e : v->in) prevs.push_back(e->source);
    const std::string& firstBases = prevs.front()->data.bases;
    for (const SeqVertex* p : prevs) {
        if (p == v || p->data.bases != firstBases || p->out.size() != 1 || p->out.front()->target != v ||
            p->in.empty())
            return false;
        // A cycle through v would be cut by removing it.
        for (const SeqEdge* e : p->in)
            if (e->source == v) return false;
    }
    SeqVertex* merged = addSeqVertex(graph, firstBases + v->data.bases);
    for (const SeqVertex* p : prevs)
        for (const SeqEdge* e : p->in) add_or_merge_edge(graph, e->source, merged, e->data);
    for (const SeqEdge* e : v->out) add_or_merge_edge(graph, merged, e->target, e->data);
    for (SeqVertex* p : prevs) graph.remove_vertex(p);
    graph.remove_vertex(v);
    return true;
}

// A fresh tried set per pass lets splitCommonSuffixes try every vertex again on the next pass.
bool simplifyGraphOnce(SeqStringGraph& graph, int32_t pass, const std::string& dumpPrefix, bool debug) {
    std::set<int32_t> tried;
    // Without debug, the steps run in order and the pass ends at the first one that changed the
    // graph. With debug, all steps run and the graph is dumped after each.
    if (!debug) {
        if (applyUntilComplete(graph, mergeDiamonds)) return true;
        if (applyUntilComplete(graph, mergeTails)) return true;
        if (splitCommonSuffixes(graph, tried)) return true;
        if (applyUntilComplete(graph, mergeCommonSuffixes)) return true;
        return zipLinearChains(graph);
    }
    dump(graph, dumpPrefix, pass, "1.dot");
    bool changed = applyUntilComplete(graph, mergeDiamonds);
    dump(graph, dumpPrefix, pass, "2.diamonds.dot");
    changed = applyUntilComplete(graph, mergeTails) || changed;
    dump(graph, dumpPrefix, pass, "2.tails.dot");
    changed = splitCommonSuffixes(graph, tried) || changed;
    dump(graph, dumpPrefix, pass, "3.split_suffix.dot");
    changed = applyUntilComplete(graph, mergeCommonSuffixes) || changed;
    dump(graph, dumpPrefix, pass, "4.merge_suffix.dot");
    changed = zipLinearChains(graph) || changed;
    return changed;
}

// The initial zip always runs, even when maxPasses is below 1.
bool simplifyGraph(bool debug, SeqStringGraph& graph, const std::string& dumpPrefix, int32_t maxPasses) {
    zipLinearChains(graph);
    if (maxPasses < 1) return true;
    std::unique_ptr<SeqStringGraph> snapshot;
    for (int32_t i = 0; i < maxPasses; ++i) {
        // This guard is reached only when maxPasses exceeds 101.
        if (i >= 101) {
            if (debug) {
                static const Logger logger("SeqGraphUtil");
                logger.log(Logger::kWarn,
                           "Infinite loop detected in simpliciation routines.  Writing current graph "
                           "to debugMeMark.dot");
                const std::string path = dumpPrefix + "debugMeMark.dot";
                std::ofstream out(path);
                if (out) printGraph(graph, out, 0, true);
                out.close();
                // A dump is a debugging aid: losing it must not stop the assembly.
                if (!out) logger.log(Logger::kWarn, "Cannot write the graph dump %s", path.c_str());
            }
            return false;
        }
        if (!simplifyGraphOnce(graph, i, dumpPrefix, debug)) break;
        // From pass 6 on, the graph is snapshotted after each pass. From pass 7 on, a pass that
        // leaves the graph equal to the previous snapshot ends the run.
        if (i >= 6) {
            if (snapshot && graphEquals(*snapshot, graph)) return true;
            snapshot = cloneGraph(graph);
        }
    }
    return true;
}

// Overwrites every vertex's index field in both graphs to number vertices in list order. It then
// compares vertex ids position by position, and each edge's values and end positions, relying on
// both lists being in corresponding order.
bool graphEquals(SeqStringGraph& a, SeqStringGraph& b) {
    if (a.kmerSize != b.kmerSize || a.num_vertices() != b.num_vertices() || a.num_edges() != b.num_edges())
        return false;
    uint64_t i = 0;
    for (SeqVertex& v : a.vertices()) v.index = i++;
    i = 0;
    for (SeqVertex& v : b.vertices()) v.index = i++;
    for (auto va = a.vertices().begin(), vb = b.vertices().begin(); va != a.vertices().end(); ++va, ++vb)
        if (va->data.id != vb->data.id) return false;
    for (auto ea = a.edges().begin(), eb = b.edges().begin(); ea != a.edges().end(); ++ea, ++eb)
        if (ea->data.multiplicity != eb->data.multiplicity || ea->data.isRef != eb->data.isRef ||
            ea->source->index != eb->source->index || ea->target->index != eb->target->index)
            return false;
    return true;
}

// The clone shares the id counter and copies vertex data, including reference flags, and edge
// values. Vertices are mapped by address to rebuild the edges.
std::unique_ptr<SeqStringGraph> cloneGraph(const SeqStringGraph& graph) {
    auto copy = std::make_unique<SeqStringGraph>(graph.kmerSize, graph.vertexIdCounter);
    std::unordered_map<const SeqVertex*, SeqVertex*> map;
    for (const SeqVertex& v : graph.vertices()) {
        SeqStringVertex data;
        data.bases = v.data.bases;
        data.suffix = v.data.suffix;
        data.isRef = v.data.isRef;
        data.id = v.data.id;
        map[&v] = copy->add_vertex(std::move(data));
    }
    for (const SeqEdge& e : graph.edges()) {
        SeqEdge* c = copy->add_edge(map.at(e.source), map.at(e.target));
        c->data.multiplicity = e.data.multiplicity;
        c->data.isRef = e.data.isRef;
    }
    return copy;
}

}  // namespace GRAPH
