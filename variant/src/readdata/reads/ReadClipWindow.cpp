// The site-centred clip: the part of a read inside a window around a candidate site, with
// low-quality ends trimmed; soft-clipped bases keep their placement beside the aligned part
// when the clip reaches the site.
#include <algorithm>
#include <cstdlib>

#include "readdata/bam/BamFlags.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCigarWalk.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadUtils.h"

bool clipReadToWindow(const Read* read, uint32_t start, uint32_t end, uint32_t site,
                      int32_t eventLength, int minQual, ReadClip& clip) {
    const Read& r = *read;
    const int64_t a = start, b = end;

    // Placed start P with first usable query position Q, placed end, aligned anchor V and
    // the far limit W of the read's own fragment.
    int32_t lead, trail;
    getLeadingSoftClip(r, lead, trail);
    int64_t P = int64_t(r.pos) - lead, Q = 0;
    if (P < 0) {
        Q = -P;
        P = 0;
    }
    const int64_t placedEnd = int64_t(r.end) + trail;
    int64_t V = r.pos, W = r.end;
    if (isWellDefinedFragment(r)) {
        if (r.flag & BAM_FREVERSE) {
            if (r.pos < r.mpos) {
                Q += r.mpos - P;
                P = V = r.mpos;
            }
        } else {
            W = std::min<int64_t>(int64_t(r.pos) + std::abs(int64_t(r.isize)), r.end);
        }
    }
    int64_t L = r.len, C = placedEnd;
    if (W < r.end) {
        L = r.len - (placedEnd - W);
        C = W;
    }

    // The window end: limit B on the reference, query end D, end reference C.
    int64_t B = W, D = L;
    if (P + 1 < b && b < P + L - Q) {
        D = Q + b - P;
        if (a + D <= Q + V) {
            B = C = b;
        } else if (C + D > W + L) {
            B = W;
            C = C + D - L;
        } else {
            CigarCursor cursor{0, r.pos, 0};
            C = B = walkQueryToRef(r, cursor, D, true);
        }
    }

    // The window start as an anchor: reference R at query Qa, aligned from A.
    int64_t R = P, Qa = Q, A = V;
    if (!(P + 1 >= a || a >= C)) {
        if (a < V) {
            R = a;
            Qa = Q + a - P;
        } else {
            if (a >= B) return false;
            CigarCursor cursor{0, r.pos, 0};
            R = A = a;
            Qa = walkRefToQuery(r, cursor, a - r.pos);
        }
    }

    // Trim bases of quality at most minQual from both ends of [Qa, D).
    const uint8_t* quals = r.getQuals();
    const int64_t lo = std::max<int64_t>(Qa, 0), hi = std::min<int64_t>(D, r.len);
    int64_t E = -1, E2 = -1;
    for (int64_t i = lo; quals && i < hi; ++i) {
        if (quals[i] <= minQual) continue;
        if (E < 0) E = i;
        E2 = i + 1;
    }
    if (E < 0) return false;

    // Reference start F of E and end rr of E2.
    CigarCursor cursor{0, r.pos, 0};
    int64_t F, S;
    if (E + R < Qa + A) {
        F = R + E - Qa;
        S = A;
    } else if (E + C >= B + D) {
        F = S = E + C - D;
    } else {
        F = S = walkQueryToRef(r, cursor, E);
    }
    int64_t rr;
    if (F + E2 <= S + E) {
        rr = B = F + E2 - E;
    } else if (C + E2 > B + D) {
        rr = C + E2 - D;
    } else {
        rr = B = walkQueryToRef(r, cursor, E2 - cursor.query, true);
    }
    int64_t G = rr, H = rr;
    if (S < B) {
        G = S;
        H = B;
    }

    // A clip that reaches the site keeps the soft-clip placement; otherwise the query range
    // follows the reference range.
    const uint32_t g = uint32_t(G), h = uint32_t(H), c = site, d = uint32_t(eventLength);
    const bool reachesSite = (c - d <= g && g <= c + 1) || (c < h && h <= c + d + 1);
    int64_t qs = E, qe = E2, rs = F, re = rr;
    if (!reachesSite) {
        qs = E + G - F;
        qe = E2 + H - rr;
        rs = G;
        re = H;
    }
    if (qe <= qs) return false;

    const int64_t widen = std::abs(int64_t(eventLength));
    int64_t sloc = std::max<int64_t>(0, rs - widen), eloc = re + widen;
    if (F == r.pos && r.nCigar > 0 && bam_cigar_op(r.cigar[0]) == BAM_CINS)
        sloc = std::max<int64_t>(0, sloc - bam_cigar_oplen(r.cigar[0]));
    if (rr == r.end && r.nCigar > 0 && bam_cigar_op(r.cigar[r.nCigar - 1]) == BAM_CINS)
        eloc += bam_cigar_oplen(r.cigar[r.nCigar - 1]);

    clip = ReadClip{};
    clip.read = read;
    clip.soff = int32_t(qs);
    clip.eoff = int32_t(qe);
    clip.sloc = uint32_t(sloc);
    clip.eloc = uint32_t(eloc);
    return true;
}
