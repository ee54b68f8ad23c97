/*
 * Finds the K best reference-source-to-sink paths of each graph and turns them into haplotypes.
 * bestPaths numbers the vertices and walks them in post-order from the source. Search::finish then
 * merges each vertex's children's best-first path lists through a CandidateHeap, so each vertex
 * keeps at most K paths. findBestPaths adds all-reference paths of the reference's length
 * directly, with an all-M CIGAR. It aligns the other paths to the reference and keeps those whose
 * alignment spans the whole reference window.
 */
#include "algo/assembler/BestPaths.h"

#include <cmath>
#include <memory>
#include <utility>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/HCLocalAssembler.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/HaplotypeCigar.h"
#include "base/Logger.h"

namespace GRAPH {

namespace {

// One way on from a vertex: an out-edge and one of its target's paths.
struct Candidate {
    bool isRef = false;
    double edgeLogP = 0;
    // child points into Search::paths of the edge's target; index is the position in that list of
    // the path this candidate offers next.
    const std::vector<PathHaplotype>* child = nullptr;
    size_t index = 0;
    double score = 0;
    int64_t key = 0;

    void setScore(double s) {
        score = s;
        // Scores that agree to 1e-8 tie; the heap's sift order then decides.
        key = std::llround(s * 100000000.0);
    }
};

// Binary max-heap on the candidates' keys, in the exact sift order ties depend on.
class CandidateHeap {
public:
    bool empty() const { return a_.empty(); }
    std::vector<Candidate>& items() { return a_; }

    void push(const Candidate& c) {
        a_.push_back(c);
        size_t i = a_.size() - 1;
        while (i > 0) {
            const size_t parent = (i - 1) / 2;
            // Strict less, so a key equal to its parent's never rises past it.
            if (!(a_[parent].key < a_[i].key)) break;
            std::swap(a_[parent], a_[i]);
            i = parent;
        }
    }

    Candidate pop() {
        Candidate top = a_.front();
        a_.front() = a_.back();
        a_.pop_back();
        const size_t n = a_.size();
        size_t i = 0;
        for (;;) {
            const size_t left = 2 * i + 1, right = left + 1;
            if (left >= n) break;
            // The right child wins only with a strictly larger key, so of two equal children the
            // left one rises.
            const size_t child = right < n && a_[right].key > a_[left].key ? right : left;
            if (!(a_[i].key < a_[child].key)) break;
            std::swap(a_[i], a_[child]);
            i = child;
        }
        return top;
    }

private:
    std::vector<Candidate> a_;
};

enum : uint8_t { kUnvisited = 0, kExpanding = 1, kDone = 2 };

struct Search {
    int32_t K;
    SeqVertex* sink;
    std::vector<uint8_t> state;
    std::vector<std::vector<PathHaplotype>> paths;

