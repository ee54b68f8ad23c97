// The read-threading local assembler: for each k-mer size the reference, the given alleles
// and the read runs are threaded into a k-mer graph, which is pruned, repaired at its
// dangling ends, turned into a sequence graph and simplified; the best paths of every usable
// graph become haplotypes. When no k-mer size gives a graph, larger sizes are tried.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "algo/assembler/AssemblerBase.h"
#include "algo/assembler/AssemblyResult.h"

class Haplotype;
class AssemblyResultSet;
struct AssemblyInput;
struct ReadClip;

class HCLocalAssembler : public AssemblerBase {
public:
    HCLocalAssembler() = default;

    // The reference, the given alleles (weight 1000) and the runs of the read clips that are
    // at least minKmerSize long and free of 'N' and of bases below minBaseQuality. With a debug
    // stream, the clips are listed on it.
    std::unique_ptr<AssemblyInput> collectSequences(const std::vector<ReadClip>& clips,
                                                    const Haplotype& refHaplotype,
                                                    const std::vector<const Haplotype*>& givenAlleles,
                                                    std::ostream* debug, int32_t minKmerSize) const;

    // Throws InvalidArgument when the k-mer size list is empty or holds a size below 1.
    void runLocalAssembly_(const AssemblyInput& input, const Haplotype& refHaplotype,
                           AssemblyResultSet& result) override;

    // One result per k-mer size that gave a graph, then the retries with larger sizes while
    // none did.
    void createGraphs(const AssemblyInput& input, const Haplotype& refHaplotype,
                      std::vector<std::unique_ptr<AssemblyResult>>& results);
    // Null when the graph has a cycle or too little complexity (or was not built).
    std::unique_ptr<AssemblyResult> createGraph(const AssemblyInput& input, const Haplotype& refHaplotype,
                                                int32_t kmerSize, bool allowLowComplexity,
                                                bool allowNonUniqueKmersInRef, bool checkCyclesAfterPruning);

    int numBestPaths = 128;
    bool recoverDanglingBranches = true;
    int minDanglingBranchLength = 4;
    const std::vector<int>* kmerSizes = nullptr;  // the caller's list, not owned
    bool dontIncreaseKmerSizes = false;
    int singleSampleCapacity = 1;
    bool removeDisconnectedPaths = true;
    bool justReturnRawGraph = false;
    bool allowNonUniqueKmersInRef = false;
    bool checkCyclesAfterPruning = false;
    // Shared by every graph of one assembly, so ids are unique across k-mer sizes and retries.
    int32_t kmerVertexIdCounter = 0;
    int32_t seqVertexIdCounter = 0;
    bool useAdaptivePruning = false;
    double initialErrorRate = 0.001;
    double minLogOdds = 1.0;
    double minSeedLogOdds = 4.0;
    int maxUnprunedVariants = 100;
};
