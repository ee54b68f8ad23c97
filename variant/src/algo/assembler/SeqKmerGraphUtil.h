// Dangling-end recovery: a branch left by a variant near a read end either leaves the
// reference and never returns (a tail) or joins it without coming from it (a head). Each is
// aligned to the reference stretch beside it and, when its free end matches, rejoined with
// one edge so that it lies on a reference source-to-sink path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/assembler/Cigar.h"
#include "algo/assembler/KmerTable.h"
#include "algo/assembler/SeqBaseGraph.h"

namespace GRAPH {

struct DanglingRecoveryContext {
    // Mismatches allowed when merging a head; not positive: derived from the alignment.
    int maxMismatchesInDanglingHead = -1;
    KmerTable* table = nullptr;  // k-mers of extended heads are interned here
    SeqKmerGraph* graph = nullptr;
};

struct DanglingMergeRecord {
    std::vector<SeqKmerGraph::Vertex*> danglingPath;
    std::vector<SeqKmerGraph::Vertex*> referencePath;
    std::string danglingPathString;
    std::string referencePathString;
    Cigar cigar;
};

void recoverDanglingTails(DanglingRecoveryContext& context, int32_t pruneFactor,
                          int32_t minDanglingBranchLength);
void recoverDanglingHeads(DanglingRecoveryContext& context, int32_t pruneFactor,
                          int32_t minDanglingBranchLength);
// 1 when an edge was merged, else 0.
int recoverDanglingTail(DanglingRecoveryContext& context, SeqKmerGraph::Vertex* vertex,
                        int32_t pruneFactor, int32_t minDanglingBranchLength);
int recoverDanglingHead(DanglingRecoveryContext& context, SeqKmerGraph::Vertex* vertex,
                        int32_t pruneFactor, int32_t minDanglingBranchLength);
int mergeDanglingTail(DanglingRecoveryContext& context, const DanglingMergeRecord& record);
int mergeDanglingHead(DanglingRecoveryContext& context, DanglingMergeRecord& record);

}  // namespace GRAPH
