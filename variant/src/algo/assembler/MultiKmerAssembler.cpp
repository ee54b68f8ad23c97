/*
 * Runs the multi-k-mer local assembly for one reference window. Param::derive turns the allele
 * fraction, missing rate and read length into a depth threshold and a z score. adaptToDepth uses
 * those with minDp to raise minKmerSize and pruneFactor before assembly. assembleKmerPaths builds
 * one read-threading graph at minKmerSize, prunes weak chains and converts the branching k-mers
 * into a KmerPathGraph. growGraph then extends that graph one base at a time, using the k-mer
 * occurrences it carries, until loops and long indels are gone or maxKmerSize is reached.
 * runLocalAssembly_ ties these steps together and passes a successful graph to buildHaplotypes.
 */
#include "algo/assembler/MultiKmerAssembler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/BaseCode.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/KmerTable.h"
#include "algo/assembler/ReadSequenceKmerGraphBuilder.h"
#include "algo/assembler/SeqBaseGraph.h"
#include "algo/assembler/SeqBaseGraphUtil.h"
#include "algo/assembler/SeqStringGraphUtil.h"
#include "base/TextUtil.h"
#include "base/Exception.h"
#include "base/Log10Math.h"
#include "base/Logger.h"

using GRAPH::KmerPathGraph;
using GRAPH::PathEdge;
using GRAPH::PathKmer;

