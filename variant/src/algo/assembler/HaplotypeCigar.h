// The CIGAR of a haplotype against the reference window it was assembled from: both padded
// with N, aligned with fixed scores, then trimmed, completed and left-aligned.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "algo/assembler/Cigar.h"
#include "algo/assembler/SmithWaterman.h"

// The fixed haplotype-to-reference scores: match 200, mismatch -150, gap open -260, gap
// extend -11, no substitution matrix.
extern const SMITHWATERMAN::SWParameters hapToRefSWParameters;
// The same record under the name the Smith-Waterman layer knows it by.
extern const SMITHWATERMAN::SWParameters& standardSWParameters;
// Ten 'N' put at both ends of both sequences before they are aligned.
extern const char alignmentPad[11];
constexpr int32_t kAlignmentPadLength = 10;

// The CIGAR of alt against ref; false (and an empty cigar) when no usable alignment exists.
bool calculateCigar(const char* ref, int32_t refLen, const char* alt, int32_t altLen, Cigar& cigar);

// One CIGAR per sequence, in input order; an empty Cigar where no usable alignment exists.
std::vector<Cigar> calculateCigars(const char* ref, int32_t refLen,
                                   const std::vector<std::pair<const char*, int32_t>>& sequences);
