// Strand-bias statistics of a 2x2 table (reference forward, reference reverse, alternate
// forward, alternate reverse): Fisher's exact test and the symmetric odds ratio.
#pragma once

#include <array>

using StrandTable = std::array<int, 4>;

// Probability of the table under fixed margins.
double hypergeometricProbability(const StrandTable& table);
// Two-sided p-value; a table of more than 2 * cap reads is first scaled down to about cap.
double fisherExactTest(int cap, const StrandTable& table);
// Phred-scaled p-value, never below 0.
double fisherStrandScore(double p);
// ln((R + 1/R) * refRatio / altRatio) over the counts plus one.
double strandOddsRatio(const StrandTable& table);
