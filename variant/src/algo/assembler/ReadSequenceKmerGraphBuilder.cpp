/*
 * Builds a k-mer graph of one k-mer size from the sequences of an AssemblyInput. The constructor
 * k-merizes each long-enough sequence through the shared KmerTable and groups the results by
 * sample pointer. build then counts k-mers repeated inside a sequence, threads every sequence in
 * group order through handleReadSequence, and flushes per-sample edge counts after each group.
 * kmerRepeatCount_ and uniqueVertexOfKmer_, both sized to the table, are shared by all threading
 * steps: a k-mer with no repeat gets at most one registered vertex, and later sequences merge onto
 * it. Registered vertices get suffix '+' once threading ends.
 */
#include "algo/assembler/ReadSequenceKmerGraphBuilder.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <iostream>

ReadSequenceKmerGraphBuilder::ReadSequenceKmerGraphBuilder(KmerTable& table, const AssemblyInput& input,
                                                           int32_t kmerSize, bool startAtKnownVertex,
                                                           int32_t singleSampleCapacity,
                                                           bool allowRepeatedRefKmers)
    : table_(table),
      kmerSize_(kmerSize),
      singleSampleCapacity_(singleSampleCapacity),
      startAtKnownVertex_(startAtKnownVertex),
      allowRepeatedRefKmers_(allowRepeatedRefKmers) {
    assert(kmerSize >= 1 && "kmerSize >= 1");
    scratch_.reserve(300);
    for (const AssemblySequence& s : input.sequences) {
        // A sequence shorter than the k-mer has no window, so it is skipped; with k = 25, a run
        // from 0 to 20 is dropped, while one from 0 to 25 gives one window.
        if (s.stop - s.start < kmerSize) continue;
        // Grouped by the sample text's identity: one merged-header text per sample, so the
        // lanes of one sample share a group.
        auto group = std::find_if(sampleGroups_.begin(), sampleGroups_.end(),
                                  [&](const SampleGroup& g) { return g.sample == s.sample; });
        if (group == sampleGroups_.end()) {
            sampleGroups_.push_back({s.sample, {}});
            // New groups are appended, so groups keep the order in which their sample first
            // appears.
            group = std::prev(sampleGroups_.end());
        }
        // The entry holds a pointer into the input, so the input must outlive the builder; ids is
        // indexed by absolute position in the sequence, which is why later loops index it from
        // s.start.
        group->entries.push_back({&s, table_.kmerize(s, kmerSize)});
    }
}

std::unique_ptr<GRAPH::SeqKmerGraph> ReadSequenceKmerGraphBuilder::buildGraph(int32_t* counter,
                                                                             int32_t debugFlags) {
    return build(counter, debugFlags, false);
}

std::unique_ptr<GRAPH::SeqKmerGraph> ReadSequenceKmerGraphBuilder::buildGraphAllUnique(
    int32_t* counter, int32_t debugFlags) {
    // These flags are not reset afterwards, so a later buildGraph on the same builder keeps them.
    countPrefixBackwards_ = false;
    mergeEveryKmer_ = true;
    return build(counter, debugFlags, true);
}

bool ReadSequenceKmerGraphBuilder::countRepeatedKmers() {
    bool refRepeats = false;
    bool first = true;
    for (const SampleGroup& group : sampleGroups_)
        for (const Entry& entry : group.entries) {
            // Entries whose stop is no more than one past the k-mer size add no counts; k = 25
            // with stop = 25 is passed over.
            if (entry.sequence->stop - kmerSize_ >= 1) {
                scratch_.assign(entry.ids.begin(), entry.ids.end());
                std::sort(scratch_.begin(), scratch_.end());
                // Each distinct id that occurs at least twice in this entry adds exactly one; for
                // sorted ids 3,5,5,5,7 only the pair at index 2 counts, since at index 3 the id
                // two back is also 5.
                for (size_t i = 1; i < scratch_.size(); ++i)
                    if (scratch_[i] == scratch_[i - 1] && (i == 1 || scratch_[i - 2] != scratch_[i]))
                        ++kmerRepeatCount_[size_t(scratch_[i])];
            }
            // The result looks only at the counts after the first entry of the first group; later
            // entries still add to the counts the threading uses.
            if (first) {
                refRepeats = std::any_of(kmerRepeatCount_.begin(), kmerRepeatCount_.end(),
                                         [](int32_t c) { return c != 0; });
                first = false;
            }
        }
    return refRepeats;
}

