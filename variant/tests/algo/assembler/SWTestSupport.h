// Sequence pairs and result records shared by the Smith-Waterman tests.
#pragma once

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/SWEngine.h"

namespace swtest {

using namespace SMITHWATERMAN;

// The vector is built on the first call and returned by reference, so every caller sees the same
// seven names in the same order.
inline const std::vector<const char*>& engineKinds() {
    static const std::vector<const char*> kinds = {"orig",    "base-ra", "base-ar", "sse2-ra",
                                                   "sse2-ar", "sse4-ra", "sse4-ar"};
    return kinds;
}

// The parameter sets the system uses, and one whose small scores make equal-scoring
// alignments and end cells common.
inline const std::vector<SWParameters>& testParameterSets() {
    // Each set has a positive first value and negative remaining values; in the last set the
    // magnitudes are only 1 and 2, so many alignments tie.
    static const std::vector<SWParameters> sets = {{200, -150, -260, -11},
                                                   {1, -4, -6, -1},
                                                   {25, -50, -110, -6},
                                                   {10, -15, -30, -5},
                                                   {2, -1, -2, -1}};
    return sets;
}

// Flattens an alignment to plain values so that results from different engines compare with == and
// print through operator<< when an expectation fails.
struct Outcome {
    std::string cigar;
    int32_t offset, score, endRef, endAlt;
    bool operator==(const Outcome& o) const {
        return cigar == o.cigar && offset == o.offset && score == o.score && endRef == o.endRef &&
               endAlt == o.endAlt;
    }
};
inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << o.cigar << " offset " << o.offset << " score " << o.score << " end " << o.endRef
              << "," << o.endAlt;
}

inline Outcome outcomeOf(const SWResult& r) {
    return Outcome{cigarVectorToString(*r.cigar), r.offset, r.score, r.end_ref, r.end_alt};
}

// The CIGAR lives in a local that SWResult points at; reset runs before align, and outcomeOf
// converts the CIGAR to text before the local goes out of scope, so the returned Outcome holds no
// pointer into it.
inline Outcome alignWith(SWEngine& engine, const std::string& ref, const std::string& alt,
                         const SWParameters& p, int32_t strategy) {
    Cigar cigar;
    SWResult r(&cigar);
    r.reset();
    engine.align(r, ref.data(), static_cast<int32_t>(ref.size()), alt.data(),
                 static_cast<int32_t>(alt.size()), p, strategy);
    return outcomeOf(r);
}

// Random sequences rich in ties: homopolymers, tandem repeats, N bases, and alts made from
// their reference by substitutions, insertions and deletions.
class PairMaker {
public:
    // All randomness comes from this one seeded generator, so a given seed reproduces the same
    // pairs on a given standard library.
    explicit PairMaker(uint32_t seed) : rng_(seed) {}

    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    std::string randomBases(int n, const char* alphabet = "ACGT") {
        const int k = static_cast<int>(strlen(alphabet));
        std::string s(static_cast<size_t>(n), 'A');
        for (char& c : s) c = alphabet[uniform(0, k - 1)];
        return s;
    }

    // Stretches of random bases, homopolymers, tandem repeats and N runs.
    std::string reference(int n) {
        // Pieces are appended until the string reaches n, then it is cut to exactly n; cases 3 to
        // 5 fall to default, so random bases are chosen half the time and each other kind of piece
        // a sixth of the time.
        std::string s;
        while (static_cast<int>(s.size()) < n) {
            switch (uniform(0, 5)) {
                case 0:
                    s += std::string(static_cast<size_t>(uniform(2, 12)), "ACGT"[uniform(0, 3)]);
                    break;
                case 1: {
                    const std::string motif = randomBases(uniform(2, 6));
                    for (int r = uniform(2, 6); r > 0; --r) s += motif;
                    break;
                }
                case 2:
                    s += std::string(static_cast<size_t>(uniform(1, 3)), 'N');
                    break;
                default:
                    s += randomBases(uniform(3, 15));
                    break;
            }
        }
        s.resize(static_cast<size_t>(n));
        return s;
    }

