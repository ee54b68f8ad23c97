// Phred-scaled probabilities of the pair-HMM's transitions and emissions.
#pragma once

#include <cstdint>

// 10^(-q/10).
double phredErrorProbability(uint8_t q);
// The same for q = 0..255, as a table.
const double* phredErrorTable();

// 1 - (10^(-mn/10) + 10^(-mx/10)) for the smaller mn and larger mx of two Phred qualities;
// the second term is dropped when mx - mn exceeds 80, and the result is 0 where the sum
// reaches 1.
double phredMatchToMatch(uint8_t insQual, uint8_t delQual);
