/*
 * Aligns haplotypes to a reference window and turns each result into a CIGAR over the unpadded
 * sequences. Both sequences get ten N at each end and are aligned with clipped ends under the
 * fixed scores. A result with a nonzero offset or any soft clip is rejected, leaving an empty
 * CIGAR. An accepted CIGAR loses its pad columns, gets a trailing deletion up to the full
 * reference length, and is left-aligned. The batch form prepares the padded reference once and
 * aligns the haplotypes in sorted order, giving each a hint taken from the one after it.
 */
#include "algo/assembler/HaplotypeCigar.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>

#include "algo/assembler/CigarUtils.h"

using SMITHWATERMAN::SWParameters;
using SMITHWATERMAN::SWResult;

const SWParameters hapToRefSWParameters{200, -150, -260, -11};
const SWParameters& standardSWParameters = hapToRefSWParameters;
const char alignmentPad[11] = "NNNNNNNNNN";

namespace {

// Returns pad + bases + pad, so a 5-base input becomes 25 characters with its first base at index
// 10.
std::string padded(const char* bases, int32_t len) {
    std::string s;
    s.reserve(static_cast<size_t>(len) + 2 * kAlignmentPadLength);
    s.append(alignmentPad, kAlignmentPadLength);
    s.append(bases, static_cast<size_t>(len));
    s.append(alignmentPad, kAlignmentPadLength);
    return s;
}

// An alignment of padded sequences is usable when it starts at the reference's first base
// and clips nothing.
bool usable(const SWResult& r) {
    if (r.offset > 0) return false;
    for (uint32_t e : *r.cigar)
        if (cigarOp(e) == CIGAR_S) return false;
    return true;
}

// The last steps of a haplotype CIGAR: drop the pads, cover the whole reference, left-align.
void finishCigar(Cigar& cigar, const char* ref, int32_t refLen, const char* alt, int32_t altLen) {
    trimCigar(cigar, kAlignmentPadLength, kAlignmentPadLength + altLen);
    const uint32_t covered = cigar.getReferenceLength();
    // A CIGAR that covers, say, 80 of 100 reference bases gets a 20-base deletion so the whole
    // reference is spanned.
    if (covered < static_cast<uint32_t>(refLen))
        cigar.append(CIGAR_D, static_cast<uint32_t>(refLen) - covered);
    leftAlignCigarSequentially(cigar, ref, alt, 0, 0, cigar, false);
}

}  // namespace

bool calculateCigar(const char* ref, int32_t refLen, const char* alt, int32_t altLen,
                    Cigar& cigar) {
    cigar.clear();
    // An empty haplotype needs no aligner: the whole reference is one deletion, e.g. 100D for a
    // 100-base window.
    if (altLen == 0) {
        cigar.append(CIGAR_D, static_cast<uint32_t>(refLen));
        return true;
    }
    const std::string paddedRef = padded(ref, refLen), paddedAlt = padded(alt, altLen);
    const int32_t pRefLen = static_cast<int32_t>(paddedRef.size());
    const int32_t pAltLen = static_cast<int32_t>(paddedAlt.size());

    SMITHWATERMAN::SWAlignOptions options;
    options.strategy = SMITHWATERMAN::ClipEnds;
    options.use_full_matrix[0] = options.use_full_matrix[1] = options.use_full_matrix[2] = 1;
    options.rerun_if_marked = 0;
    options.shorten_prefix = 1;
    SWResult result(&cigar);
    result.reset();
    SMITHWATERMAN::align(options, result, paddedRef.data(), pRefLen, paddedAlt.data(), pAltLen,
                         hapToRefSWParameters);
    if (!usable(result)) {
        cigar.clear();
        return false;
    }
    // A result with four or more CIGAR elements is aligned again with the pairwise aligner under
    // the same scores; that result replaces the first in cigar and must pass the same test.
    if (cigar.size() >= 4) {
        result.reset();
        SMITHWATERMAN::SWPairwiseAlignment(SMITHWATERMAN::ClipEnds)
            .align(result, paddedRef.data(), pRefLen, paddedAlt.data(), pAltLen,
                   hapToRefSWParameters);
        if (!usable(result)) {
            cigar.clear();
            return false;
        }
    }
    finishCigar(cigar, ref, refLen, alt, altLen);
    return true;
}

std::vector<Cigar> calculateCigars(const char* ref, int32_t refLen,
                                   const std::vector<std::pair<const char*, int32_t>>& sequences) {
    const size_t n = sequences.size();
    std::vector<Cigar> cigars(n);
    // Below 16 sequences each one is aligned on its own, including the pairwise rerun; a failed
    // one keeps the empty CIGAR that calculateCigar leaves.
    if (n < 16) {
        for (size_t i = 0; i < n; ++i)
            calculateCigar(ref, refLen, sequences[i].first, sequences[i].second, cigars[i]);
        return cigars;
    }

    // Sorted inputs put sequences with a common beginning next to each other, and the hint
    // cuts each one where its common end with the next begins, so the aligner reuses both.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    // Order on the shared prefix, with the shorter first on a tie, so "ACG" precedes "ACGT" and
    // both precede "ACT".
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const auto& x = sequences[a];
        const auto& y = sequences[b];
        const int c = memcmp(x.first, y.first, static_cast<size_t>(std::min(x.second, y.second)));
        return c != 0 ? c < 0 : x.second < y.second;
    });
    int32_t longest = 0;
    for (const auto& s : sequences) longest = std::max(longest, s.second);

    const std::string paddedRef = padded(ref, refLen);
    SMITHWATERMAN::SWMultipleAlignment aligner(SMITHWATERMAN::ClipEnds);
    aligner.prepare(paddedRef.data(), static_cast<int32_t>(paddedRef.size()),
                    longest + 2 * kAlignmentPadLength, hapToRefSWParameters);
    for (size_t pos = 0; pos < n; ++pos) {
        const size_t idx = order[pos];
        const char* bases = sequences[idx].first;
        const int32_t len = sequences[idx].second;
        Cigar& cigar = cigars[idx];
        if (len == 0) {
            cigar.append(CIGAR_D, static_cast<uint32_t>(refLen));
            continue;
        }
        int32_t hint = -1;
        if (pos + 1 < n) {
            const auto& next = sequences[order[pos + 1]];
            // Walks both sequences backwards from their last bases. last ends where they first
            // differ, or at the last compared index when one runs out. With "ACGT" before "TCGT",
            // last is 0 and the hint is 11; when the final bases differ, the hint is 10 + len;
            // with an empty next sequence it is 11 + len.
            int32_t a = len - 1, b = next.second - 1, last = len;
            while (a >= 0 && b >= 0) {
                last = a;
                if (bases[a] != next.first[b]) break;
                --a;
                --b;
            }
            hint = kAlignmentPadLength + 1 + last;
        }
        const std::string paddedAlt = padded(bases, len);
        SWResult result(&cigar);
        result.reset();
        aligner.alignOne(paddedAlt.data(), static_cast<int32_t>(paddedAlt.size()), result, hint);
        // Unlike calculateCigar, there is no pairwise rerun here; an unusable result leaves an
        // empty CIGAR.
        if (!usable(result))
            cigar.clear();
        else
            finishCigar(cigar, ref, refLen, bases, len);
    }
    return cigars;
}
