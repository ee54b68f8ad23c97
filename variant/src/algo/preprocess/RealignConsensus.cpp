/*
 * Builds the realigner's alternate sequences for a reference window and scores reads against them.
 * mismatchQualSum places a read's unclipped bases without gaps on a sequence and sums the
 * qualities of mismatching regular bases. alignedMismatchQualSum scores the read along its own
 * CIGAR against the window instead. makeKnownIndelConsensus and makeReadConsensus splice one indel
 * into the window and record the CIGAR that aligns the result back to it. shiftIndelLeft moves the
 * single indel of a CIGAR to its leftmost equivalent placement.
 */
#include "algo/preprocess/RealignConsensus.h"

#include <algorithm>

#include "algo/preprocess/AlignedRead.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace {



}  // namespace

int32_t mismatchQualSum(const Read& read, std::string_view seq, int32_t windowStart,
                        int32_t leadingClip, int32_t trailingClip, int32_t offset,
                        int32_t limit) {
    const char* bases = read.getBases() + leadingClip;
    const uint8_t* quals = read.getQuals();
    // o is the seq index of the first unclipped base and t is the count of unclipped bases; a read
    // whose clips cover its whole length costs 0.
    int64_t o = int64_t(read.pos) - windowStart + offset;
    int64_t t = int64_t(read.len) - leadingClip - trailingClip;
    if (t <= 0) return 0;
    int64_t penalty = 0;
    // Bases that fall outside the sequence on either side cost the maximum.
    if (o < 0) {
        // Example: o = -3 and t = 10 skip three bases for a penalty of 297, then compare t = 7
        // from seq index 0. skip is capped at t, so a read wholly before the sequence is all
        // penalty. Qualities are advanced here and again by leadingClip below, because unlike
        // bases they were not offset at the start.
        const int64_t skip = std::min<int64_t>(-o, t);
        penalty += skip * 99;
        bases += skip;
        if (quals) quals += skip;
        t -= skip;
        o = 0;
    }
    // Bases past seq's end are charged 99 each and dropped from t; if o already lies beyond the
    // end, t becomes 0 and no base is compared.
    if (o + t > int64_t(seq.size())) {
        const int64_t over = o + t - int64_t(seq.size());
        penalty += std::min(over, t) * 99;
        t = std::max<int64_t>(0, int64_t(seq.size()) - o);
    }
    if (quals) quals += leadingClip;
    // When t is 0 no index is read through s, so the pointer only needs to stay in range.
    const char* s = seq.data() + (t > 0 ? o : 0);
    auto cost = [&](int64_t i) -> int32_t {
        const char r = bases[i], g = s[i];
        // Equal bases, and any non-ACGT base on either side, cost nothing; without qualities a
        // mismatch also costs 0, leaving only the edge penalty.
        if (r == g || !isRegularBase(r) || !isRegularBase(g)) return 0;
        return quals ? quals[i] : 0;
    };
    int64_t sum = 0, i = 0;
    // Four bases are summed per group and the limit is checked after each group, so an early
    // return can exceed limit by up to four qualities; the edge penalty is added only when the
    // loop runs to the end.
    while (t - i > 4) {
        sum += cost(i) + cost(i + 1) + cost(i + 2) + cost(i + 3);
        i += 4;
        if (sum > limit) return int32_t(std::min<int64_t>(sum, INT32_MAX));
    }
    for (; i < t; ++i) sum += cost(i);
    return int32_t(std::min<int64_t>(sum + penalty, INT32_MAX));
}

// Only match blocks (M, = or X) are compared base by base with the window, by plain byte, so an N
// on either side counts. Positions outside the window or past the read length are skipped.
// Insertions and soft clips advance only the read index; deletions and skips advance only the
// reference position.
int32_t alignedMismatchQualSum(const Read& read, std::string_view window, int32_t windowStart) {
    const char* bases = read.getBases();
    const uint8_t* quals = read.getQuals();
    int64_t refPos = read.pos, readPos = 0, sum = 0;
    for (int32_t k = 0; k < read.nCigar; ++k) {
        const uint32_t op = bam_cigar_op(read.cigar[k]), len = bam_cigar_oplen(read.cigar[k]);
        if (isAlignMatchOp(op)) {
            for (uint32_t i = 0; i < len; ++i) {
                const int64_t w = refPos + i - windowStart;
                if (w < 0 || w >= int64_t(window.size()) || readPos + i >= read.len) continue;
                if (bases[readPos + i] != window[size_t(w)] && quals) sum += quals[readPos + i];
            }
        }
        if (bam_cigar_consumes_read(op)) readPos += len;
        if (bam_cigar_consumes_ref(op)) refPos += len;
    }
    return int32_t(std::min<int64_t>(sum, INT32_MAX));
}

// Example: window ACGTACGT at 100, position 102, refLength 1 and alt GTT give x = 2 and
// ACGTTTACGT, with CIGAR 3M2I5M; both M words together cover all 8 window bases.
Consensus makeKnownIndelConsensus(std::string_view window, int32_t windowStart,
                                  int32_t position, int32_t refLength, std::string_view alt) {
    const int32_t k = int32_t(window.size()), x = position - windowStart, a = int32_t(alt.size());
    Consensus c;
    c.sequence.reserve(size_t(k - refLength + a));
    c.sequence.append(window.substr(0, size_t(x)));
    c.sequence.append(alt);
    c.sequence.append(window.substr(size_t(x + refLength)));
    if (refLength < a) {
        c.cigar = {cigarWord(uint32_t(x + refLength), BAM_CMATCH),
                   cigarWord(uint32_t(a - refLength), BAM_CINS),
                   cigarWord(uint32_t(k - x - refLength), BAM_CMATCH)};
    } else {
        c.cigar = {cigarWord(uint32_t(x + a), BAM_CMATCH),
                   cigarWord(uint32_t(refLength - a), BAM_CDEL),
                   cigarWord(uint32_t(k - x - refLength), BAM_CMATCH)};
    }
    return c;
}

