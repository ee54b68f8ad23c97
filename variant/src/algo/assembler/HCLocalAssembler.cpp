/*
 * Local assembly by k-mer graphs. collectSequences gathers the reference, the given alleles and
 * the read clips into one AssemblyInput. runLocalAssembly_ checks the k-mer sizes, adds the
 * reference haplotype to the result and builds graphs through createGraphs. It then keeps the
 * assembled ones with a reference source and sink that pass the sanity check, and hands them to
 * the best-path search. createGraph runs build, cycle and complexity checks, pruning, dangling-end
 * recovery, removal of disconnected paths, conversion to a sequence graph and cleanup, in that
 * order. Its vertex ids come from counters shared across calls.
 */
#include "algo/assembler/HCLocalAssembler.h"

#include <algorithm>
#include <string>

#include "algo/assembler/AssemblyInput.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/BestPaths.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/ReadSequenceKmerGraphBuilder.h"
#include "algo/assembler/SeqBaseGraphUtil.h"
#include "algo/assembler/SeqKmerGraphUtil.h"
#include "algo/assembler/SeqStringGraphUtil.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadGroupRecord.h"

namespace {

// Comma-joined sizes for error messages, e.g. {10, 0} gives "10,0".
std::string listText(const std::vector<int>& sizes) {
    std::string text;
    for (int k : sizes) text += (text.empty() ? "" : ",") + std::to_string(k);
    return text;
}

// A null list pointer is rejected the same way as an empty list.
void checkKmerSizes(const std::vector<int>* sizes) {
    if (!sizes || sizes->empty()) throw InvalidArgument("the k-mer size list of the local assembler is empty");
    for (int k : *sizes)
        if (k < 1)
            throw InvalidArgument(formatMessage("k-mer size list %s: every size must be at least 1",
                                                listText(*sizes).c_str()));
}

}  // namespace

std::unique_ptr<AssemblyInput> HCLocalAssembler::collectSequences(const std::vector<ReadClip>& clips,
                                                                  const Haplotype& refHaplotype,
                                                                  const std::vector<const Haplotype*>& givenAlleles,
                                                                  std::ostream* debug, int32_t minKmerSize) const {
    auto input = std::make_unique<AssemblyInput>();
    // Sets the shortest read run the input keeps; minBaseQuality is narrowed to int8_t.
    input->minClipLength = minKmerSize;
    input->minBaseQual = int8_t(minBaseQuality);
    input->add("ref", kUnnamedSample, refHaplotype.bases, 0, int32_t(refHaplotype.length), 1, true);
    for (const Haplotype* allele : givenAlleles)
        input->add("activeAllele", kUnnamedSample, allele->bases, 0, int32_t(allele->length), 1000, false);
    if (debug) *debug << "sorted read clips : \n";
    // Scratch buffer for getQuals, sized to the clip; a negative clip length is clamped to 0, and
    // quals may be null, which the debug loop checks.
    std::vector<uint8_t> scratch;
    for (size_t d = 0; d < clips.size(); ++d) {
        const ReadClip& clip = clips[d];
        scratch.resize(size_t(std::max(clip.length(), 0)));
        const uint8_t* quals = clip.getQuals(scratch.data());
        if (debug) {
            const Read& read = *clip.read;
            // A read without a read group or sample prints an empty sample field.
            const char* sample = read.readGroup && read.readGroup->sample ? read.readGroup->sample : "";
            *debug << sample << ' ' << d << ':' << clip.sloc + 1 << ':' << (read.name ? read.name : "") << '\n';
            debug->write(read.getBases() + clip.soff, std::max(clip.length(), 0));
            *debug << " Q:";
            // Qualities are printed as Phred+33 characters.
            for (int32_t i = 0; quals && i < clip.length(); ++i) *debug << char(quals[i] + 33);
            *debug << '\n';
        }
        input->addReadClips(*clip.read, clip.soff, clip.eoff, quals);
    }
    return input;
}

void HCLocalAssembler::runLocalAssembly_(const AssemblyInput& input, const Haplotype& refHaplotype,
                                         AssemblyResultSet& result) {
    // Validated before the reference is added, so a bad list throws with the result unchanged.
    checkKmerSizes(kmerSizes);
    result.add(&refHaplotype);
    std::vector<std::unique_ptr<AssemblyResult>> results;
    createGraphs(input, refHaplotype, results);
    std::vector<GRAPH::SeqStringGraph*> graphs;
    for (const auto& r : results) {
        // Only graphs whose status is ASSEMBLED_VARIATION are considered further.
        if (r->status != AssemblyResult::ASSEMBLED_VARIATION) continue;
        GRAPH::SeqStringGraph* graph = r->pGraph_.get();
        // A graph whose reference path does not spell the reference would give haplotypes
        // of another window: it is left out with a warning, the other sizes still count.
        if (!graph->get_ref_source() || !graph->get_ref_sink()) {
            // Created once, on the first graph without a reference path.
            static const Logger logger("HCAssembler");
            logger.log(Logger::kWarn, "No reference path in graph %s; skipped", graph->graph_name().c_str());
            continue;
        }
        if (GRAPH::sanityCheckReferenceGraph(*graph, refHaplotype)) graphs.push_back(graph);
    }
    GRAPH::findBestPaths(*this, graphs, refHaplotype, result);
}

