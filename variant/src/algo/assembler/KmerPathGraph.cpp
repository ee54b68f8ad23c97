/*
 * Holds an assembly graph whose vertices and edges name each other by index into the two deques,
 * with occurrence lists drawn from a pool. Edges come from addPath. set_refidx_start_end gives
 * reference vertices their positions and end marks, which detectLongIndel and enumeratePaths read,
 * so it must run before them. Every traversal walks out-edge lists depth first on explicit Frame
 * stacks. markLoops and detectLongIndel keep their state in visitState on the vertices, while
 * countPaths and enumeratePaths use local arrays and change nothing.
 */
#include "algo/assembler/KmerPathGraph.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/TextUtil.h"
#include "base/Exception.h"

namespace GRAPH {

void KmerPathGraph::clear() {
    kmers.clear();
    edges.clear();
    // All pooled lists become free and are handed out from the highest index down: after clearing
    // a pool of 3, the next calls return 2, 1, 0, then 3 from a new list.
    nextFreeOccurrenceList = int32_t(occurrencePool.size()) - 1;
}

void KmerPathGraph::addPath(int32_t startKmer, int32_t endKmer, std::string bases, int flags) {
    // An edge spans its start k-mer through its end k-mer, so it needs at least k + 1 bases: with
    // k = 3, "ACGT" joins ACG to CGT.
    if (int64_t(bases.size()) <= k)
        throw RuntimeError(formatMessage("k-mer path graph: edge of %zu bases is not longer than k %d",
                                         bases.size(), k));
    if (startKmer < 0 || startKmer >= int32_t(kmers.size()) || endKmer < 0 || endKmer >= int32_t(kmers.size()))
        throw RuntimeError(formatMessage("k-mer path graph: edge %d -> %d outside %zu vertices", startKmer,
                                         endKmer, kmers.size()));
    // The edge id is its deque index. Flag bit 1 sets isRef and bit 2 sets notValid.
    const int32_t id = int32_t(edges.size());
    edges.emplace_back();
    PathEdge& e = edges.back();
    e.seq = std::move(bases);
    e.from = startKmer;
    e.to = endKmer;
    e.isRef = (flags & 1) != 0;
    e.notValid = (flags & 2) != 0;
    kmers[size_t(startKmer)].outEdges.push_back(id);
    kmers[size_t(endKmer)].inEdges.push_back(id);
}

int32_t KmerPathGraph::takeOccurrenceList(int32_t length) {
    // Reuses the list at the free mark and lowers the mark; its old items are cleared.
    if (nextFreeOccurrenceList >= 0) {
        OccurrenceList& list = occurrencePool[size_t(nextFreeOccurrenceList)];
        list.items.clear();
        list.k = length;
        return nextFreeOccurrenceList--;
    }
    occurrencePool.emplace_back();
    occurrencePool.back().k = length;
    return int32_t(occurrencePool.size()) - 1;
}

bool KmerPathGraph::set_refidx_start_end() {
    if (ref_source < 0 || ref_sink < 0 || kmers[size_t(ref_source)].notValid || kmers[size_t(ref_sink)].notValid)
        return false;
    for (PathKmer& v : kmers)
        if (v.refOccList != -1 && v.isRef && !occurrencePool[size_t(v.refOccList)].items.empty())
            v.refidx = int16_t(occurrencePool[size_t(v.refOccList)].items.front().position);
    PathKmer& source = kmers[size_t(ref_source)];
    // The marks are set only for exactly one reference occurrence and are never cleared here.
    if (source.refOccList >= 0 && occurrencePool[size_t(source.refOccList)].items.size() == 1)
        source.uniqueRefStart = true;
    PathKmer& sink = kmers[size_t(ref_sink)];
    if (sink.refOccList >= 0 && occurrencePool[size_t(sink.refOccList)].items.size() == 1)
        sink.uniqueRefEnd = true;
    return true;
}

namespace {
// One depth-first frame: the vertex and its next out-edge. Explicit stacks keep deep graphs
// off a pool thread's small stack while visiting in the recursive order.
struct Frame {
    int32_t v;
    size_t next;
};
}  // namespace

bool KmerPathGraph::markLoops() {
    for (PathEdge& e : edges) e.isLoop = false;
    for (PathKmer& v : kmers) v.visitState = 0;
    bool found = false;
    std::vector<Frame> stack;
    for (size_t root = 0; root < kmers.size(); ++root) {
        if (kmers[root].notValid || kmers[root].visitState != 0) continue;
        kmers[root].visitState = 1;
        stack.push_back({int32_t(root), 0});
        while (!stack.empty()) {
            Frame& f = stack.back();
            PathKmer& v = kmers[size_t(f.v)];
            if (f.next == v.outEdges.size()) {
                v.visitState = 2;
                stack.pop_back();
                continue;
            }
            PathEdge& e = edges[size_t(v.outEdges[f.next++])];
            PathKmer& w = kmers[size_t(e.to)];
            // A target still on the current path closes a cycle, a self-loop included; a finished
            // target (state 2) closes none.
            if (w.visitState == 1) {
                e.isLoop = true;
                found = true;
            } else if (w.visitState == 0) {
                w.visitState = 1;
                stack.push_back({e.to, 0});
            }
        }
    }
    return found;
}

bool KmerPathGraph::detectLongIndel(int32_t tolerance) {
    for (PathKmer& v : kmers) v.visitState = 0;
    if (ref_source < 0) return false;
    std::vector<Frame> stack;
    kmers[size_t(ref_source)].visitState = 1;
    stack.push_back({ref_source, 0});
    while (!stack.empty()) {
        Frame& f = stack.back();
        PathKmer& v = kmers[size_t(f.v)];
        if (f.next == v.outEdges.size()) {
            v.visitState = 2;
            stack.pop_back();
            continue;
        }
        const PathEdge& e = edges[size_t(v.outEdges[f.next++])];
        PathKmer& w = kmers[size_t(e.to)];
        // The end k-mer starts d bases after the start k-mer.
        const int32_t d = int32_t(e.seq.size()) - k;
        // Only non-reference edges into a reference or finished vertex are checked. Example: k =
        // 10, a 15-base edge gives d = 5; with refidx 100 and 140 the distance is 40, so tolerance
        // 3 reports a long indel.
        if (!e.isRef && (w.isRef || w.visitState == 2)) {
            const int32_t diff = int32_t(w.refidx) - int32_t(v.refidx);
            if (d > diff + tolerance || d < diff - tolerance) return true;
        }
        if (w.visitState != 0) continue;
        // A new non-reference vertex is placed d bases after the vertex that found it; vertices
        // seen before keep their first position.
        if (!w.isRef) w.refidx = int16_t(int32_t(v.refidx) + d);
        w.visitState = 1;
        stack.push_back({e.to, 0});
    }
    return false;
}

void KmerPathGraph::mergeUnbranchedKmers() {
    for (size_t i = 0; i < kmers.size(); ++i) {
        PathKmer& v = kmers[i];
        if (v.notValid || int32_t(i) == ref_source || int32_t(i) == ref_sink) continue;
        if (v.inEdges.size() != 1 || v.outEdges.size() != 1) continue;
        const int32_t ai = v.inEdges[0], bi = v.outEdges[0];
        PathEdge& a = edges[size_t(ai)];
        PathEdge& b = edges[size_t(bi)];
        // The middle k-mer ends a and starts b, so b's first k bases are dropped: with k = 3,
        // "ACGTA" and "GTAC" join as "ACGTAC".
        a.seq.append(b.seq, size_t(k), std::string::npos);
        // The edge with the lower id survives, holding the joined bases and both outer ends. The
        // other edge is flagged notValid, and the far vertex's list is pointed at the survivor.
        // The joined edge counts as reference only when both parts were.
        if (ai < bi) {
            a.to = b.to;
            a.isRef = a.isRef && b.isRef;
            b.notValid = true;
            for (int32_t& id : kmers[size_t(b.to)].inEdges)
                if (id == bi) id = ai;
        } else {
            // The joined bases sit in a; the swap moves them into b, the survivor.
            std::swap(a.seq, b.seq);
            b.from = a.from;
            b.isRef = b.isRef && a.isRef;
            a.notValid = true;
            for (int32_t& id : kmers[size_t(a.from)].outEdges)
                if (id == ai) id = bi;
        }
        v.notValid = true;
    }
}

int32_t KmerPathGraph::countValidKmers() const {
    int32_t n = 0;
    for (const PathKmer& v : kmers) n += !v.notValid;
    return n;
}

int32_t KmerPathGraph::countValidEdges() const {
    int32_t n = 0;
    for (const PathEdge& e : edges) n += !e.notValid;
    return n;
}

std::string KmerPathGraph::printToString() const {
    // A header with k, the valid counts and the reference ends. Then one P line per valid edge,
    // start(refidx) bases end(refidx), with R for reference and L for loop. Then one V line per
    // valid vertex between its in-edge and out-edge ids.
    std::string text = printfString("PathGraph_K%d_KC%d_EC%d_RS%d_RE%d{\n", k, countValidKmers(),
                                     countValidEdges(), ref_source, ref_sink);
    for (size_t i = 0; i < edges.size(); ++i) {
        const PathEdge& e = edges[i];
        if (e.notValid) continue;
        text += printfString("P%zu[%d(%d) ", i, e.from, int(kmers[size_t(e.from)].refidx));
        text += e.seq;
        text += printfString(" %d(%d)]%c%c\n", e.to, int(kmers[size_t(e.to)].refidx), e.isRef ? 'R' : ' ',
                              e.isLoop ? 'L' : ' ');
    }
    for (size_t i = 0; i < kmers.size(); ++i) {
        const PathKmer& v = kmers[i];
        if (v.notValid) continue;
        for (int32_t id : v.inEdges) text += std::to_string(id) + ' ';
        text += printfString("> V%zu(%d)[%d,%d]%s%s%s >", i, int(v.refidx), v.refOccList, v.allOccList,
                              v.isRef ? "R" : "", v.uniqueRefStart ? "S" : "", v.uniqueRefEnd ? "E" : "");
        for (int32_t id : v.outEdges) text += ' ' + std::to_string(id);
        text += '\n';
    }
    text += "}\n";
    return text;
}

void KmerPathGraph::print(FILE* out) const {
    const std::string text = printToString();
    std::fwrite(text.data(), 1, text.size(), out);
    // The consistency check reports and goes on.
    std::string errors;
    // Each edge that a valid vertex lists must be valid and point back to that vertex at the
    // matching end.
    for (size_t i = 0; i < kmers.size(); ++i) {
        const PathKmer& v = kmers[i];
        if (v.notValid) continue;
        for (int32_t id : v.inEdges) {
            const PathEdge& e = edges[size_t(id)];
            if (e.notValid) errors += printfString("error : in edge %d of kmer %zu is not valid\n", id, i);
            if (e.to != int32_t(i)) errors += printfString("error : in edge %d of kmer %zu , end kmer id is %d\n", id, i, e.to);
        }
        for (int32_t id : v.outEdges) {
            const PathEdge& e = edges[size_t(id)];
            if (e.notValid) errors += printfString("error : in edge %d of kmer %zu is not valid\n", id, i);
            if (e.from != int32_t(i))
                errors += printfString("error : in edge %d of kmer %zu , start kmer id is %d\n", id, i, e.from);
        }
    }
    if (!errors.empty()) std::fwrite(errors.data(), 1, errors.size(), stderr);
}

int64_t KmerPathGraph::countPaths(int64_t limit) const {
    // Memoised like enumeratePaths, so a vertex reached again adds what it had then.
    std::vector<int64_t> count(kmers.size(), 0);
    std::vector<bool> visited(kmers.size(), false);
    std::vector<Frame> stack;
    int64_t total = 0;
    for (size_t root = 0; root < kmers.size(); ++root) {
        // Only valid vertices without in-edges start a count.
        if (kmers[root].notValid || !kmers[root].inEdges.empty() || visited[root]) continue;
        visited[root] = true;
        stack.push_back({int32_t(root), 0});
        while (!stack.empty()) {
            Frame& f = stack.back();
            const PathKmer& v = kmers[size_t(f.v)];
            // A vertex without out-edges is a path end and counts 1.
            if (v.outEdges.empty()) count[size_t(f.v)] = 1;
            if (f.next == v.outEdges.size()) {
                stack.pop_back();
                continue;
            }
            const int32_t w = edges[size_t(v.outEdges[f.next])].to;
            // An unvisited target is finished first; when its frame pops, this frame finds it
            // visited and adds its count, so each edge adds once. In a diamond (root to a and b,
            // both to s), s, a and b count 1 and root counts 2.
            if (!visited[size_t(w)]) {
                visited[size_t(w)] = true;
                stack.push_back({w, 0});
                continue;
            }
            // Clamping at limit + 1 keeps the sums from overflowing while over-limit counts stay
            // distinguishable.
            count[size_t(f.v)] = std::min(limit + 1, count[size_t(f.v)] + count[size_t(w)]);
            ++f.next;
        }
        total = std::min(limit + 1, total + count[root]);
    }
    return total;
}

bool KmerPathGraph::enumeratePaths(bool verbose, int64_t maxPaths, std::vector<PathHaplotype>& paths) const {
    paths.clear();
    // The count follows the same traversal and addition rule as the lists built below, so an
    // oversized result is refused before any haplotype is copied.
    if (countPaths(maxPaths) > maxPaths) return false;
    std::vector<std::vector<PathHaplotype>> lists(kmers.size());
    std::vector<bool> visited(kmers.size(), false);
    std::vector<Frame> stack;
    auto report = [&](int32_t id) {
        if (!verbose) return;
        const PathKmer& v = kmers[size_t(id)];
        std::string text = "kmer " + std::to_string(id) + (v.inEdges.empty() ? "*" : "") + "\n";
        const auto& list = lists[size_t(id)];
        for (size_t i = 0; i < list.size(); ++i) {
            const PathHaplotype& r = list[i];
            // A star marks a vertex with no in-edges; the score is printed times 1e8 and rounded,
            // and it is always 0 here.
            text += std::to_string(i) + ' ' +
                    printfString("bases=%s,%s%s%s,score=%d*.00000001", r.bases.c_str(), r.allRef ? "R" : "",
                                  r.startsAtRefStart ? "S" : "", r.endsAtRefEnd ? "E" : "",
                                  int(std::lround(r.score * 1e8))) +
                    '\n';
        }
        std::fwrite(text.data(), 1, text.size(), stderr);
    };
    // A vertex's list is filled when its frame is pushed (sinks) or as each out-edge's target
    // finishes, in out-edge order.
    auto enter = [&](int32_t id) {
        visited[size_t(id)] = true;
        const PathKmer& v = kmers[size_t(id)];
        // A path end gets one haplotype with no bases, so the edge into it supplies all of them.
        if (v.outEdges.empty()) {
            PathHaplotype h;
            h.score = 0;
            h.allRef = v.isRef;
            h.endsAtRefEnd = v.isRef && v.uniqueRefEnd;
            h.startsAtRefStart = v.isRef && v.uniqueRefStart;
            lists[size_t(id)].assign(1, std::move(h));
        }
        stack.push_back({id, 0});
    };
    for (size_t root = 0; root < kmers.size(); ++root) {
        if (kmers[root].notValid || !kmers[root].inEdges.empty()) continue;
        if (!visited[root]) {
            enter(int32_t(root));
            while (!stack.empty()) {
                Frame& f = stack.back();
                const int32_t vid = f.v;
                const PathKmer& v = kmers[size_t(vid)];
                if (f.next == v.outEdges.size()) {
                    stack.pop_back();
                    report(vid);
                    continue;
                }
                const PathEdge& e = edges[size_t(v.outEdges[f.next])];
                if (!visited[size_t(e.to)]) {
                    enter(e.to);
                    continue;
                }
                ++f.next;
                // Only the edge's start vertex decides startsAtRefStart. endsAtRefEnd comes from
                // the tail, and allRef needs every edge on the way and the end vertex to be
                // reference.
                const bool startsAtRefStart = v.isRef && v.uniqueRefStart;
                // A self-loop reads and writes the same list: copy it first.
                std::vector<PathHaplotype> selfCopy;
                if (e.to == vid) selfCopy = lists[size_t(vid)];
                const std::vector<PathHaplotype>& tails = e.to == vid ? selfCopy : lists[size_t(e.to)];
                for (const PathHaplotype& r : tails) {
                    PathHaplotype h;
                    h.score = 0;
                    h.bases = e.seq;
                    // The tail begins with the k-mer that e ends with, so its first k bases are
                    // skipped: with k = 3, "ACGTT" plus tail "GTTCA" gives "ACGTTCA".
                    if (!r.bases.empty()) h.bases.append(r.bases, size_t(k), std::string::npos);
                    h.allRef = e.isRef && r.allRef;
                    h.endsAtRefEnd = r.endsAtRefEnd;
                    h.startsAtRefStart = startsAtRefStart;
                    lists[size_t(vid)].push_back(std::move(h));
                }
            }
        }
        // The roots' lists are appended in root index order.
        paths.insert(paths.end(), lists[root].begin(), lists[root].end());
    }
    return true;
}

}  // namespace GRAPH
