// Scoring of the alternate consensuses of a realignment window: every read placed at its best
// gapless offset on every consensus, the lowest total chosen (serially or in pool tasks, with
// the same result), and the final test that the choice really removes mismatch columns.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "algo/preprocess/AlignedRead.h"
#include "algo/preprocess/RealignConsensus.h"

class thread_coop;

using AlignedReadList = std::vector<std::unique_ptr<AlignedRead>>;

// The chosen consensus and its placed reads: (index in the read list, consensus index of the
// read's first unclipped base), in read order.
struct ConsensusChoice {
    int32_t index = -1;
    int32_t total = 0;
    std::vector<std::pair<int32_t, int32_t>> reads;
};

// Placement of a read on a consensus: the consensus index of its first unclipped base at the
// lowest cost, its own position winning ties; cost receives that cost.
int32_t bestPlacement(const AlignedRead& read, const Consensus& consensus, int32_t windowStart,
                      int32_t& cost);

// Serial choice; false when there is no consensus.
bool findBestConsensus(int32_t windowStart, const AlignedReadList& reads,
                       std::vector<Consensus>& consensuses, ConsensusChoice& choice);
// The same choice with the consensuses split into pool tasks of about chunkSize read-consensus
// pairs; serial without a pool, with chunkSize 0, with one consensus or a small table.
bool findBestConsensusParallel(thread_coop* pool, int32_t windowStart,
                               const AlignedReadList& reads, std::vector<Consensus>& consensuses,
                               ConsensusChoice& choice, uint32_t chunkSize);

// Whether the new alignments leave fewer columns with much mismatching quality than the
// input; the counts go to debug when given.
bool reducesMismatchColumns(const AlignedReadList& reads, std::string_view window,
                            int32_t windowStart, FILE* debug);
