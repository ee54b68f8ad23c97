/*
 * Sums element lengths by the sequence each op consumes; 10M2I3D5M has reference length 18 and
 * read length 17.
 */
#include "algo/assembler/Cigar.h"

#include <algorithm>

void Cigar::reverse() { std::reverse(words_.begin(), words_.end()); }

uint32_t Cigar::getReferenceLength() const {
    uint32_t n = 0;
    for (uint32_t e : words_)
        if (consumesReference(cigarOp(e))) n += cigarLen(e);
    return n;
}

uint32_t Cigar::getReadLength() const {
    uint32_t n = 0;
    for (uint32_t e : words_)
        if (consumesQuery(cigarOp(e))) n += cigarLen(e);
    return n;
}
