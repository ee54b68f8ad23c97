// Simplification of a sequence graph: the same set of source-to-sink spellings with fewer,
// longer vertices. Linear chains are zipped, the shared prefix and suffix of a diamond's
// branches (or of sibling tails) factored out, common suffixes split off the predecessors of a
// vertex and identical predecessors merged into it. Every new vertex takes the next id of
// the graph's counter; ids drive the snapshot comparison that ends a run.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/assembler/SeqStringGraphUtil.h"

namespace GRAPH {

// Splits the bases common to the start and to the end of two or more vertices into their
// own vertices.
class SplitSharedSequence {
public:
    SplitSharedSequence(SeqStringGraph& graph, const std::vector<SeqVertex*>& toSplitsArg);
    virtual ~SplitSharedSequence() = default;

    const std::string& prefix() const { return prefix_; }
    const std::string& suffix() const { return suffix_; }

    // The replacement subgraph: prefix -> middle part of each vertex (or straight on) -> suffix.
    void buildSplitGraph();
    // Replaces the vertices to split by the split graph between top and bottom (either may be
    // null: a tail has no bottom).
    void update(SeqVertex* top, SeqVertex* bottom);

private:
    SeqStringGraph& graph_;
    std::string prefix_;
    std::string suffix_;
    std::vector<SeqVertex*> toSplit_;
    std::unique_ptr<SeqStringGraph> splitGraph_;
    SeqVertex* prefixV_ = nullptr;
    SeqVertex* suffixV_ = nullptr;
    std::vector<SeqVertex*> newMiddles_;
};

// False only when the loop guard fired (the graph kept changing for 101 passes).
bool simplifyGraph(bool debug, SeqStringGraph& graph, const std::string& dumpPrefix, int32_t maxPasses);
// One pass; without debug it stops after the first kind of transformation that changed
// anything. Whether anything changed.
bool simplifyGraphOnce(SeqStringGraph& graph, int32_t pass, const std::string& dumpPrefix, bool debug);

// Applies a per-vertex transformation from the first vertex on, starting over after every
// change, until a walk over the whole list changes nothing. Whether anything changed.
template <class Transform>
bool applyUntilComplete(SeqStringGraph& graph, Transform transform) {
    bool any = false;
    auto it = graph.vertices().begin();
    while (it != graph.vertices().end()) {
        if (transform(graph, &*it)) {
            any = true;
            it = graph.vertices().begin();
        } else {
            ++it;
        }
    }
    return any;
}

bool zipLinearChains(SeqStringGraph& graph);
bool mergeDiamonds(SeqStringGraph& graph, SeqVertex* top);
bool mergeTails(SeqStringGraph& graph, SeqVertex* top);
bool splitCommonSuffixes(SeqStringGraph& graph, std::set<int32_t>& triedIds);
bool split(SeqStringGraph& graph, SeqVertex* v);
bool mergeCommonSuffixes(SeqStringGraph& graph, SeqVertex* v);

// Same k-mer size, vertex ids in order and edges (values and end positions) in order; bases
// are not compared.
bool graphEquals(SeqStringGraph& a, SeqStringGraph& b);
std::unique_ptr<SeqStringGraph> cloneGraph(const SeqStringGraph& graph);

}  // namespace GRAPH
