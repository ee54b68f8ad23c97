// CIGAR text, trimming, left alignment and composition.
#pragma once

#include <cstdint>
#include <string>

#include "algo/assembler/Cigar.h"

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