std::unique_ptr<GRAPH::SeqKmerGraph> ReadSequenceKmerGraphBuilder::build(int32_t* counter,
                                                                        int32_t debugFlags,
                                                                        bool allUnique) {
    // Per-build state is reset here because handleReadSequence asserts that no reference source
    // was recorded yet.
    refSourceIdx_ = -1;
    graphBuilt_ = false;
    dumpCounter_ = 0;
    auto graph = std::make_unique<GRAPH::SeqKmerGraph>(kmerSize_, singleSampleCapacity_, counter);
    const size_t n = size_t(table_.size());
    // Both tables are indexed by k-mer id, so every id the constructor got from kmerize must be
    // below the table size.
    kmerRepeatCount_.assign(n, 0);
    uniqueVertexOfKmer_.assign(n, nullptr);
    // With allUnique the counts stay zero, so every k-mer is treated as unique. Clearing the
    // groups on failure means any later build on this builder has no sequences to thread.
    if (!allUnique && countRepeatedKmers() && !allowRepeatedRefKmers_) {
        sampleGroups_.clear();
        return nullptr;
    }
    for (const SampleGroup& group : sampleGroups_) {
        for (const Entry& entry : group.entries) {
            handleReadSequence(*graph, entry);
            // Debug bit 0x20 prints a name line and the whole graph to standard error after each
            // sequence.
            if (debugFlags & 0x20) {
                char line[1024];
                std::snprintf(line, sizeof line, "threading_%d.%d.%s.%s_%d_%d.dot", kmerSize_,
                              dumpCounter_++, group.sample, entry.sequence->name,
                              entry.sequence->start, entry.sequence->stop);
                std::cerr << line << '\n';
                graph->printGraph(std::cerr, 0, true);
            }
        }
        // One flush per group, which is one per sample, turns the counts gathered for that sample
        // into its single-sample figures.
        for (auto& e : graph->edges()) e.data.flushSingleSampleCount();
    }
    graphBuilt_ = true;
    // A non-null slot here is a vertex that every sequence with that k-mer merged onto.
    for (Vertex* v : uniqueVertexOfKmer_)
        if (v) v->data.suffix = '+';
    return graph;
}

void ReadSequenceKmerGraphBuilder::handleReadSequence(GRAPH::SeqKmerGraph& graph, const Entry& entry) {
    const AssemblySequence& s = *entry.sequence;
    const std::vector<int32_t>& ids = entry.ids;
    // last is the start of the final window; windows run from s.start to last inclusive.
    const int32_t last = s.stop - kmerSize_;
    int32_t a = 0;
    if (!s.isRef) {
        // A non-reference sequence with one window, or none, adds nothing.
        if (s.start >= last) return;
        a = -1;
        // The search stops before last, so the final window can never be the starting point.
        for (int32_t i = s.start; i < last; ++i) {
            const int32_t id = ids[size_t(i)];
            // With startAtKnownVertex, a sequence starts at its first k-mer that already has a
            // registered vertex, so it hangs off the existing graph. Otherwise it starts at its
            // first k-mer that no sequence repeats.
            if (startAtKnownVertex_ ? uniqueVertexOfKmer_[size_t(id)] != nullptr
                                    : kmerRepeatCount_[size_t(id)] == 0) {
                a = i;
                break;
            }
        }
        // No eligible start means the whole sequence is left out of the graph.
        if (a < 0) return;
    }
    const int32_t firstId = ids[size_t(a)];
    Vertex* f = uniqueVertexOfKmer_[size_t(firstId)];
    if (!f) {
        f = graph.add_kmer_vertex(table_.entry(firstId).kmer, firstId);
        // Only k-mers without repeats are registered; a repeated k-mer gets a fresh vertex each
        // time.
        if (kmerRepeatCount_[size_t(firstId)] == 0) uniqueVertexOfKmer_[size_t(firstId)] = f;
    }
    // Starts at k-2 because the predecessor k-mer's last base is the new vertex's base at k-2; for
    // k = 4 and ACGT, the walk checks G, then C, then A.
    if (countPrefixBackwards_) countPrefixBackwardsFrom(f, f->data.kmer->bases, kmerSize_ - 2, s.count);
    Vertex* v = f;
    // Each step follows an existing out-edge to a vertex with the same k-mer id and adds the count
    // to it; otherwise it creates or merges a vertex.
    for (int32_t j = a + 1; j <= last; ++j) {
        const int32_t id = ids[size_t(j)];
        GRAPH::SeqKmerGraph::Edge* next = nullptr;
        // Linear scan: out-degrees are expected to be small.
        for (auto* e : v->out)
            if (e->target->data.kmerId == id) {
                next = e;
                break;
            }
        if (next) {
            next->data.addCount(s.count);
            v = next->target;
        } else {
            v = traceNextKmerNotFound(graph, v, s, id);
        }
    }
    if (s.isRef) {
        // Only one reference may be threaded per build; its source k-mer id is kept so later steps
        // never merge into it.
        assert(refSourceIdx_ == -1 && "refSourceIdx == -1");
        refSourceIdx_ = ids[size_t(s.start)];
        graph.cachedRefSource = f;
        graph.cachedRefSink = v;
        graph.refSourceKmerId = firstId;
        graph.refSinkKmerId = ids[size_t(last)];
    }
}

