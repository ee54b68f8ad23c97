// Stitched multiple alignment of the alt-outer engines. Each alt is cut at a split row: rows
// above it are filled forward from the alt's start, rows below it hold the best continuation
// to the alignment's end, filled backward from the alt's end. A forward row depends only on
// the alt bases before it and a backward row only on those after it, so consecutive alts that
// share a beginning or an end reuse those rows. The two parts are joined at the split row; all
// best paths are then followed through the backward part, marking at every cell the step a
// forward traceback would prefer, so the result is the pairwise alignment's exactly.
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "algo/assembler/SWEngine.h"
#include "algo/assembler/SWProfile.h"

namespace SMITHWATERMAN {

using namespace detail;

namespace {

template <class T>
T* grow(std::vector<T>& v, size_t n) {
    if (v.size() < n) v.resize(n);
    return v.data();
}

int32_t distance(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// Path states.
constexpr int kCell = 0, kInsertion = 1, kDeletion = 2, kEnd = 3;

// Backward tie bits of a point: which choices attain its best continuation.
constexpr uint8_t kTieMatch = 1, kTieOpenIns = 2, kTieOpenDel = 4;
constexpr uint8_t kTieCloseIns = 8, kTieExtendIns = 16, kTieCloseDel = 32, kTieExtendDel = 64;
constexpr uint8_t kTieEnd = 128;

// Path marks of a point: one two-bit field per state, 0 while unset. Cell field: 1 diagonal,
// 2 insertion, 3 deletion; gap fields: 1 extension, 2 opening. Lower values win, as the
// forward traceback prefers them.
constexpr int kCellField = 0, kInsField = 2, kDelField = 4;

void setMark(uint8_t& marks, int field, uint8_t value) {
    const uint8_t current = (marks >> field) & 3;
    if (current == 0 || value < current)
        marks = static_cast<uint8_t>((marks & ~(3 << field)) | value << field);
}

struct Point {
    int32_t alt;  // alt bases consumed
    int32_t ref;  // reference bases consumed
    int32_t state;
};

}  // namespace

SWEngineAR::SWEngineAR() : stitchMode_(stitchSetting()) {}

void SWEngineAR::prepare(const char* ref, int32_t ref_len, int32_t max_alt_len,
                         const SWParameters& params, int32_t strategy) {
    SWEngineBase::prepare(ref, ref_len, max_alt_len, params, strategy);
    // The joins assume that a gap never gains by being split (opening costs at least as
    // much as extending); other scores align every alt pairwise.
    stitching_ = strategy != Local && stitchMode_ != 0 && params.gap_open <= params.gap_extend;
    if (!stitching_) return;
    const int32_t R = ref_len;
    const size_t W = static_cast<size_t>(R) + 1;
    const size_t rows = static_cast<size_t>(max_alt_len) + 1;
    maxLen_ = max_alt_len;
    prevForwardRows_ = prevBackwardRows_ = prevLen_ = 0;

    buildProfile(params, ref, R, grow(refProfile_, static_cast<size_t>(codeCount(params)) * R));
    grow(fwdH_, rows * W);
    grow(fwdIns_, rows * W);
    grow(fwdCodes_, rows * R);
    grow(bwdC_, rows * W);
    grow(bwdIns_, rows * W);
    grow(bwdTies_, rows * W);
    grow(marks_, rows * W);
    grow(visited_, rows * W);
    grow(fwdBytes_, rows);
    grow(bwdBytes_, rows);
    cands_.reserve(3 * (rows + 2 * W));
    stack_.reserve(3 * (rows + 2 * W));

    const bool gapEdges = hasGapEdges(strategy);
    for (size_t k = 0; k < W; ++k) {
        fwdH_[k] = edgeScore(gapEdges, params.gap_open, params.gap_extend, static_cast<int32_t>(k));
        fwdIns_[k] = kNegative;
    }
    fillBackwardRow(0, 0);
}

// Backward row t holds, for the points that have t alt bases still to come, the best
// continuation to the alignment's end from the cell-score state (bwdC_) and from inside an
// insertion (bwdIns_), with the tie bits of every choice. code is the code of the alt base
// t from the end.
void SWEngineAR::fillBackwardRow(int32_t t, uint8_t code) {
    const int32_t R = refLen_;
    const size_t W = static_cast<size_t>(R) + 1;
    const int32_t open = params_->gap_open, ext = params_->gap_extend;
    int32_t* C = bwdC_.data() + t * W;
    int32_t* I = bwdIns_.data() + t * W;
    uint8_t* ties = bwdTies_.data() + t * W;
    const int32_t* nextC = t > 0 ? C - W : nullptr;
    const int32_t* nextI = t > 0 ? I - W : nullptr;
    const int32_t* prof = refProfile_.data() + static_cast<size_t>(code) * R;
    const bool altEnd = t == 0;

    int32_t delRun = kNegative;  // best continuation inside a deletion from the point to the right
    // Any point, edges and ends included.
    auto point = [&](int32_t k) {
        const bool end = strategy_ == GlobalEnds   ? altEnd && k == R
                         : strategy_ == FreeRefEnd ? altEnd
                                                   : altEnd || k == R;
        const bool canMatch = !altEnd && k < R, canIns = !altEnd && k >= 1, canDel = k < R;
        const int32_t match = canMatch ? prof[k] + nextC[k + 1] : kNegative;
        const int32_t ins = canIns ? open + nextI[k] : kNegative;
        const int32_t del = canDel ? open + delRun : kNegative;
        int32_t best = end ? 0 : kNegative;
        if (canMatch && match > best) best = match;
        if (canIns && ins > best) best = ins;
        if (canDel && del > best) best = del;
        uint8_t tie = 0;
        if (end && best == 0) tie |= kTieEnd;
        if (canMatch && match == best) tie |= kTieMatch;
        if (canIns && ins == best) tie |= kTieOpenIns;
        if (canDel && del == best) tie |= kTieOpenDel;
        C[k] = best;
        if (k >= 1) {  // no insertion runs along the reference's start edge
            const int32_t extend = canIns ? ext + nextI[k] : kNegative;
            const int32_t inside = extend > best ? extend : best;
            if (best == inside) tie |= kTieCloseIns;
            if (canIns && extend == inside) tie |= kTieExtendIns;
            I[k] = inside;
        } else {
            I[k] = kNegative;
        }
        const int32_t extend = canDel ? ext + delRun : kNegative;
        const int32_t inside = extend > best ? extend : best;
        if (best == inside) tie |= kTieCloseDel;
        if (canDel && extend == inside) tie |= kTieExtendDel;
        delRun = inside;
        ties[k] = tie;
    };
    if (altEnd) {
        for (int32_t k = R; k >= 0; --k) point(k);
        return;
    }
    point(R);
    // Inner points: every step is possible and none ends the alignment.
    for (int32_t k = R - 1; k >= 1; --k) {
        const int32_t match = prof[k] + nextC[k + 1], ins = open + nextI[k], del = open + delRun;
        const int32_t best = std::max(match, std::max(ins, del));
        const int32_t insExtend = ext + nextI[k], delExtend = ext + delRun;
        const int32_t inIns = std::max(insExtend, best), inDel = std::max(delExtend, best);
        C[k] = best;
        I[k] = inIns;
        delRun = inDel;
        ties[k] = static_cast<uint8_t>(
            (match == best ? kTieMatch : 0) | (ins == best ? kTieOpenIns : 0) |
            (del == best ? kTieOpenDel : 0) | (best == inIns ? kTieCloseIns : 0) |
            (insExtend == inIns ? kTieExtendIns : 0) | (best == inDel ? kTieCloseDel : 0) |
            (delExtend == inDel ? kTieExtendDel : 0));
    }
    point(0);
}

void SWEngineAR::align(const char* alt, int32_t alt_len, SWResult& result, int32_t split_hint) {
    if (!stitching_ || stitchMode_ == 0 || strategy_ == Local) {
        align(result, ref_, refLen_, alt, alt_len, *params_, strategy_);
        return;
    }
    assert(alt_len > 0);
    assert(alt_len <= maxLen_ && "alt_len <= max_len");
    alignStitched(alt, alt_len, result, split_hint);
}

void SWEngineAR::alignStitched(const char* alt, int32_t alt_len, SWResult& result,
                               int32_t split_hint) {
    const int32_t L = alt_len, R = refLen_;
    const size_t W = static_cast<size_t>(R) + 1;
    const SWParameters& params = *params_;
    const bool gapEdges = hasGapEdges(strategy_);
    const RowParams rp{params.gap_open, params.gap_extend, gapEdges, false};
    const bool debug = debugLevel() != 0;

    // Split plan: rows shared with the previous alt are kept.
    int32_t u = 0, w = 0;
    if (prevLen_ > 0 && stitchMode_ == 1) {
        const int32_t maxU = prevForwardRows_ < L ? prevForwardRows_ : L;
        while (u < maxU && alt[u] == fwdBytes_[u]) ++u;
        const int32_t maxW = prevBackwardRows_ < L ? prevBackwardRows_ : L;
        while (w < maxW && alt[L - 1 - w] == bwdBytes_[w]) ++w;
    }
    int32_t s;
    if (u + w < L) {
        s = (split_hint < 0 || split_hint >= L - w) ? L - w : (u > split_hint ? u : split_hint);
        for (int32_t g = u + 1; g <= s; ++g) {
            const int32_t* prof =
                refProfile_.data() + static_cast<size_t>(codeOf(params, alt[g - 1])) * R;
            fillRow<true>(g, R, prof, &fwdH_[(g - 1) * W], &fwdIns_[(g - 1) * W], &fwdH_[g * W],
                          &fwdIns_[g * W], &fwdCodes_[static_cast<size_t>(g - 1) * R], rp);
            fwdBytes_[g - 1] = alt[g - 1];
        }
        for (int32_t t = w + 1; t <= L - s; ++t) {
            fillBackwardRow(t, codeOf(params, static_cast<uint8_t>(alt[L - t])));
            bwdBytes_[t - 1] = alt[L - t];
        }
        prevForwardRows_ = s;
        prevBackwardRows_ = L - s;
        prevLen_ = L;
    } else {
        s = u;
    }
    const int32_t split = L - s;  // backward row of the split

    // Joins: every way a path can cross the split row, and every path that never does.
    int32_t best = kNegative;
    std::vector<int32_t>& cands = cands_;
    cands.clear();
    auto consider = [&](int32_t value, int32_t g, int32_t k, int32_t state) {
        if (value < best) return;
        if (value > best) {
            best = value;
            cands.clear();
        }
        cands.push_back(g);
        cands.push_back(k);
        cands.push_back(state);
    };
    const int32_t* FH = &fwdH_[s * W];
    const int32_t* FI = &fwdIns_[s * W];
    const int32_t* BC = &bwdC_[split * W];
    const int32_t* BI = &bwdIns_[split * W];
    for (int32_t k = 0; k <= R; ++k) consider(FH[k] + BC[k], s, k, kCell);
    if (s > 0)
        for (int32_t k = 1; k <= R; ++k) consider(FI[k] + BI[k], s, k, kInsertion);
    for (int32_t g = s + 1; g <= L; ++g)  // starts on the reference's start edge below the split
        consider(edgeScore(gapEdges, params.gap_open, params.gap_extend, g) + bwdC_[(L - g) * W], g,
                 0, kCell);
    if (strategy_ == ClipEnds)  // alignments that end above the split
        for (int32_t g = 0; g < s; ++g) consider(fwdH_[g * W + R], g, R, kEnd);

    // Follow every best path through the backward part.
    memset(&marks_[0], 0, (split + 1) * W);
    memset(&visited_[0], 0, (split + 1) * W);
    ends_.clear();
    std::vector<int32_t>& stack = stack_;
    stack.clear();
    auto push = [&](const Point& p) {
        stack.push_back(p.alt);
        stack.push_back(p.ref);
        stack.push_back(p.state);
    };
    for (size_t c = 0; c < cands.size(); c += 3) {
        const Point p{cands[c], cands[c + 1], cands[c + 2]};
        if (debug) fprintf(stderr, "> %3d %3d %d %d\n", p.alt, p.ref, p.state, best);
        if (p.state == kEnd) {
            ends_.push_back(p.alt);
            ends_.push_back(p.ref);
        } else {
            visited_[(L - p.alt) * W + p.ref] |= static_cast<uint8_t>(1 << p.state);
            push(p);
        }
    }
    auto step = [&](int32_t g, int32_t k, int32_t state, int field, uint8_t mark) {
        const size_t at = (L - g) * W + k;
        setMark(marks_[at], field, mark);
        const uint8_t bit = static_cast<uint8_t>(1 << state);
        if (!(visited_[at] & bit)) {
            visited_[at] |= bit;
            push(Point{g, k, state});
        }
    };
    while (!stack.empty()) {
        const Point p{stack[stack.size() - 3], stack[stack.size() - 2], stack.back()};
        stack.resize(stack.size() - 3);
        const uint8_t tie = bwdTies_[(L - p.alt) * W + p.ref];
        const bool below = p.alt > s;  // the split row itself belongs to the forward part
        if (p.state == kCell) {
            if (tie & kTieEnd) {
                if (debug) fprintf(stderr, "* %3d,%3d %d\n", p.alt, p.ref, p.state);
                ends_.push_back(p.alt);
                ends_.push_back(p.ref);
            }
            if (tie & kTieMatch) step(p.alt + 1, p.ref + 1, kCell, kCellField, 1);
            if (tie & kTieOpenIns) step(p.alt + 1, p.ref, kInsertion, kInsField, 2);
            if ((tie & kTieOpenDel) && below) step(p.alt, p.ref + 1, kDeletion, kDelField, 2);
        } else if (p.state == kInsertion) {
            if ((tie & kTieCloseIns) && below) step(p.alt, p.ref, kCell, kCellField, 2);
            if (tie & kTieExtendIns) step(p.alt + 1, p.ref, kInsertion, kInsField, 1);
        } else {
            if (tie & kTieCloseDel) step(p.alt, p.ref, kCell, kCellField, 3);
            if (tie & kTieExtendDel) step(p.alt, p.ref + 1, kDeletion, kDelField, 1);
        }
    }

    // End cell by the pairwise rules: on the last alt row the largest reference position; on
    // the last reference column the cell nearest the diagonal, the first one on equal
    // distance, replacing the former only when strictly nearer.
    EndCell end{-1, -1, best};
    int32_t rowAlt = -1;
    for (size_t e = 0; e < ends_.size(); e += 2) {
        const int32_t g = ends_[e], k = ends_[e + 1];
        if (g == L && k > end.ref) end = EndCell{k, L, best};
        if (k == R && (rowAlt < 0 || distance(R, g) < distance(R, rowAlt) ||
                       (distance(R, g) == distance(R, rowAlt) && g < rowAlt)))
            rowAlt = g;
    }
    if (strategy_ == GlobalEnds) {
        end = EndCell{R, L, best};
    } else if (strategy_ == ClipEnds && rowAlt >= 0 &&
               (end.ref < 0 || distance(R, rowAlt) < distance(end.ref, end.alt))) {
        end = EndCell{R, rowAlt, best};
    }
    assert(end.ref >= 0);
    if (debug) fprintf(stderr, "< %3d %3d %d %d\n", end.alt, end.ref, s, best);

    Cigar& cigar = *result.cigar;
    traceTail(cigar, strategy_, L, end);
    WalkPoint p{end.ref, end.alt, kCell};
    while (p.alt > s && p.ref > 0) {
        const uint8_t m = marks_[(L - p.alt) * W + p.ref];
        if (p.state == kCell) {
            const int field = m & 3;
            assert(field != 0 && "new_state >= 0");
            if (debug)
                fprintf(stderr, "  %3d,%3d %d %c\n", p.alt - 1, p.ref - 1, p.state, ".MID"[field]);
            if (field == 1) {
                cigar.append(CIGAR_M, 1);
                --p.alt;
                --p.ref;
                continue;
            }
            p.state = field == 2 ? kInsertion : kDeletion;
        }
        if (p.state == kInsertion) {
            const int field = (m >> kInsField) & 3;
            assert(field != 0 && "new_state >= 0");
            cigar.append(CIGAR_I, 1);
            --p.alt;
            p.state = field == 1 ? kInsertion : kCell;
        } else {
            const int field = (m >> kDelField) & 3;
            assert(field != 0 && "new_state >= 0");
            cigar.append(CIGAR_D, 1);
            --p.ref;
            p.state = field == 1 ? kDeletion : kCell;
        }
    }
    walkCodes(cigar, fwdCodes_.data(), static_cast<size_t>(R), true, false, p);
    traceHead(result, strategy_, p, end);
}

}  // namespace SMITHWATERMAN