bool makeReadConsensus(std::string_view window, int32_t windowStart, const AlignedRead& read,
                       Consensus& out) {
    // The read's new start is used when set, else its original position; it must lie inside the
    // window.
    const int32_t s = read.newStart >= 0 ? read.newStart : read.read->pos;
    if (s < 0 || s < windowStart) return false;
    const int64_t k = int64_t(window.size());
    int64_t p = s - windowStart;
    if (p > k) return false;
    out = Consensus();
    // The window before the read's start is copied as it is, and start marks where the
    // read-derived part begins.
    out.sequence.assign(window.substr(0, size_t(p)));
    out.start = int32_t(p);
    // Read bases begin after the leading clip, so readIndex counts aligned bases only; soft-clip
    // words in the CIGAR fall through without advancing it.
    const char* bases = read.read->getBases() + read.leadingClip;
    const int64_t readLength = read.alignedLength();
    int64_t readIndex = 0;
    int indels = 0;
    const std::vector<uint32_t>& cigar =
        read.newCigar.empty() ? read.ownCigar() : read.newCigar;
    for (uint32_t word : cigar) {
        const uint32_t op = bam_cigar_op(word), m = bam_cigar_oplen(word);
        // Match and skip blocks copy window bases, not read bases, and are emitted as M. Example:
        // p = 5 with 3M2I4M appends window[5,8), read bases 3 and 4, then window[8,12), leaving p
        // = 12.
        if (isAlignMatchOp(op) || op == BAM_CREF_SKIP) {
            if (isAlignMatchOp(op)) readIndex += m;
            if (p + m > k) return false;
            out.sequence.append(window.substr(size_t(p), m));
            out.cigar.push_back(cigarWord(m, BAM_CMATCH));
            p += m;
        } else if (op == BAM_CINS) {
            if (readIndex + m > readLength) return false;
            for (uint32_t i = 0; i < m; ++i) {
                const char b = bases[readIndex + i];
                if (!isRegularBase(b)) return false;
                out.sequence.push_back(b);
            }
            readIndex += m;
            ++indels;
            out.cigar.push_back(word);
        } else if (op == BAM_CDEL) {
            ++indels;
            out.cigar.push_back(word);
            p += m;
        }
    }
    // Only a CIGAR with exactly one insertion or deletion gives a consensus; the window's tail
    // after p closes the sequence.
    if (indels != 1 || p > k) return false;
    out.sequence.append(window.substr(size_t(p)));
    return true;
}

std::vector<uint32_t> shiftIndelLeft(const std::vector<uint32_t>& cigar, std::string_view ref,
                                     std::string_view seq, int32_t refIndex, int32_t seqIndex) {
    int indels = 0;
    for (uint32_t word : cigar) {
        const uint32_t op = bam_cigar_op(word);
        indels += op == BAM_CINS || op == BAM_CDEL;
    }
    if (indels != 1) return cigar;
    std::vector<uint32_t> out;
    out.reserve(cigar.size() + 1);
    const int64_t g = int64_t(ref.size()), q = int64_t(seq.size());
    for (uint32_t word : cigar) {
        const uint32_t op = bam_cigar_op(word), len = bam_cigar_oplen(word);
        // Adjacent M words merge by adding the length into the bits above the 4-bit op code; this
        // also folds the match words after a shifted indel into its trailing M(j).
        if (op == BAM_CMATCH && !out.empty() && bam_cigar_op(out.back()) == BAM_CMATCH) {
            out.back() += len << 4;
            continue;
        }
        // Shifting is tried only when the indel directly follows the CIGAR's first word and that
        // word is a match.
        if ((op == BAM_CINS || op == BAM_CDEL) && out.size() == 1 &&
            isAlignMatchOp(bam_cigar_op(out[0]))) {
            const int64_t m = bam_cigar_oplen(out[0]), n = len;
            int64_t j = 0;
            if (m + n <= g) {
                // Each step moves the indel one base left. A deletion may move when the base
                // before it equals its last deleted base; an insertion may move when the base
                // before it in seq equals both its last inserted base and the reference base.
                // Example: ref CAAT, refIndex 0 and 2M1D1M: ref[1] equals ref[2] so j = 1, then C
                // differs from A, giving 1M1D2M.
                for (; j < m; ++j) {
                    const int64_t y = m - 1 - j;
                    const int64_t gu = refIndex + y;
                    if (op == BAM_CDEL) {
                        if (gu < 0 || gu + n >= g || ref[size_t(gu)] != ref[size_t(gu + n)])
                            break;
                    } else {
                        const int64_t qv = seqIndex + y;
                        if (gu < 0 || gu >= g || qv < 0 || qv + n >= q ||
                            seq[size_t(qv)] != seq[size_t(qv + n)] ||
                            seq[size_t(qv)] != ref[size_t(gu)])
                            break;
                    }
                }
            }
            // The j bases moved over the indel become the match after it; when m - j is 0, the
            // indel comes first.
            if (j > 0) {
                out.clear();
                if (m - j > 0) out.push_back(cigarWord(uint32_t(m - j), BAM_CMATCH));
                out.push_back(word);
                out.push_back(cigarWord(uint32_t(j), BAM_CMATCH));
                continue;
            }
        }
        out.push_back(word);
    }
    return out;
}
