/*
 * Merges single-breakend alleles and the haplotypes behind them, where a haplotype is
 * "sequence|CIGAR". When one allele's haplotype overlaps another's by at least minMatch bases, the
 * second haplotype is cut down to the overlapping part, and clipCigar trims its CIGAR to the
 * matching query range.
 */
#include "algo/vcall/GVCFtyper/BreakendMerge.h"

#include <algorithm>
#include <cstring>

#include "algo/assembler/CigarUtils.h"
#include "base/Exception.h"

bool isBreakendAllele(const char* data, int32_t length) {
    // A '.' at either end marks a single breakend in VCF notation.
    return length > 0 && (data[0] == '.' || data[length - 1] == '.');
}

void clipCigar(Cigar& cigar, int32_t from, int32_t to) {
    Cigar clipped;
    int64_t q = 0;
    // Keeps the elements overlapping query range [from, to). For 10M5I10M with from 12 and to 20,
    // the result is 3I5M. An element that consumes no query is kept whole when its position lies
    // after from.
    for (size_t k = 0; k < cigar.size() && q < to; ++k) {
        const uint32_t op = cigarOp(cigar[k]);
        const int64_t n = cigarLen(cigar[k]);
        const int64_t next = consumesQuery(op) ? q + n : q;
        if (next > from) {
            const int64_t piece =
                consumesQuery(op) ? std::min<int64_t>(next, to) - std::max<int64_t>(q, from) : n;
            if (!clipped.empty() && cigarOp(clipped.back()) == op)
                clipped.back() += uint32_t(piece) << 4;
            else
                clipped.push_back(cigarElement(op, uint32_t(piece)));
        }
        q = next;
    }
    cigar = std::move(clipped);
}

namespace {

// The haplotype string as its sequence and CIGAR text; false without '|'.
bool splitHaplotype(const std::string& hap, std::string_view& sequence, std::string_view& cigar) {
    const size_t bar = hap.find('|');
    if (bar == std::string::npos) return false;
    sequence = std::string_view(hap).substr(0, bar);
    cigar = std::string_view(hap).substr(bar + 1);
    return true;
}

std::string rebuild(std::string_view sequence, std::string_view cigarText, int32_t from,
                    int32_t to) {
    Cigar cigar = parseCigarString(std::string(cigarText));
    clipCigar(cigar, from, to);
    return std::string(sequence) + "|" + cigarVectorToString(cigar);
}

}  // namespace

bool mergeBreakendHaplotype(const char* a, int32_t aLength, const std::string& aHap,
                            const char* b, int32_t bLength, std::string& bHap,
                            int32_t minMatch) {
    if (aLength > bLength)
        throw RuntimeError("breakend merge: a merged allele is shorter than the one merged into it");
    std::string_view aSeq, aCigar, bSeq, bCigar;
    if (!splitHaplotype(aHap, aSeq, aCigar) || !splitHaplotype(bHap, bSeq, bCigar)) return false;
    const int32_t bSeqLength = int32_t(bSeq.size());
    // Trailing '.': a's text before the '.' must be a prefix of b's, and the sequences are
    // compared from their ends.
    if (a[aLength - 1] == '.' && b[bLength - 1] == '.') {
        if (memcmp(a, b, size_t(aLength - 1)) != 0) return false;
        // Backwards from the last characters; the pair that differs still counts.
        int32_t overlap = 0, stop = 0;
        // With aSeq GGTAC and bSeq CCTTAC, three pairs match and G against T stops the loop:
        // overlap 4, stop 2. b then keeps TTAC and its CIGAR from query 2 on.
        for (int32_t i = int32_t(aSeq.size()) - 1, j = bSeqLength - 1; i >= 0 && j >= 0;
             --i, --j) {
            ++overlap;
            stop = j;
            if (aSeq[size_t(i)] != bSeq[size_t(j)]) break;
        }
        if (overlap < minMatch) return false;
        // When the overlap reaches b's first base, bHap is left whole.
        if (stop > 0)
            bHap = rebuild(bSeq.substr(size_t(stop)), bCigar, bSeqLength - overlap,
                           bSeqLength + bLength - 2);
        return true;
    }
    if (a[0] == '.' && b[0] == '.') {
        // Leading '.': a's text after the '.' must match the end of b's text, and the sequences
        // are compared from their starts.
        if (memcmp(a + 1, b + bLength - (aLength - 1), size_t(aLength - 1)) != 0) return false;
        int32_t overlap = 0;
        while (size_t(overlap) < aSeq.size() && overlap < bSeqLength &&
               aSeq[size_t(overlap)] == bSeq[size_t(overlap)])
            ++overlap;
        if (overlap < minMatch) return false;
        // A full match leaves bHap as it is. Otherwise b keeps only its first overlap bases.
        if (overlap != bSeqLength)
            bHap = rebuild(bSeq.substr(0, size_t(overlap)), bCigar, 0, overlap + bLength - 2);
        return true;
    }
    return false;
}
