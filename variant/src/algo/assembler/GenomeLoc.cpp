/*
 * Prints the span 1-based and inclusive: start 0, end 10 gives contig:1-10.
 */
#include "algo/assembler/GenomeLoc.h"

#include <cassert>

std::string GenomeLoc::toString() const {
    assert(contig != nullptr);
    return std::string(contig) + ":" + std::to_string(start + 1) + "-" + std::to_string(end);
}