namespace {

// Created on first use and shared by every caller in this file.
const Logger& assemblerLogger() {
    static const Logger logger("HCAssembler");
    return logger;
}

// Writes the text unchanged, with no newline added, and bypasses the logger.
void debugText(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

}  // namespace

// Adds P(0) through P(m−1) in log10 space with approxLog10SumLog10, so tails far below double
// precision do not underflow. For m ≤ 1 the loop does not run and the result is P(0 successes).
// With n = 10 and m = 2 the result is log10(P(0) + P(1)).
double binomialLowerTail(int n, int m, double log10p) {
    double tail = log10BinomialProbability(n, 0, log10p);
    for (int i = 1; i < m; ++i) tail = approxLog10SumLog10(tail, log10BinomialProbability(n, i, log10p));
    return tail;
}

// The depth threshold is the first depth, starting at 10 and stepping by 5, at which fewer than
// max(pruneFactor, 1) supporting reads becomes less likely than missingRate. The search stops at
// kMaxDepthThreshold. z is found separately from missingRate alone.
void MultiKmerAssembler::Param::derive(int kmerSize, int pruneFactor, Param& record, double af,
                                       double missingRate, double readLength) {
    // Outside these ranges the searches below would never end or read logs of non-positive values.
    if (!(missingRate > 0 && missingRate < 1))
        throw InvalidArgument(formatMessage("k-mer missing rate %g must lie strictly between 0 and 1", missingRate));
    if (!(af > 0 && af <= 1))
        throw InvalidArgument(formatMessage("allele fraction %g must lie in (0, 1]", af));
    if (!(readLength > kmerSize))
        throw InvalidArgument(formatMessage("read length %g must exceed the k-mer size %d", readLength, kmerSize));
    record.af = af;
    record.missingRate = missingRate;
    record.log10MissingRate = std::log10(missingRate);
    // p is the chance that a read both carries the allele and places a given k-mer inside itself.
    // With af 0.2, read length 150 and k 10, p = 0.2·140/150 ≈ 0.187.
    const double log10p = std::log10(af * (readLength - kmerSize) / readLength);
    // A pruning factor of zero or below still counts as needing one supporting read.
    const int m = std::max(pruneFactor, 1);
    int depth = 10;
    while (depth < kMaxDepthThreshold && binomialLowerTail(depth, m, log10p) >= record.log10MissingRate) depth += 5;
    record.depthThreshold = depth;
    // The upper tail, not 1 - rate: for tiny rates 1 - rate rounds to 1 and no z would pass.
    double z = 3.0;
    while (!(0.5 * std::erfc(z / std::sqrt(2.0)) < missingRate)) z += 0.2;
    record.z = z;
}

// Returns at once below the depth threshold or without a read length. Otherwise it first raises
// minKmerSize and then derives a new pruning factor from the expected support at the final k.
void MultiKmerAssembler::adaptToDepth(int avgReadLen) {
    if (minDp < param.depthThreshold || avgReadLen <= 0) return;
    // k grows in steps of 5 while it stays under 60 % of the read length. Each step must still
    // keep the chance of seeing fewer than pruneFactor supporting reads at or below missingRate.
    while (0.6 * avgReadLen > minKmerSize) {
        const int usable = avgReadLen - 5 - minKmerSize;
        // Reads too short to cover a k-mer with margin: leave k and the pruning factor alone.
        if (usable <= 0) return;
        // The same per-read probability as in derive, with 5 extra bases of margin taken off the
        // usable read length.
        const double log10p = std::log10(double(usable) * param.af / avgReadLen);
        // Stops growing as soon as the current k would lose true k-mers more often than the
        // accepted rate.
        if (binomialLowerTail(minDp, pruneFactor, log10p) > param.log10MissingRate) return;
        minKmerSize += 5;
    }
    // c is the per-read chance of supporting a k-mer at the final k, and mean is the expected
    // support at depth minDp.
    const double c = double(avgReadLen - minKmerSize) * param.af / avgReadLen;
    const double mean = minDp * c;
    int count;
    // Below 100 the exact Poisson sum is used, and exp(-mean) cannot underflow there. Dividing
    // missingRate by e^−mean lets the loop compare the plain series Σ meanⁱ/i!. count ends as the
    // first value whose Poisson CDF reaches missingRate. For mean 20 and rate 1e-9 the threshold
    // is about 0.49, which the first term 1 already exceeds, so count is 0.
    if (mean < 100) {
        const double threshold = param.missingRate / std::exp(-mean);
        double term = 1.0, sum = 1.0;
        count = 0;
        while (threshold > sum) {
            ++count;
            term *= mean / count;
            sum += term;
        }
    } else {
        // Normal approximation: mean minus z standard deviations of a binomial with variance
        // mean·(1−c). The result can be zero or negative.
        count = int(mean - param.z * std::sqrt((1 - c) * mean));
    }
    // The pruning factor only rises and is capped at maxPruneFactor. A count at or below the
    // current value leaves it unchanged.
    pruneFactor = std::max(pruneFactor, std::min(maxPruneFactor, count));
}

void MultiKmerAssembler::runLocalAssembly_(const AssemblyInput& input, const Haplotype& refHaplotype,
                                           AssemblyResultSet& result) {
    // The member is widened to the longest clip but never past the window length, and it keeps
    // this value for later windows.
    maxKmerSize = std::min(int(refHaplotype.length), std::max(maxKmerSize, int(input.longestClip)));
    // The average clip length stands in for the read length. With no clips it is 0, and
    // adaptToDepth then returns without changes.
    adaptToDepth(input.clipCount > 0 ? int(input.totalClipBases / input.clipCount) : 0);
    if (debugFlags & 4)
        debugText(printfString("MultiKmerAssembler::runLocalAssembly_ minDp=%d af=%f avgReadLen=%d minKmerSize=%d "
                                "maxKmerSize=%d pruneFactor=%d\n",
                                minDp, param.af,
                                input.clipCount > 0 ? int(input.totalClipBases / input.clipCount) : 0,
                                minKmerSize, maxKmerSize, pruneFactor));
    // The reference goes in first. If assembly fails, it is the only haplotype the result set gets
    // from this call.
    result.add(&refHaplotype);
    std::unique_ptr<MultiKmerAssemblyResult> assembled = assembleKmerPaths(input, refHaplotype);
    // A FAILED status, whether from a remaining loop or an early return, adds nothing beyond the
    // reference.
    if (assembled->status == MultiKmerAssemblyResult::ASSEMBLED_VARIATION)
        buildHaplotypes(*assembled, refHaplotype, result, input);
}

// Every edge starts white, and markChainsToKeep blackens the chains worth keeping. All other edges
// are then removed, followed by vertices left with no edges.
void MultiKmerAssembler::pruneLowWeightChains(int pruneFactor, GRAPH::SeqKmerGraph& graph) {
    if (pruneFactor < 1) return;
    for (auto& e : graph.edges()) e.color = GRAPH::kWhite;
    GRAPH::markChainsToKeep(graph, pruneFactor);
    for (auto it = graph.edges().begin(); it != graph.edges().end();) {
        // The iterator is advanced past e before e is removed, so the loop never steps from a
        // removed edge.
        auto* e = &*it++;
        if (e->color != GRAPH::kBlack) graph.remove_edge(e);
    }
    auto* source = graph.cachedRefSource;
    // Without a cached reference source, a graph of a single vertex keeps that vertex rather than
    // becoming empty.
    if (!source && graph.num_vertices() == 1) source = &graph.vertices().front();
    for (auto it = graph.vertices().begin(); it != graph.vertices().end();) {
        auto* v = &*it++;
        if (v->in.empty() && v->out.empty() && v != source) graph.remove_vertex(v);
    }
}

namespace {

using KmerVertex = GRAPH::SeqKmerGraph::Vertex;

// Vertices with exactly one in-edge and one out-edge, other than the reference ends, are folded
// into path-graph edges. All others become path-graph k-mers.
bool isPathVertex(const KmerVertex& v, const GRAPH::SeqKmerGraph& graph) {
    return v.in.size() == 1 && v.out.size() == 1 && v.data.kmerId != graph.refSourceKmerId &&
           v.data.kmerId != graph.refSinkKmerId;
}

// The number of k-mers the path graph would hold, checked against maxNonPathVertexNum before
// conversion.
int32_t countNonPathVertices(const GRAPH::SeqKmerGraph& graph) {
    int32_t n = 0;
    for (const auto& v : graph.vertices()) n += !isPathVertex(v, graph);
    return n;
}

// The path graph of the branching k-mers of graph, with every k-mer's occurrences.
bool convertKmerGraph(const GRAPH::SeqKmerGraph& graph, const KmerTable& table,
                      const ReadSequenceKmerGraphBuilder& builder, KmerPathGraph& out) {
    // Maps a table k-mer id to its dense index among branching vertices; path vertices keep −1.
    std::vector<int32_t> kmerIndex(size_t(table.size()), -1);
    std::vector<bool> isRef;
    int32_t n = 0;
    for (const auto& v : graph.vertices())
        if (!isPathVertex(v, graph)) {
            kmerIndex[size_t(v.data.kmerId)] = n++;
            isRef.push_back(v.data.isRef);
        }
    // A graph with only path vertices has nothing to convert.
    if (n == 0) return false;
    out.k = graph.kmerSize;
    out.clear();
    out.kmers.resize(size_t(n));
    // Holds 2n occurrence lists: slot i is k-mer i's reference list and slot n + i its list of all
    // occurrences. Both are taken from the pool before collection and filled by moving the
    // collected vectors in.
    std::vector<int32_t> lists(size_t(2 * n));
    for (int32_t i = 0; i < 2 * n; ++i) lists[size_t(i)] = out.takeOccurrenceList(out.k);
    KmerOccurrenceLists collected(size_t(2 * n));
    builder.collectKmerOccurrences(kmerIndex, collected, n);
    for (int32_t i = 0; i < 2 * n; ++i) out.occurrencePool[size_t(lists[size_t(i)])].items = std::move(collected[size_t(i)]);
    for (int32_t i = 0; i < n; ++i) {
        PathKmer& v = out.kmers[size_t(i)];
        v.isRef = isRef[size_t(i)];
        // Only reference k-mers point at a reference list; others get −1.
        v.refOccList = v.isRef ? lists[size_t(i)] : -1;
        v.allOccList = lists[size_t(n + i)];
    }
    out.ref_source = graph.refSourceKmerId >= 0 ? kmerIndex[size_t(graph.refSourceKmerId)] : -1;
    out.ref_sink = graph.refSinkKmerId >= 0 ? kmerIndex[size_t(graph.refSinkKmerId)] : -1;
    // Both reference ends must be present as branching k-mers, or the graph cannot be grown.
    if (out.ref_source < 0 || out.ref_sink < 0) return false;
    // Each out-edge of a branching vertex starts a chain, which is walked through path vertices,
    // one base per step, until the next branching vertex. The edge text is therefore k + 1 + (path
    // vertices passed) long. With k = 10 and two path vertices between, the text has 13 bases.
    for (const auto& u : graph.vertices()) {
        if (isPathVertex(u, graph)) continue;
        for (const auto* e : u.out) {
            std::string text(u.data.sequence());
            const KmerVertex* w = e->target;
            text += w->data.lastBase();
            while (isPathVertex(*w, graph)) {
                w = w->out.front()->target;
                text += w->data.lastBase();
            }
            out.addPath(kmerIndex[size_t(u.data.kmerId)], kmerIndex[size_t(w->data.kmerId)], std::move(text),
                        e->data.isRef ? 1 : 0);
        }
    }
    return out.set_refidx_start_end();
}

// Builds next (k + 1) from cur: every edge becomes one or two new vertices, and branch pairs
// at every old vertex are joined where some sequence passes from one into the other (or, in
// a graph without problems, where one side has a single branch).
// kmerText receives the first base of every new vertex's (k + 1)-mer; it points into cur and
// next and stays valid while both live unchanged.
bool growGraph(KmerPathGraph& cur, KmerPathGraph& next, bool stillBad, bool debug,
               std::vector<const char*>& kmerText) {
    // Invariant: kmerText[i] always points at the first base of next.kmers[i]'s (k + 1)-mer,
    // because vertices and pointers are pushed in the same order.
    const int32_t k = cur.k;
    next.clear();
    next.k = k + 1;
    // For each old edge, the ids of its new head and tail vertices; both are equal when the edge
    // became a single vertex.
    std::vector<std::pair<int32_t, int32_t>> newIds(cur.edges.size(), {-1, -1});
    kmerText.clear();
    for (size_t ei = 0; ei < cur.edges.size(); ++ei) {
        PathEdge& e = cur.edges[ei];
        if (e.notValid) continue;
        const int32_t first = int32_t(next.kmers.size());
        // An edge of exactly k + 1 bases is one (k + 1)-mer. A longer edge keeps its text as an
        // edge between a head and a tail vertex. With k = 10 and 13 bases, the head is bases 0–10
        // and the tail bases 2–12.
        if (int32_t(e.seq.size()) == k + 1) {
            next.kmers.emplace_back();
            PathKmer& v = next.kmers.back();
            v.isRef = e.isRef;
            v.uniqueRefStart = cur.kmers[size_t(e.from)].uniqueRefStart;
            v.uniqueRefEnd = cur.kmers[size_t(e.to)].uniqueRefEnd;
            newIds[ei] = {first, first};
            // The text stays in cur, whose edge string is not moved on this branch.
            kmerText.push_back(e.seq.data());
        } else {
            next.kmers.emplace_back();
            next.kmers.back().isRef = e.isRef;
            next.kmers.back().uniqueRefStart = cur.kmers[size_t(e.from)].uniqueRefStart;
            next.kmers.emplace_back();
            next.kmers.back().isRef = e.isRef;
            next.kmers.back().uniqueRefEnd = cur.kmers[size_t(e.to)].uniqueRefEnd;
            // The old edge's text is moved into next, so both pointers below are taken from next's
            // copy.
            next.addPath(first, first + 1, std::move(e.seq), e.isRef ? 1 : 0);
            const std::string& moved = next.edges.back().seq;
            newIds[ei] = {first, first + 1};
            kmerText.push_back(moved.data());
            kmerText.push_back(moved.data() + moved.size() - size_t(k + 1));
        }
        // Reference ends follow the reference edge leaving the old source and the one entering the
        // old sink.
        if (e.from == cur.ref_source && e.isRef) next.ref_source = first;
        if (e.to == cur.ref_sink && e.isRef) next.ref_sink = newIds[ei].second;
    }
    if (debug) debugText("After kmerpth add path:\n" + next.printToString());

    std::vector<int32_t> conn;
    std::vector<int32_t> inLists, outLists;
    // For every old branching vertex, this decides which incoming tail vertex is joined to which
    // outgoing head vertex.
    for (size_t ui = 0; ui < cur.kmers.size(); ++ui) {
        const PathKmer& u = cur.kmers[ui];
        if (u.notValid) continue;
        const auto& I = u.inEdges;
        const auto& O = u.outEdges;
        const size_t ni = I.size(), no = O.size();
        conn.assign(ni * no, 0);
        std::array<int32_t, 5> inByBase, outByBase;
        inByBase.fill(-1);
        outByBase.fill(-1);
        for (size_t j = 0; j < ni; ++j)
            inByBase[baseCode[uint8_t(kmerText[size_t(newIds[size_t(I[j])].second)][0])]] = int32_t(j);
        for (size_t j = 0; j < no; ++j)
            outByBase[baseCode[uint8_t(kmerText[size_t(newIds[size_t(O[j])].first)][k])]] = int32_t(j);

        // Walks one occurrence list of u. The bases before and after each occurrence pick the in-
        // and out-branch, and the occurrence is forwarded as the (k + 1)-mer starting at p − 1 or
        // p. Each pair seen together gets flag 2 for reference lists or 1 for read lists.
        // Reference occurrences at a sequence's first or last k-mer also move next's reference
        // ends.
        auto passOccurrences = [&](int32_t listId, int flag, bool reference) {
            inLists.resize(ni);
            outLists.resize(no);
            for (auto& l : inLists) l = next.takeOccurrenceList(k + 1);
            for (auto& l : outLists) l = next.takeOccurrenceList(k + 1);
            for (const KmerOccurrence& o : cur.occurrencePool[size_t(listId)].items) {
                const AssemblySequence& s = *o.sequence;
                const int32_t p = o.position;
                // Occurrences not lying fully inside the sequence's [start, stop) range carry no
                // neighbouring bases and are skipped.
                if (p < s.start || p + k > s.stop) continue;
                int32_t in = -1, out = -1;
                if (p > s.start) {
                    in = inByBase[baseCode[uint8_t(s.bases[p - 1])]];
                    if (in >= 0) next.occurrencePool[size_t(inLists[size_t(in)])].items.push_back({&s, p - 1});
                }
                if (p + k < s.stop) {
                    out = outByBase[baseCode[uint8_t(s.bases[p + k])]];
                    if (out >= 0) next.occurrencePool[size_t(outLists[size_t(out)])].items.push_back({&s, p});
                }
                if (in >= 0 && out >= 0) conn[size_t(in) * no + size_t(out)] |= flag;
                if (!reference) continue;
                if (p == s.start && p + k < s.stop) {
                    const int32_t o2 = outByBase[baseCode[uint8_t(s.bases[p + k])]];
                    if (o2 >= 0) next.ref_source = newIds[size_t(O[size_t(o2)])].first;
                }
                if (p + k == s.stop && p > s.start) {
                    const int32_t i2 = inByBase[baseCode[uint8_t(s.bases[p - 1])]];
                    if (i2 >= 0) next.ref_sink = newIds[size_t(I[size_t(i2)])].second;
                }
            }
            // Fresh lists are taken for every call, but only the non-empty ones are attached to
            // the new vertices.
            for (size_t j = 0; j < ni; ++j)
                if (!next.occurrencePool[size_t(inLists[j])].items.empty()) {
                    PathKmer& v = next.kmers[size_t(newIds[size_t(I[j])].second)];
                    (reference ? v.refOccList : v.allOccList) = inLists[j];
                }
            for (size_t j = 0; j < no; ++j)
                if (!next.occurrencePool[size_t(outLists[j])].items.empty()) {
                    PathKmer& v = next.kmers[size_t(newIds[size_t(O[j])].first)];
                    (reference ? v.refOccList : v.allOccList) = outLists[j];
                }
        };
        // The reference list goes first, so flag 2 marks pairs joined by the reference itself.
        if (u.isRef && u.refOccList >= 0) passOccurrences(u.refOccList, 2, true);
        if (u.allOccList >= 0) passOccurrences(u.allOccList, 1, false);
        // In a graph with no loops or long indels, a single out-branch joins every in-branch and
        // vice versa, with flag 4 and no sequence support needed. While the graph is still bad,
        // only sequence-backed joins are made, which is what lets growth break loops.
        if (!stillBad && int32_t(ui) != cur.ref_source && int32_t(ui) != cur.ref_sink) {
            if (no == 1)
                for (size_t j = 0; j < ni; ++j) conn[j * no] |= 4;
            if (ni == 1)
                for (size_t j = 0; j < no; ++j) conn[j] |= 4;
        }
        // Every nonzero pair becomes an edge of k + 2 bases: all of a's (k + 1)-mer plus the last
        // base of b. The edge is reference only when flag bit 2 is set.
        for (size_t in = 0; in < ni; ++in)
            for (size_t out = 0; out < no; ++out) {
                const int32_t flag = conn[in * no + out];
                if (!flag) continue;
                const int32_t a = newIds[size_t(I[in])].second, b = newIds[size_t(O[out])].first;
                std::string text(kmerText[size_t(a)], size_t(k + 1));
                text += kmerText[size_t(b)][k];
                next.addPath(a, b, std::move(text), (flag & 2) ? 1 : 0);
                if (debug) debugText(printfString("link vertex %d to %d with flag %d\n", a, b, flag));
            }
    }
    // The outcome reports whether next still has usable reference ends.
    const bool ok = next.set_refidx_start_end();
    if (debug) debugText("After kmerpath add connect path:\n" + next.printToString());
    return ok;
}

// The k at which the branching structure of graph would next change shape.
int32_t topChangeKmerSize(const KmerPathGraph& graph, int32_t maxKmerSize) {
    // A vertex that both merges and splits changes shape at the very next k, so the current k is
    // returned.
    for (const PathKmer& v : graph.kmers)
        if (!v.notValid && v.inEdges.size() >= 2 && v.outEdges.size() >= 2) return graph.k;
    int32_t size = maxKmerSize;
    // Otherwise the answer is the shortest edge that runs from a merging vertex to a splitting
    // vertex, or maxKmerSize if there is none. For example, a 25-base edge of that kind gives 25.
    for (const PathEdge& e : graph.edges)
        if (!e.notValid && graph.kmers[size_t(e.from)].inEdges.size() >= 2 &&
            graph.kmers[size_t(e.to)].outEdges.size() >= 2)
            size = std::min(size, int32_t(e.seq.size()));
    return size;
}

}  // namespace

std::unique_ptr<MultiKmerAssemblyResult> MultiKmerAssembler::assembleKmerPaths(const AssemblyInput& input,
                                                                               const Haplotype& refHaplotype) {
    // Starts as FAILED with no graph, which is what every early return hands back.
    auto result = std::make_unique<MultiKmerAssemblyResult>();
    const int32_t refLen = int32_t(refHaplotype.length);
    const int32_t K = minKmerSize;
    // Needs 1 ≤ minKmerSize ≤ maxKmerSize ≤ window length.
    if (refLen < maxKmerSize || maxKmerSize < K || K < 1) return result;
    const bool debug = (debugFlags & 4) != 0;
    // The location text is built only when debug output or the length warning will use it.
    const std::string location = debug || refLen > KmerPathGraph::kMaxReferenceLength
                                     ? refHaplotype.loc.toString()
                                     : std::string();
    if (refLen > KmerPathGraph::kMaxReferenceLength) {
        assemblerLogger().log(Logger::kWarn, "failed to assemble %s due to reference window of %d bases (limit %d)",
                              location.c_str(), refLen, KmerPathGraph::kMaxReferenceLength);
        return result;
    }
    auto cur = std::make_unique<KmerPathGraph>();
    auto next = std::make_unique<KmerPathGraph>();
    {
        // The table, builder and k-mer graph go out of scope here, before growth begins. Only cur
        // carries their results forward.
        KmerTable table;
        ReadSequenceKmerGraphBuilder builder(table, input, K, false, 1, true);
        int32_t vertexIds = 0;
        std::unique_ptr<GRAPH::SeqKmerGraph> graph = builder.buildGraphAllUnique(&vertexIds, debugFlags);
        const std::string prefix = location + "-sequenceGraph." + std::to_string(K) + ".0.0.";
        if (debug) GRAPH::dumpGraph(*graph, prefix + "raw_readthreading_graph.dot", pruneFactor);
        pruneLowWeightChains(pruneFactor, *graph);
        const int32_t nonPath = countNonPathVertices(*graph);
        if (debug)
            GRAPH::dumpGraph(*graph, prefix + printfString("pruneLowWeightChains_%d_%d.dot", pruneFactor, nonPath),
                             pruneFactor);
        // Too many branching k-mers stops assembly before any path graph is built.
        if (nonPath > maxNonPathVertexNum) {
            assemblerLogger().log(Logger::kWarn, "failed to assemble %s due to big non_path_vertex_num %d",
                                  refHaplotype.loc.toString().c_str(), nonPath);
            return result;
        }
        if (!convertKmerGraph(*graph, table, builder, *cur)) {
            assemblerLogger().log(Logger::kWarn, "failed to assemble %s: the reference ends are not in the graph",
                                  refHaplotype.loc.toString().c_str());
            return result;
        }
    }
    if (debug) debugText("Converted " + cur->printToString());

    // hasLoop starts true so the first pass runs markLoops. Long indels are checked only once
    // loops are gone and are rechecked only while present; once both are clear, neither is tested
    // again.
    bool hasLoop = true, longIndel = false;
    int32_t topChange = 0;
    std::vector<const char*> kmerText;
    while (cur->k < refLen) {
        const int32_t k = cur->k;
        if (hasLoop) {
            hasLoop = cur->markLoops();
            if (!hasLoop) longIndel = cur->detectLongIndel(longIndelTolerance);
        } else if (longIndel) {
            longIndel = cur->detectLongIndel(longIndelTolerance);
        }
        if (debug) {
            if (hasLoop) debugText("Graph has loop\n");
            if (longIndel) debugText("Graph has long indel\n");
        }
        const bool stillBad = hasLoop || longIndel;
        if (debug) debugText("prev kmerpath graph:\n" + cur->printToString());
        if (!growGraph(*cur, *next, stillBad, debug, kmerText)) {
            assemblerLogger().log(Logger::kWarn, "failed to assemble %s: the reference ends were lost at k %d",
                                  refHaplotype.loc.toString().c_str(), k + 1);
            return result;
        }
        next->mergeUnbranchedKmers();
        // Integer division: with maxKmerSize 60, isolated k-mers are kept from k + 1 = 20 onward.
        const bool keepIsolated = k + 1 >= maxKmerSize / 3;
        for (size_t i = 0; i < next->kmers.size(); ++i) {
            PathKmer& v = next->kmers[i];
            if (v.notValid || !v.inEdges.empty() || !v.outEdges.empty()) continue;
            // Only a one-(k + 1)-mer vertex can be edgeless; its text still lies in cur.
            v.notValid = true;
            if (!keepIsolated && !debug) continue;
            std::string kmer(kmerText[i], size_t(k + 1));
            if (debug) debugText(printfString("remove iso kmer : %s\n", kmer.c_str()));
            if (!keepIsolated) continue;
            // An isolated k-mer becomes a partial candidate flagged neither reference nor reaching
            // either reference end.
            PathHaplotype h;
            h.score = 0;
            h.bases = std::move(kmer);
            h.allRef = h.startsAtRefStart = h.endsAtRefEnd = false;
            result->danglingHaps.push_back(std::move(h));
        }
        if (debug) debugText("After kmerpth merge path:\n" + next->printToString());
        // The next change point is computed only after k reaches the previous one and while the
        // graph is clean. If it lies at or past maxKmerSize, growth stops with next as the final
        // graph.
        if (k >= topChange && !hasLoop && !longIndel) {
            topChange = topChangeKmerSize(*next, maxKmerSize);
            if (debug) debugText(printfString("next_kmersize_top_change is %d\n", topChange));
            if (topChange >= maxKmerSize) {
                std::swap(cur, next);
                break;
            }
        }
        std::swap(cur, next);
        // Growth continues while the graph is bad or k is below maxKmerSize. A bad graph may
        // therefore grow up to the window length.
        if (!(stillBad || k + 1 < maxKmerSize)) break;
    }
    // Only a remaining loop fails the assembly; a long indel left at the end still yields
    // ASSEMBLED_VARIATION.
    if (hasLoop) {
        if (debug) debugText("Failed to assemble, still has loop!\n");
        result->status = MultiKmerAssemblyResult::FAILED;
    } else {
        result->status = MultiKmerAssemblyResult::ASSEMBLED_VARIATION;
    }
    result->pGraph_ = std::move(cur);
    return result;
}
