// What one k-mer size of a local assembly gave: a status and, unless it failed, the cleaned
// sequence graph whose paths become haplotypes.
#pragma once

#include <cassert>
#include <memory>

#include "algo/assembler/SeqBaseGraph.h"

struct AssemblyResult {
    enum Status : int { FAILED = 0, REFERENCE_ONLY = 1, ASSEMBLED_VARIATION = 2 };

    AssemblyResult(int s, std::unique_ptr<GRAPH::SeqStringGraph> graph)
        : status(s), pGraph_(std::move(graph)) {
        assert((status == FAILED || pGraph_ != nullptr) && "status == FAILED || pGraph_ != NULL");
    }

    int status;
    std::unique_ptr<GRAPH::SeqStringGraph> pGraph_;
};