    // A copy of ref with a few substitutions and indels, often inside repeats.
    std::string mutate(const std::string& ref, int events) {
        std::string s = ref;
        for (int e = 0; e < events; ++e) {
            // pos ranges over 0..size inclusive, so insertions can land at the end; a substitution
            // at size is skipped, and an erase there removes nothing.
            const int pos = uniform(0, static_cast<int>(s.size()));
            switch (uniform(0, 3)) {
                case 0:
                    if (pos < static_cast<int>(s.size()))
                        s[static_cast<size_t>(pos)] = "ACGTN"[uniform(0, 4)];
                    break;
                case 1:
                    s.insert(static_cast<size_t>(pos), randomBases(uniform(1, 6)));
                    break;
                case 2: {  // duplicate the stretch before pos, as in a repeat expansion
                    // For example, s = ACGT, pos = 3 and len = 2 copies CG before T, giving
                    // ACGCGT; when fewer than len bases precede pos, nothing is inserted.
                    const int len = uniform(1, 4);
                    if (pos >= len)
                        s.insert(static_cast<size_t>(pos), s.substr(static_cast<size_t>(pos - len),
                                                                    static_cast<size_t>(len)));
                    break;
                }
                default:
                    // erase clamps the count to the bases left, so a deletion near the end removes
                    // fewer bases.
                    s.erase(static_cast<size_t>(pos), static_cast<size_t>(uniform(1, 6)));
                    break;
            }
        }
        // Deletions can empty the string; a single base keeps alt non-empty.
        if (s.empty()) s = "A";
        return s;
    }

    struct Pair {
        std::string ref, alt;
    };

    // A mix of related, unrelated, repetitive and tiny pairs.
    Pair pair(int maxLen) {
        // Kinds 0 to 2 (three tenths of pairs) are unrelated, homopolymer and tiny N-bearing
        // pairs; kinds 3 to 9 mutate a generated reference, with kind 3 dropping up to three
        // leading alt bases and kind 4 up to three trailing ones.
        const int kind = uniform(0, 9);
        if (kind == 0) return {randomBases(uniform(1, maxLen)), randomBases(uniform(1, maxLen))};
        if (kind == 1) {  // homopolymer against homopolymer
            const char b = "ACGT"[uniform(0, 3)];
            // One time in four, the alt homopolymer is made of N instead of the reference base.
            return {std::string(static_cast<size_t>(uniform(1, maxLen)), b),
                    std::string(static_cast<size_t>(uniform(1, maxLen)), uniform(0, 3) ? b : 'N')};
        }
        if (kind == 2)
            return {randomBases(uniform(1, 4), "ACGTN"), randomBases(uniform(1, 4), "ACGTN")};
        const std::string ref = reference(uniform(1, maxLen));
        std::string alt = mutate(ref, uniform(0, 4));
        if (kind == 3 && alt.size() > 4)
            alt = alt.substr(static_cast<size_t>(uniform(0, 3)));  // overhangs
        if (kind == 4 && alt.size() > 4)
            alt.resize(alt.size() - static_cast<size_t>(uniform(0, 3)));
        return {ref, alt};
    }

private:
    std::mt19937 rng_;
};

// The score of an alignment recomputed from its CIGAR: substitutions, one gap cost per run of
// I or D (a leading run included), soft clips free.
inline int64_t cigarScore(const std::string& ref, const std::string& alt, const Outcome& o,
                          const SWParameters& p) {
    const Cigar cigar = parseCigarString(o.cigar);
    int64_t score = 0;
    // i walks ref from the alignment offset, clamped at 0, and j walks alt from its start.
    size_t i = static_cast<size_t>(o.offset < 0 ? 0 : o.offset), j = 0;
    for (uint32_t e : cigar) {
        const uint32_t len = cigarLen(e);
        switch (cigarOp(e)) {
            case CIGAR_M:
                for (uint32_t k = 0; k < len; ++k, ++i, ++j)
                    score += ref[i] == alt[j] ? p.match : p.mismatch;
                break;
            case CIGAR_I:
                // A run of length 3 costs gap_open + 2 * gap_extend; the extension count is
                // widened to 64 bits before multiplying.
                score += p.gap_open + int64_t(len - 1) * p.gap_extend;
                j += len;
                break;
            case CIGAR_D:
                score += p.gap_open + int64_t(len - 1) * p.gap_extend;
                i += len;
                break;
            case CIGAR_S:
                j += len;
                break;
            default:
                // Any other operation returns INT64_MIN, which no int32_t engine score can equal,
                // so a comparison against it fails.
                return INT64_MIN;
        }
    }
    return score;
}

}  // namespace swtest
