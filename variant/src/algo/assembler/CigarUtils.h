// CIGAR text, trimming, left alignment, composition, and the CIGAR of a haplotype against the
// reference window it was assembled from.
#pragma once

#include <cstdint>
#include <string>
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

// Decimal count and op letter per element ("10M2I5M"), equal neighbours merged. Any fault
// (no digits, a count below 1 or beyond a CIGAR length, an unknown letter, a count at the
// end) gives an empty Cigar; so does the empty text.
Cigar parseCigarString(const char* text);
inline Cigar parseCigarString(const std::string& text) { return parseCigarString(text.c_str()); }

std::string cigarVectorToString(const Cigar& cigar);

// Keeps the part that covers query positions [start, end); deletions inside or right at the
// end of the window stay. Only M, I, D, S, = and X may occur.
void trimCigar(Cigar& cigar, int32_t start, int32_t end);

// Moves every indel that follows a single M as far left as the bases allow, one at a time.
// result may be cigar itself.
void leftAlignCigarSequentially(const Cigar& cigar, const char* ref, const char* read,
                                int32_t refIndex, int32_t readIndex, Cigar& result, bool checkRef);

// Maps a read's alignment against a haplotype (starting readStart bases into it) onto the
// reference through the haplotype's own alignment; returns the reference offset of the read's
// first aligned base from the start of the haplotype's alignment.
int32_t applyCigarToCigar(const Cigar& readToHap, const Cigar& hapToRef, Cigar& result,
                          int32_t readStart);

// The CIGAR of alt against ref; false (and an empty cigar) when no usable alignment exists.
bool calculateCigar(const char* ref, int32_t refLen, const char* alt, int32_t altLen, Cigar& cigar);

// One CIGAR per sequence, in input order; an empty Cigar where no usable alignment exists.
std::vector<Cigar> calculateCigars(const char* ref, int32_t refLen,
                                   const std::vector<std::pair<const char*, int32_t>>& sequences);
