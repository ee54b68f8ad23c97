/*
 * Reconnects dangling branches of a k-mer graph to the reference. For a tail, a vertex with no
 * out-edges, the branch is walked up to its branching ancestor and the reference is walked down
 * from there. The two spellings are aligned, and an alignment ending in a match adds an edge from
 * the branch back into the reference. For a head, a vertex with no in-edges, the branch is walked
 * down to a reference vertex and both spellings are read upstream from it. When the leading match
 * has few enough mismatches, an edge leads from the reference into the branch, after extending a
 * short branch if needed.
 */
#include "algo/assembler/SeqKmerGraphUtil.h"

#include <algorithm>
#include <cassert>

#include "algo/assembler/SmithWaterman.h"

namespace GRAPH {

using Vertex = SeqKmerGraph::Vertex;
using Edge = SeqKmerGraph::Edge;
using Path = std::vector<Vertex*>;

namespace {

// Fixed Smith-Waterman scoring used for every dangling alignment.
const SMITHWATERMAN::SWParameters kDanglingParameters{25, -50, -110, -6};

// Up from v through vertices with one in-edge and fewer than two out-edges to the branching
// ancestor; the path then runs from the ancestor down to v. Weak edges drop what lies below.
bool pathUpToCommonAncestor(Vertex* v, int32_t pruneFactor, Path& path) {
    // An edge below pruneFactor clears what was gathered beneath it. Example: R (two out-edges) ->
    // a -> b -> v with a weak a -> b gives R, a. The walk fails when it stops at a vertex that
    // does not branch, such as a source.
    Vertex* cur = v;
    while (cur->in.size() == 1 && cur->out.size() < 2) {
        Edge* e = cur->in.front();
        if (e->data.pruningMultiplicity() < pruneFactor)
            path.clear();
        else
            path.push_back(cur);
        cur = e->source;
    }
    path.push_back(cur);
    if (cur->out.size() <= 1) {
        path.clear();
        return false;
    }
    std::reverse(path.begin(), path.end());
    return true;
}

// Down from v along single out-edges to a reference vertex; the path then runs from the
// reference vertex back to v. A cycle without a reference vertex fails instead of looping.
bool pathDownToReferenceVertex(Vertex* v, int32_t pruneFactor, size_t maxSteps, Path& path) {
    // maxSteps bounds the walk. Example: v -> w -> r with r on the reference gives r, w, v, which
    // runs against the graph's direction.
    Vertex* cur = v;
    size_t steps = 0;
    while (!cur->data.isRef && cur->out.size() == 1) {
        if (++steps > maxSteps) return false;
        Edge* e = cur->out.front();
        if (e->data.pruningMultiplicity() < pruneFactor)
            path.clear();
        else
            path.push_back(cur);
        cur = e->target;
    }
    path.push_back(cur);
    std::reverse(path.begin(), path.end());
    return cur->data.isRef;
}

// Collects at most maxSteps + 1 vertices. Upwards, it follows reference in-edges only. Downwards,
// it prefers a reference out-edge, otherwise the one out-edge outside excluded (or the only
// out-edge when excluded is empty), and it stops when that choice is not unique.
void pathAlongReference(Vertex* v, bool upwards, const std::vector<Edge*>& excluded, size_t maxSteps,
                        Path& path) {
    for (size_t steps = 0; steps <= maxSteps; ++steps) {
        path.push_back(v);
        if (upwards) {
            auto e = std::find_if(v->in.begin(), v->in.end(), [](Edge* x) { return x->data.isRef; });
            if (e == v->in.end()) return;
            v = (*e)->source;
            continue;
        }
        auto e = std::find_if(v->out.begin(), v->out.end(), [](Edge* x) { return x->data.isRef; });
        if (e != v->out.end()) {
            v = (*e)->target;
            continue;
        }
        if (v->out.empty()) return;
        if (!excluded.empty()) {
            Edge* only = nullptr;
            int count = 0;
            for (Edge* x : v->out)
                if (std::find(excluded.begin(), excluded.end(), x) == excluded.end()) {
                    only = x;
                    ++count;
                }
            if (count != 1) return;
            v = only->target;
        } else {
            if (v->out.size() != 1) return;
            v = v->out.front()->target;
        }
    }
}

// Last base of each vertex; with expandSource a source contributes its whole k-mer reversed.
std::string pathBases(const Path& path, bool expandSource) {
    std::string s;
    for (const Vertex* v : path) {
        if (expandSource && v->in.empty()) {
            const auto kmer = v->data.sequence();
            s.append(kmer.rbegin(), kmer.rend());
        } else {
            s += v->data.lastBase();
        }
    }
    return s;
}

// Aligns the dangling string to the reference string; drops a trailing deletion.
bool alignDangling(DanglingMergeRecord& record) {
    // Empty strings count as a failed alignment.
    if (record.referencePathString.empty() || record.danglingPathString.empty()) return false;
    SMITHWATERMAN::SWPairwiseAlignment aligner(SMITHWATERMAN::FreeRefEnd);
    SMITHWATERMAN::SWResult result(&record.cigar);
    result.reset();
    aligner.align(result, record.referencePathString.data(), int32_t(record.referencePathString.size()),
                  record.danglingPathString.data(), int32_t(record.danglingPathString.size()),
                  kDanglingParameters);
    // Without the trailing deletion, acceptedCigar judges the element before it.
    if (!record.cigar.empty() && cigarOp(record.cigar.back()) == CIGAR_D) {
        Cigar trimmed;
        for (size_t i = 0; i + 1 < record.cigar.size(); ++i) trimmed.push_back(record.cigar[i]);
        record.cigar = trimmed;
    }
    return true;
}

// Drops the head s from the path and replaces it by n vertices spelling reference bases
// followed by s's k-mer, so the path reaches far enough to merge.
bool extendDanglingPathAgainstReference(DanglingRecoveryContext& context, DanglingMergeRecord& record,
                                        int32_t n) {
    // Example with n = 2 and k = 4: text is r0 r1 from referencePath[j] followed by s's k-mer s0
    // s1 s2 s3. Offsets 2 and 1 give s0 s1 s2 s3 and r1 s0 s1 s2, chained in front of s's old
    // successor. The new edges carry the multiplicity of s's removed out-edge.
    SeqKmerGraph& graph = *context.graph;
    const int32_t k = graph.kmerSize;
    const size_t j = record.danglingPath.size() + size_t(n) - 1;
    if (n < 1 || n > k || j >= record.referencePath.size()) return false;
    Vertex* s = record.danglingPath.back();
    if (s->out.empty()) return false;
    record.danglingPath.pop_back();
    std::string text(record.referencePath[j]->data.sequence().substr(0, size_t(n)));
    text += s->data.sequence();
    // The new k-mers point into this text: the table keeps it.
    const char* kept = context.table->keepText(std::move(text));
    Edge* out = s->out.front();
    Vertex* p = out->target;
    const int32_t m = out->data.multiplicity;
    graph.remove_edge(out);
    for (int32_t o = n; o >= 1; --o) {
        const char* bases = kept + o;
        const int32_t id = context.table->intern(bases, k, KmerTable::hashOf(bases, k));
        Vertex* v = graph.add_kmer_vertex(context.table->entry(id).kmer, id);
        graph.addEdgeIfAbsent(v, p, graph.create_edge(false, 1))->data.multiplicity = m;
        record.danglingPath.push_back(v);
        p = v;
    }
    return true;
}

// Accepts one to three elements, where the element at the joining end is a match: the last one for
// tails, the first for heads.
bool acceptedCigar(const Cigar& cigar, bool atEnd) {
    if (cigar.size() < 1 || cigar.size() > 3) return false;
    return cigarOp(atEnd ? cigar.back() : cigar[0]) == CIGAR_M;
}

}  // namespace

// Counts bases matching backwards from the end of the aligned reference span and of the dangling
// string, capped by the final match length. Example: 5M with ref "ACGTA" and alt "ACCTA" matches A
// and T, then C differs from G. The suffix is 2, so altIndex = 5 - 2 - 1 = 2 and refIndex = 3,
// joining danglingPath[2] to referencePath[3], where the shared run begins.
int mergeDanglingTail(DanglingRecoveryContext& context, const DanglingMergeRecord& record) {
    const Cigar& cigar = record.cigar;
    assert(cigarOp(cigar.back()) == CIGAR_M && "Cigar::getOp(lastElement) == CigarOperator::M");
    const int32_t R = int32_t(cigar.getReferenceLength());
    const std::string& alt = record.danglingPathString;
    const std::string& ref = record.referencePathString;
    const int32_t altLen = int32_t(alt.size());
    int32_t c = 0;
    while (c < altLen && R - 1 - c >= 0 && R - 1 - c < int32_t(ref.size()) &&
           ref[size_t(R - 1 - c)] == alt[size_t(altLen - 1 - c)])
        ++c;
    const int32_t matchingSuffix = std::min(c, int32_t(cigarLen(cigar.back())));
    if (matchingSuffix == 0) return 0;
    const int32_t altIndex = std::max(0, int32_t(cigar.getReadLength()) - matchingSuffix - 1);
    int32_t refIndex = R - matchingSuffix;
    // A leading deletion must not lose a base.
    if (cigarOp(cigar[0]) == CIGAR_D && int32_t(cigarLen(cigar[0])) + matchingSuffix == R) ++refIndex;
    if (refIndex == 0) return 0;  // would merge into its own ancestor
    // An index past either path is a failed attempt, not a read beyond it.
    if (altIndex >= int32_t(record.danglingPath.size()) || refIndex >= int32_t(record.referencePath.size()))
        return 0;
    SeqKmerGraph& graph = *context.graph;
    graph.addEdgeIfAbsent(record.danglingPath[size_t(altIndex)], record.referencePath[size_t(refIndex)],
                          graph.create_edge(false, 1));
    return 1;
}

int recoverDanglingTail(DanglingRecoveryContext& context, Vertex* vertex, int32_t pruneFactor,
                        int32_t minDanglingBranchLength) {
    SeqKmerGraph& graph = *context.graph;
    // The path counts the ancestor and must be longer than minDanglingBranchLength (at least 1),
    // so danglingPath[1] exists. An ancestor that is the reference source is refused.
    assert(vertex->out.empty() && "graph.out_degree(vertex) == 0");
    DanglingMergeRecord record;
    const size_t minLength = size_t(std::max(1, minDanglingBranchLength));
    if (!pathUpToCommonAncestor(vertex, pruneFactor, record.danglingPath) || record.danglingPath.empty() ||
        record.danglingPath.front() == graph.get_ref_source() || record.danglingPath.size() <= minLength)
        return 0;
    // Excluding the ancestor's edge into the branch keeps the reference walk out of the branch
    // itself.
    const std::vector<Edge*> excluded = record.danglingPath[1]->in;
    pathAlongReference(record.danglingPath.front(), false, excluded, graph.num_vertices(),
                       record.referencePath);
    record.referencePathString = pathBases(record.referencePath, false);
    record.danglingPathString = pathBases(record.danglingPath, false);
    if (!alignDangling(record) || !acceptedCigar(record.cigar, true)) return 0;
    return mergeDanglingTail(context, record);
}

void recoverDanglingTails(DanglingRecoveryContext& context, int32_t pruneFactor,
                          int32_t minDanglingBranchLength) {
    SeqKmerGraph& graph = *context.graph;
    Vertex* sink = graph.get_ref_sink();
    // Only edges are added during this walk, and the reference sink is never treated as a tail.
    for (auto& v : graph.vertices())
        if (v.out.empty() && &v != sink)
            recoverDanglingTail(context, &v, pruneFactor, minDanglingBranchLength);
}

// The limit is the configured mismatch count, or, when that is not positive, one per k-mer length
// with a floor of 1; e.g. a 25-base match with k = 10 allows 2. i is the last mismatch, and no
// mismatch, or one at the join, gives up.
int mergeDanglingHead(DanglingRecoveryContext& context, DanglingMergeRecord& record) {
    const Cigar& cigar = record.cigar;
    assert(cigarOp(cigar[0]) == CIGAR_M && "Cigar::getOp(firstElement) == CigarOperator::M");
    const int32_t F = int32_t(cigarLen(cigar[0]));
    const int32_t allowed = context.maxMismatchesInDanglingHead > 0
                                ? context.maxMismatchesInDanglingHead
                                : std::max(1, F / context.graph->kmerSize);
    if (F == 0) return 0;
    const std::string& ref = record.referencePathString;
    const std::string& alt = record.danglingPathString;
    if (size_t(F) > ref.size() || size_t(F) > alt.size()) return 0;
    int32_t mismatches = 0, i = -1;
    for (int32_t p = 0; p < F; ++p)
        if (ref[size_t(p)] != alt[size_t(p)]) {
            i = p;
            if (++mismatches > allowed) return 0;
        }
    if (i <= 0 || i >= int32_t(record.referencePath.size()) - 1) return 0;
    // A branch shorter than i + 1 vertices is extended by i - size + 2 k-mers, after which it
    // holds exactly i + 1.
    if (i >= int32_t(record.danglingPath.size()) &&
        !extendDanglingPathAgainstReference(context, record, i - int32_t(record.danglingPath.size()) + 2))
        return 0;
    if (i >= int32_t(record.danglingPath.size())) return 0;
    SeqKmerGraph& graph = *context.graph;
    // Both paths start at the same reference vertex and run upstream. The edge therefore leads
    // from the reference vertex just beyond the last mismatch into the branch vertex at that
    // mismatch.
    graph.addEdgeIfAbsent(record.referencePath[size_t(i) + 1], record.danglingPath[size_t(i)],
                          graph.create_edge(false, 1));
    return 1;
}

int recoverDanglingHead(DanglingRecoveryContext& context, Vertex* vertex, int32_t pruneFactor,
                        int32_t minDanglingBranchLength) {
    SeqKmerGraph& graph = *context.graph;
    DanglingMergeRecord record;
    // The path counts the reference vertex too, and a head reaching the reference sink is refused.
    if (!pathDownToReferenceVertex(vertex, pruneFactor, graph.num_vertices(), record.danglingPath) ||
        record.danglingPath.front() == graph.get_ref_sink() ||
        int64_t(record.danglingPath.size()) <= int64_t(minDanglingBranchLength))
        return 0;
    // The reference is walked upstream from the join with nothing excluded, and sources are
    // spelled in full.
    pathAlongReference(record.danglingPath.front(), true, {}, graph.num_vertices(), record.referencePath);
    record.referencePathString = pathBases(record.referencePath, true);
    record.danglingPathString = pathBases(record.danglingPath, true);
    if (!alignDangling(record) || !acceptedCigar(record.cigar, false)) return 0;
    return mergeDanglingHead(context, record);
}

void recoverDanglingHeads(DanglingRecoveryContext& context, int32_t pruneFactor,
                          int32_t minDanglingBranchLength) {
    SeqKmerGraph& graph = *context.graph;
    Vertex* source = graph.get_ref_source();
    // Collected first: extending a head adds vertices.
    std::vector<Vertex*> heads;
    for (auto& v : graph.vertices())
        if (v.in.empty() && &v != source) heads.push_back(&v);
    for (Vertex* v : heads) recoverDanglingHead(context, v, pruneFactor, minDanglingBranchLength);
}

}  // namespace GRAPH
