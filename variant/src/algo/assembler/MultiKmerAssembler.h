// The multi-k-mer local assembler: one k-mer graph at the smallest k is pruned and compressed
// into a path graph of branching k-mers, which then grows k one base at a time from the
// recorded k-mer occurrences until cycles and long indels are gone. The graph's
// source-to-sink paths and the k-mers isolated late in the growth are ranked by read support
// and aligned to the reference.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "algo/assembler/AssemblerBase.h"
#include "algo/assembler/AssemblyInput.h"
#include "algo/assembler/KmerPathGraph.h"
#include "algo/assembler/PathHaplotype.h"

class Haplotype;
class AssemblyResultSet;
class Cigar;
struct ReadClip;
struct GenomeLoc;

namespace GRAPH {
class SeqKmerGraph;
}

// log10 probability of fewer than m successes in n trials of probability 10^log10p.
double binomialLowerTail(int n, int m, double log10p);

struct MultiKmerAssemblyResult {
    enum Status : int { FAILED = 0, ASSEMBLED_VARIATION = 2 };
    int status = FAILED;
    std::unique_ptr<GRAPH::KmerPathGraph> pGraph_;
    std::vector<PathHaplotype> danglingHaps;
};

class MultiKmerAssembler : public AssemblerBase {
public:
    struct Param {
        double af = 0.2;
        double missingRate = 1e-9;
        double log10MissingRate = -9.0;
        double z = 3.0;
        int depthThreshold = 200;

        // Fills record from the smallest k-mer size, the pruning factor, the allele fraction,
        // the accepted rate of losing a true k-mer and the read length. Throws
        // InvalidArgument for a rate or fraction outside (0, 1) or a read length not above k.
        static void derive(int kmerSize, int pruneFactor, Param& record, double af, double missingRate,
                           double readLength);
    };
    // Depth searches stop here: beyond it the threshold is never reached in practice.
    static constexpr int kMaxDepthThreshold = 1000000;
    // Candidate paths enumerated at most; beyond it only the reference haplotype is kept.
    static constexpr int64_t kMaxEnumeratedPaths = 10000;

    MultiKmerAssembler(const Param& p, int minDepth) : param(p), minDp(minDepth) {}

    void runLocalAssembly_(const AssemblyInput& input, const Haplotype& refHaplotype,
                           AssemblyResultSet& result) override;

    // Deep regions get longer k-mers (up to 60 % of the read length) and a higher pruning
    // factor; nothing changes below the depth threshold or without usable read length.
    void adaptToDepth(int avgReadLen);
    std::unique_ptr<MultiKmerAssemblyResult> assembleKmerPaths(const AssemblyInput& input,
                                                               const Haplotype& refHaplotype);
    // Removes chains with no reference edge and no edge reaching pruneFactor, then the
    // vertices left without edges (except the reference source).
    static void pruneLowWeightChains(int pruneFactor, GRAPH::SeqKmerGraph& graph);
    void buildHaplotypes(MultiKmerAssemblyResult& result, const Haplotype& refHaplotype,
                         AssemblyResultSet& resultSet, const AssemblyInput& input);

    // The reference, the given alleles and the read clips' runs; with cleanNoCallBases, read
    // bases that differ from the reference where activity reaches cleanNoCallThreshold get
    // quality 0 and end the run there. activity holds one value per window position.
    std::unique_ptr<AssemblyInput> collectSequences(const std::vector<ReadClip>& clips,
                                                    const Haplotype& refHaplotype,
                                                    const std::vector<const Haplotype*>& alleles,
                                                    std::ostream* debug, int32_t minLength,
                                                    const std::vector<double>& activity) const;

    int minKmerSize = 10;
    int maxKmerSize = 10;
    int longIndelTolerance = 100;
    int maxHaplotypes = 16;
    int maxNonPathVertexNum = 100000;
    Param param;
    int minDp = 0;
    double cleanNoCallThreshold = 0.0;
    bool cleanNoCallBases = false;
    bool keepBreakendClips = false;
    bool coalignHaplotypes = false;

private:
    void computeCigar(std::vector<PathHaplotype>& candidates, const Haplotype& refHaplotype,
                      AssemblyResultSet& resultSet);
    void coalign(std::vector<PathHaplotype>& candidates, const Haplotype& refHaplotype,
                 AssemblyResultSet& resultSet);
};

// One record per haplotype, best first, from evaluateHaps.
struct HapCoverInfo {
    int32_t hapIndex = 0;
    int32_t totalCover = 0;
    int32_t initialUniqueCover = 0;
    int32_t uniqueCover = 0;
    int32_t cumulativeUniqueCover = 0;
};

// Ranks haplotypes by the input sequences they contain, giving weight to those only they
// contain: the one explaining least on its own is removed first; the reversed removal order
// is the ranking.
void evaluateHaps(const AssemblyInput& input, const std::vector<const char*>& haps,
                  std::vector<HapCoverInfo>& result);

// Thins the clips to about targetDepth over the window, evenly over read start positions and
// reproducibly (a fixed generator state per call).
void resampleReadClips(const std::vector<ReadClip>& clips, std::vector<ReadClip>& out, int windowLength,
                       int targetDepth);

// Rebuilds a composed CIGAR from a base-by-base comparison with the reference: differences
// become indels or soft clips, matches and mismatches M. start moves when the haplotype's
// head becomes a soft clip; end is set from the new CIGAR.
void normalizeHapCigar(Cigar& cigar, const char* hap, int32_t hapLen, int& start, int& end,
                       const Haplotype& refHaplotype);