void HCLocalAssembler::createGraphs(const AssemblyInput& input, const Haplotype& refHaplotype,
                                    std::vector<std::unique_ptr<AssemblyResult>>& results) {
    // Results that are null are skipped; retries below run only when every size gave null and
    // increasing is allowed.
    checkKmerSizes(kmerSizes);
    for (int k : *kmerSizes)
        if (auto r = createGraph(input, refHaplotype, k, dontIncreaseKmerSizes, allowNonUniqueKmersInRef,
                                 checkCyclesAfterPruning))
            results.push_back(std::move(r));
    if (!results.empty() || dontIncreaseKmerSizes) return;
    // Larger sizes get past repeats; only the last try accepts low complexity and repeated
    // reference k-mers.
    int k = *std::max_element(kmerSizes->begin(), kmerSizes->end()) + 10;
    for (int attempt = 2; attempt <= 7 && results.empty(); ++attempt, k += 10)
        if (auto r = createGraph(input, refHaplotype, k, attempt == 7, attempt == 7 || allowNonUniqueKmersInRef,
                                 checkCyclesAfterPruning))
            results.push_back(std::move(r));
}

std::unique_ptr<AssemblyResult> HCLocalAssembler::createGraph(const AssemblyInput& input,
                                                              const Haplotype& refHaplotype, int32_t kmerSize,
                                                              bool allowLowComplexity,
                                                              bool allowNonUniqueKmers, bool cyclesAfterPruning) {
    // A reference shorter than k yields a FAILED result without a graph, not null.
    if (int64_t(refHaplotype.length) < kmerSize)
        return std::make_unique<AssemblyResult>(AssemblyResult::FAILED, nullptr);
    KmerTable table;
    ReadSequenceKmerGraphBuilder builder(table, input, kmerSize, !recoverDanglingBranches, singleSampleCapacity,
                                         allowNonUniqueKmers);
    std::unique_ptr<GRAPH::SeqKmerGraph> graph = builder.buildGraph(&kmerVertexIdCounter, debugFlags);
    // Null when the builder produced no graph.
    if (!graph) return nullptr;

    // Bit 4 of debugFlags dumps each stage, named like
    // "<locus>-sequenceGraph.25.0.0.raw_readthreading_graph.dot".
    const bool debug = (debugFlags & 4) != 0;
    const std::string namePrefix =
        debug ? refHaplotype.loc.toString() + "-sequenceGraph." + std::to_string(kmerSize) + "." : "";
    auto dump = [&](const auto& g, const char* step) {
        if (debug) GRAPH::dumpGraph(g, namePrefix + step, pruneFactor);
    };
    dump(*graph, "0.0.raw_readthreading_graph.dot");
    // The cycle test runs either here before pruning or after pruning, never both.
    if (!cyclesAfterPruning && graph->hasCycle()) return nullptr;
    if (!allowLowComplexity) {
        const auto& repeats = builder.kmerRepeatCount();
        const auto& unique = builder.uniqueVertexOfKmer();
        // Rejects when repeated k-mers exceed a quarter of the unique vertices: 30 repeated
        // against 100 unique is 120 > 100, rejected; 25 gives 100, kept.
        const auto repeated = std::count_if(repeats.begin(), repeats.end(), [](int32_t c) { return c != 0; });
        const auto uniqueCount = std::count_if(unique.begin(), unique.end(), [](const auto* v) { return v; });
        if (4 * repeated > uniqueCount) return nullptr;
    }

    // Adaptive pruning removes chain edges chosen by log-odds; otherwise chains are pruned by
    // pruneFactor.
    if (useAdaptivePruning) {
        const std::vector<GRAPH::Chain> chains = GRAPH::getChains(*graph);
        GRAPH::removeChainEdges(*graph, GRAPH::adaptiveChainsToPrune(*graph, chains, maxUnprunedVariants,
                                                                     initialErrorRate, minLogOdds, minSeedLogOdds));
        // Vertices left with no edges after chain removal are dropped.
        GRAPH::removeEdgelessVertices(*graph);
    } else {
        GRAPH::pruneLowWeightChains(*graph, pruneFactor);
    }
    dump(*graph, "0.0.pruneLowWeightChains.dot");
    if (cyclesAfterPruning && graph->hasCycle()) return nullptr;

    if (recoverDanglingBranches) {
        GRAPH::DanglingRecoveryContext context{-1, &table, graph.get()};
        // Tails are recovered before heads, with the graph dumped after each.
        GRAPH::recoverDanglingTails(context, pruneFactor, minDanglingBranchLength);
        dump(*graph, "0.0.recoverDanglingTails.dot");
        GRAPH::recoverDanglingHeads(context, pruneFactor, minDanglingBranchLength);
        dump(*graph, "0.0.recoverDanglingHeads.dot");
    }
    if (removeDisconnectedPaths) {
        GRAPH::removePathsNotConnectedToRef(*graph);
        dump(*graph, "0.1.cleaned_readthreading_graph.dot");
    }
    std::unique_ptr<GRAPH::SeqStringGraph> seqGraph = GRAPH::convertToSequenceGraph(*graph, seqVertexIdCounter);
    dump(*seqGraph, "0.1.initial_seqgraph.dot");
    // The raw sequence graph is returned uncleaned, marked ASSEMBLED_VARIATION.
    if (justReturnRawGraph)
        return std::make_unique<AssemblyResult>(AssemblyResult::ASSEMBLED_VARIATION, std::move(seqGraph));
    dump(*seqGraph, "0.2.initial_seqgraph.dot");
    GRAPH::cleanNonRefPaths(*seqGraph);
    // The result's status is the one cleanupSequenceGraph reports.
    const int status = GRAPH::cleanupSequenceGraph(*this, *seqGraph);
    return std::make_unique<AssemblyResult>(status, std::move(seqGraph));
}
