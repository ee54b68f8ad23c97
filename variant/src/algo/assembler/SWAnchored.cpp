// Anchored alignment: haplotypes and the window they came from usually agree at both ends,
// so the common beginning and end are emitted as matches and only the middle is aligned.
#include <cassert>
#include <cstring>

#include "algo/assembler/SWEngine.h"
#include "algo/assembler/SWFullMatrix.h"
#include "algo/assembler/SmithWaterman.h"

namespace SMITHWATERMAN {

namespace {

void engineAlign(SWResult& r, const char* ref, int32_t ref_len, const char* alt, int32_t alt_len,
                 const SWParameters& params, int32_t strategy) {
    // Runs on the calling thread's engine, so concurrent callers do not share engine state.
    SWEngine::create()->align(r, ref, ref_len, alt, alt_len, params, strategy);
}

void alignPart(const SWAlignOptions& o, SWResult& r, const char* ref, int32_t ref_len,
               const char* alt, int32_t alt_len, const SWParameters& params, int32_t strategy) {
    // Any of the three full-matrix flags sends the part to the full-matrix aligner instead of the
    // engine.
    if (o.use_full_matrix[0] || o.use_full_matrix[1] || o.use_full_matrix[2])
        detail::fullMatrixAlign(r, ref, ref_len, alt, alt_len, params, strategy, true);
    else
        engineAlign(r, ref, ref_len, alt, alt_len, params, strategy);
}

// Whether the indel that opens the CIGAR of the part after q split-off bases could move one
// base into them. Positions outside the sequences answer false.
bool shiftsIntoBeginning(uint32_t first, int32_t q, const char* ref, int32_t ref_len,
                         const char* alt, int32_t alt_len) {
    // The middle part starts at q in both sequences. A deletion there covers ref[q..q+len-1]; if
    // its last base equals alt[q-1], the last shared base, it could slide one base left. For q = 3
    // and 2D, ref[4] is compared with alt[2].
    if (q <= 0) return false;
    const int32_t len = static_cast<int32_t>(cigarLen(first));
    if (cigarOp(first) == CIGAR_D) return q + len - 1 < ref_len && ref[q + len - 1] == alt[q - 1];
    if (cigarOp(first) == CIGAR_I) return q + len - 1 < alt_len && ref[q - 1] == alt[q + len - 1];
    return false;
}

// Whether the indel that ends the CIGAR before s split-off end bases could move one base
// into them. Positions outside the sequences answer false.
bool shiftsIntoEnd(uint32_t last, int32_t s, const char* ref, int32_t ref_len, const char* alt,
                   int32_t alt_len) {
    const int32_t len = static_cast<int32_t>(cigarLen(last));
    int32_t r, a;
    if (cigarOp(last) == CIGAR_D) {
        // For a deletion, r is the reference base just before the deleted run and a is the alt
        // base just before the s end bases; for an insertion, the roles swap. With ref_len 20,
        // alt_len 18, s = 4 and 2D, both are 13.
        r = ref_len - s - len - 1;
        a = alt_len - s - 1;
    } else if (cigarOp(last) == CIGAR_I) {
        r = ref_len - s - 1;
        a = alt_len - s - len - 1;
    } else {
        return false;
    }
    return r >= 0 && a >= 0 && r < ref_len && a < alt_len && ref[r] == alt[a];
}

// M q, then the elements of rest, merged.
void putInFront(Cigar& cigar, int32_t q) {
    // A zero or negative q leaves the CIGAR unchanged.
    if (q <= 0) return;
    // Rebuilding through append lets the new M join a leading M of the part.
    Cigar joined;
    joined.reserve(cigar.size() + 1);
    joined.append(CIGAR_M, static_cast<uint32_t>(q));
    for (uint32_t e : cigar) joined.append(e);
    cigar = std::move(joined);
}

}  // namespace

void align(const SWAlignOptions& o, SWResult& r, const char* ref, int32_t ref_len, const char* alt,
           int32_t alt_len, const SWParameters& params) {
    assert(!params.w_matrix && "!param.w_matrix");
    bool anchored;
    // GlobalEnds always splits off a shared end; FreeRefEnd splits off only a shared beginning.
    // Any other strategy uses the split only when the reference starts with ten Ns, and otherwise
    // hands the whole pair to the engine.
    if (o.strategy == GlobalEnds) {
        anchored = true;
    } else if (o.strategy == FreeRefEnd) {
        anchored = false;
    } else {
        anchored = ref_len >= 10 && memcmp(ref, "NNNNNNNNNN", 10) == 0;
        if (!anchored) {
            engineAlign(r, ref, ref_len, alt, alt_len, params, o.strategy);
            return;
        }
    }
    Cigar& cigar = *r.cigar;
    const int32_t n = ref_len < alt_len ? ref_len : alt_len;
    int32_t p = 0;
    while (p < n && ref[p] == alt[p]) ++p;
    // The alt is a prefix of the reference, so the alignment is all matches and the rest of the
    // reference stays unaligned.
    if (p == alt_len) {
        cigar.append(CIGAR_M, static_cast<uint32_t>(alt_len));
        r.offset = 0;
        return;
    }
    // The reference is a proper prefix of the alt, so the rest is one insertion; it is shiftable
    // when its last base equals the last reference base.
    if (p == ref_len) {
        cigar.append(CIGAR_M, static_cast<uint32_t>(ref_len));
        cigar.append(CIGAR_I, static_cast<uint32_t>(alt_len - ref_len));
        r.offset = 0;
        r.shiftable = ref[ref_len - 1] == alt[alt_len - 1];
        return;
    }
    int32_t q = p;
    if (o.shorten_prefix) {
        // Backing off by the length difference leaves room for the indel in the aligned part; p =
        // 12 with lengths 30 and 27 gives q = 9.
        const int32_t diff = ref_len > alt_len ? ref_len - alt_len : alt_len - ref_len;
        q = p > diff ? p - diff : 0;
    }

    int32_t s = 0;
    // The shared end is measured independently of q, so the two can overlap.
    if (anchored && q > 0)
        while (s < n && ref[ref_len - 1 - s] == alt[alt_len - 1 - s]) ++s;
    if (s > 0) {
        // q2 clips the beginning so beginning and end never overlap; n = 10, q = 7 and s = 5 give
        // q2 = 5.
        const int32_t q2 = q < n - s ? q : n - s;
        const int32_t refMid = ref_len - q2 - s, altMid = alt_len - q2 - s;
        uint32_t first;
        // An empty middle on one side is a single indel, so no alignment is run.
        if (refMid == 0 || altMid == 0) {
            cigar.append(CIGAR_M, static_cast<uint32_t>(q2));
            first = refMid == 0 ? cigarElement(CIGAR_I, static_cast<uint32_t>(altMid))
                                : cigarElement(CIGAR_D, static_cast<uint32_t>(refMid));
            cigar.append(first);
        } else {
            alignPart(o, r, ref + q2, refMid, alt + q2, altMid, params, GlobalEnds);
            // The middle's first element is taken before putInFront can merge it into the
            // beginning's M.
            first = cigar[0];
            putInFront(cigar, q2);
            r.score += (q2 + s) * params.match;
        }
        // The result is shiftable if the middle's first indel could move into the split-off
        // beginning or its last indel into the split-off end.
        bool shift = shiftsIntoBeginning(first, q2, ref, ref_len, alt, alt_len);
        if (!shift && !cigar.empty())
            shift = shiftsIntoEnd(cigar.back(), s, ref, ref_len, alt, alt_len);
        cigar.append(CIGAR_M, static_cast<uint32_t>(s));
        r.offset = 0;
        r.shiftable = shift;
    } else if (q > 0) {
        // With no shared end, the remainder keeps a free reference end, and only a move into the
        // beginning is checked.
        alignPart(o, r, ref + q, ref_len - q, alt + q, alt_len - q, params, FreeRefEnd);
        r.shiftable = shiftsIntoBeginning(cigar[0], q, ref, ref_len, alt, alt_len);
        putInFront(cigar, q);
        r.score += q * params.match;
        r.offset = 0;
    } else {
        engineAlign(r, ref, ref_len, alt, alt_len, params, o.strategy);
    }

    // When the engine marked a gap or tie, or the split result is shiftable, the split result is
    // discarded and the whole pair is aligned by the engine.
    if (o.rerun_if_marked && (r.gap_mark || r.tie_mark || r.shiftable)) {
        r.reset();
        engineAlign(r, ref, ref_len, alt, alt_len, params, o.strategy);
    }
}

void align(const SWFullMatrixOptions& options, SWResult& result, const char* ref, int32_t ref_len,
           const char* alt, int32_t alt_len, const SWParameters& params) {
    // Aligns the whole pair with no split at shared ends.
    detail::fullMatrixAlign(result, ref, ref_len, alt, alt_len, params, options.strategy, true);
}

}  // namespace SMITHWATERMAN
