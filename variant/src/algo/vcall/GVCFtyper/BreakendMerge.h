// Merging single-breakend ALT alleles (G., .TG) of different samples: two alleles of the same
// form are one rearrangement when their bases agree and the haplotypes their callers
// assembled overlap long enough. The kept allele carries one haplotype string,
// "sequence|CIGAR", written back as the record's BNDHAP value.
#pragma once

#include <cstdint>
#include <string>

#include "algo/assembler/Cigar.h"

// An allele whose first or last byte is '.'.
bool isBreakendAllele(const char* data, int32_t length);

// Tries to merge allele a (with haplotype string aHap) into the longer or equally long
// merged allele b, shortening b's haplotype string to the overlap when needed. True when
// they merged.
bool mergeBreakendHaplotype(const char* a, int32_t aLength, const std::string& aHap,
                            const char* b, int32_t bLength, std::string& bHap,
                            int32_t minMatch);

// Keeps the part of the CIGAR over query positions [from, to): operations that take no
// query bases are kept whole inside the range, soft clips are cut like matches.
void clipCigar(Cigar& cigar, int32_t from, int32_t to);