    // The best paths from v to the sink, from its children's (all already expanded; a child
    // still being expanded closes a cycle and offers nothing).
    void finish(SeqVertex* v) {
        std::vector<PathHaplotype>& mine = paths[v->index];
        // A vertex without out-edges yields one path of its own bases when it is the sink, and
        // none otherwise.
        if (v->out.empty()) {
            if (v == sink) {
                PathHaplotype p;
                p.bases = v->data.bases;
                p.allRef = true;
                mine.push_back(std::move(p));
            }
            return;
        }
        CandidateHeap heap;
        double totalWeight = 0;
        size_t totalPaths = 0;
        for (const SeqEdge* e : v->out) {
            const SeqVertex* t = e->target;
            // Skips targets still expanding, whose edge closes a cycle, and targets that have no
            // path to the sink.
            if (state[t->index] != kDone || paths[t->index].empty()) continue;
            // A multiplicity below 0.5 counts as 0.5, so a zero-weight edge still has a finite log
            // and a small share of the total.
            const double w = std::max(double(e->data.multiplicity), 0.5);
            Candidate c;
            c.isRef = e->data.isRef;
            c.edgeLogP = std::log10(w);
            c.child = &paths[t->index];
            // Child lists are best first, so front() is the best this edge can offer.
            c.setScore(c.edgeLogP + c.child->front().score);
            heap.push(c);
            totalWeight += w;
            totalPaths += c.child->size();
        }
        if (heap.empty()) return;
        // Edge weights 3 and 1 give a total of 4, so the two edges' log10 probabilities become
        // log10(0.75) ≈ -0.125 and log10(0.25) ≈ -0.602.
        const double logTotal = std::log10(totalWeight);
        for (Candidate& c : heap.items()) {
            c.edgeLogP -= logTotal;
            c.setScore(c.score - logTotal);
        }
        // The children together hold totalPaths paths, so n never exceeds what the heap can still
        // give.
        const size_t n = std::min(totalPaths, size_t(K));
        mine.resize(n);
        for (size_t i = 0; i < n && !heap.empty(); ++i) {
            const Candidate c = heap.pop();
            const PathHaplotype& childPath = (*c.child)[c.index];
            PathHaplotype& p = mine[i];
            p.score = c.edgeLogP + childPath.score;
            p.bases.reserve(v->data.bases.size() + childPath.bases.size());
            p.bases = v->data.bases;
            p.bases += childPath.bases;
            // A path counts as reference only when every edge on it is a reference edge.
            p.allRef = childPath.allRef && c.isRef;
            // Lazy merge: a child's next path enters the heap only after its current one is taken,
            // so each child list is read in order and each edge has at most one waiting candidate.
            if (c.index + 1 < c.child->size()) {
                Candidate next = c;
                ++next.index;
                next.setScore(c.edgeLogP + (*c.child)[next.index].score);
                heap.push(next);
            }
        }
    }
};

}  // namespace

void bestPaths(SeqStringGraph& graph, int32_t K, std::vector<PathHaplotype>& out) {
    out.clear();
    uint64_t i = 0;
    // Indices restart at 0 on every call; they index state and paths.
    for (SeqVertex& v : graph.vertices()) v.index = i++;
    SeqVertex* source = graph.get_ref_source();
    // Without a source, or with K below 1, paths is left empty.
    if (!source || K < 1) return;
    Search search{K, graph.get_ref_sink(), std::vector<uint8_t>(i, kUnvisited),
                  std::vector<std::vector<PathHaplotype>>(i)};
    // Post-order walk with an explicit stack: each vertex is finished once, after its
    // children, however long the graph's chains are.
    std::vector<std::pair<SeqVertex*, size_t>> stack{{source, 0}};
    search.state[source->index] = kExpanding;
    while (!stack.empty()) {
        // The binding is taken again on each turn because emplace_back may reallocate the stack.
        auto& [v, next] = stack.back();
        if (next < v->out.size()) {
            SeqVertex* t = v->out[next++]->target;
            // Targets already expanding or done are not pushed again; finish decides what they
            // offer.
            if (search.state[t->index] == kUnvisited) {
                search.state[t->index] = kExpanding;
                stack.emplace_back(t, 0);
            }
            continue;
        }
        SeqVertex* done = v;
        stack.pop_back();
        search.finish(done);
        search.state[done->index] = kDone;
    }
    // Only the source's list is returned; the lists of the other vertices go away with search.
    out = std::move(search.paths[source->index]);
}

void findBestPaths(const HCLocalAssembler& assembler, const std::vector<SeqStringGraph*>& graphs,
                   const Haplotype& refHaplotype, AssemblyResultSet& result) {
    static const Logger logger("HCAssembler");
    if (refHaplotype.length == 0) {
        logger.log(Logger::kWarn, "Warning in Smith-Waterman: zero ref length");
        return;
    }
    const int32_t refLength = int32_t(refHaplotype.length);
    std::vector<PathHaplotype> paths;
    // altPaths point into paths and stay valid until the next graph's bestPaths clears it; altSeqs
    // pairs with altPaths by index.
    std::vector<const PathHaplotype*> altPaths;
    std::vector<std::pair<const char*, int32_t>> altSeqs;
    for (SeqStringGraph* graph : graphs) {
        bestPaths(*graph, assembler.numBestPaths, paths);
        altPaths.clear();
        altSeqs.clear();
        for (const PathHaplotype& p : paths) {
            if (!p.allRef) {
                altPaths.push_back(&p);
                altSeqs.emplace_back(p.bases.data(), int32_t(p.bases.size()));
                continue;
            }
            // A reference route of another length cannot be the reference haplotype.
            if (p.bases.size() != refHaplotype.length) {
                logger.log(Logger::kWarn, "Reference path of %zu bases for a %d-base reference in graph %s; skipped",
                           p.bases.size(), refLength, graph->graph_name().c_str());
                continue;
            }
            // h lives only for this iteration; result.add stores its own Haplotype, made by
            // copyHaplotype.
            std::unique_ptr<Haplotype> h(Haplotype::borrowing(p.bases.data(), p.bases.size(), true));
            h->loc = refHaplotype.loc;
            h->score = p.score;
            h->cigar.append(CIGAR_M, uint32_t(refLength));
            result.add(h.get());
        }
        if (altSeqs.empty()) continue;
        const std::vector<Cigar> cigars = calculateCigars(refHaplotype.bases, refLength, altSeqs);
        // The CIGARs are matched to altPaths by index, bounded by both sizes.
        for (size_t i = 0; i < altPaths.size() && i < cigars.size(); ++i) {
            const Cigar& cigar = cigars[i];
            if (cigar.empty()) continue;
            bool hasN = false;
            for (uint32_t element : cigar) hasN = hasN || cigarOp(element) == CIGAR_N;
            const int64_t span = cigar.getReferenceLength();
            // For a 100-base reference, 40M2I58M spans 98 reference bases and is dropped, while
            // 40M2D58M spans 100 and is kept.
            if (hasN || span < 30 || span != refLength) continue;
            const PathHaplotype& p = *altPaths[i];
            std::unique_ptr<Haplotype> h(Haplotype::borrowing(p.bases.data(), p.bases.size(), false));
            h->loc = refHaplotype.loc;
            h->score = p.score;
            h->cigar = cigar;
            result.add(h.get());
            if (assembler.debugFlags & 4)
                logger.log(Logger::kInfo, "Adding haplotype %s from graph with kmer %d",
                           cigarVectorToString(cigar).c_str(), graph->kmerSize);
        }
    }
}

}  // namespace GRAPH