// Picks the vertex for a k-mer with no matching out-edge from v, creating one if needed, and joins
// v to it with an edge that carries the sequence's count and reference flag.
ReadSequenceKmerGraphBuilder::Vertex* ReadSequenceKmerGraphBuilder::traceNextKmerNotFound(
    GRAPH::SeqKmerGraph& graph, Vertex* v, const AssemblySequence& s, int32_t kmerId) {
    Vertex* merge;
    if (mergeEveryKmer_) {
        // In all-unique mode any registered vertex is reused, the reference source's included.
        merge = uniqueVertexOfKmer_[size_t(kmerId)];
    } else {
        // No sequence steps back into the reference source's k-mer: it gets a vertex of its own.
        merge = kmerId == refSourceIdx_ ? nullptr : uniqueVertexOfKmer_[size_t(kmerId)];
        // The assert requires that the reference itself never finds a registered vertex to merge
        // onto.
        assert(!(s.isRef && merge) && "uniqueMergeVertex == null_vertex()");
    }
    Vertex* next = merge;
    if (!next) {
        next = graph.add_kmer_vertex(table_.entry(kmerId).kmer, kmerId);
        // The slot can already be taken when the k-mer is the reference source's, because merge
        // was forced to null; the source then keeps its registration and this copy stays separate.
        if (kmerRepeatCount_[size_t(kmerId)] == 0 && !uniqueVertexOfKmer_[size_t(kmerId)])
            uniqueVertexOfKmer_[size_t(kmerId)] = next;
    }
    graph.add_or_update_edge(v, next, graph.create_edge(s.isRef, s.count));
    return next;
}

void ReadSequenceKmerGraphBuilder::countPrefixBackwardsFrom(Vertex* v, const char* startKmer,
                                                            int32_t pos, int32_t count) {
    // Credits the one path leading into v that spells the prefix of its k-mer.
    while (pos >= 0 && v->in.size() == 1) {
        auto* e = v->in.front();
        // The walk also stops at a vertex with more or fewer than one in-edge, or after k-1 edges,
        // once pos drops below zero.
        if (e->source->data.lastBase() != startKmer[pos]) return;
        e->data.addCount(count);
        v = e->source;
        --pos;
    }
}

void ReadSequenceKmerGraphBuilder::collectKmerOccurrences(const std::vector<int32_t>& kmerToIndex,
                                                          KmerOccurrenceLists& lists,
                                                          int32_t offset) const {
    for (const SampleGroup& group : sampleGroups_)
        for (const Entry& entry : group.entries) {
            const AssemblySequence& s = *entry.sequence;
            // Covers every window, including the last, whether or not threading used it.
            for (int32_t i = s.start; i <= s.stop - kmerSize_; ++i) {
                const int32_t id = entry.ids[size_t(i)];
                // Ids beyond the map count as unselected.
                const int32_t c = size_t(id) < kmerToIndex.size() ? kmerToIndex[size_t(id)] : -1;
                if (c < 0) continue;
                // Reference and other occurrences of one selected k-mer land in separate lists;
                // with offset 10 and c = 3, the reference goes to list 3 and a read goes to list
                // 13, so lists must be larger than offset plus the largest c.
                lists[size_t(s.isRef ? c : offset + c)].push_back({&s, i});
            }
        }
}
