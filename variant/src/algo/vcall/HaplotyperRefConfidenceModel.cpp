/*
 * Builds per-sample genotype log10 likelihoods of reference against non-reference over one stretch
 * at a time. reset zeroes scratch for [origin, origin + length). pileup then filters clips and
 * passes each to addClip, which walks the read's CIGAR and hands aligned and soft-clipped runs to
 * addStretch, while deletions are scored directly. addStretch adds a quality-table row per base,
 * bumps depth and counts reads informative about indels. finish then adjusts the first column's
 * vectors, so the order is reset, any number of pileup calls, then finish.
 */
#include "algo/vcall/HaplotyperRefConfidenceModel.h"

#include <algorithm>
#include <cfloat>

#include "algo/vcall/QualLikelihoodTable.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadGroupRecord.h"

namespace {

bool isIndel(int op) { return op == 1 || op == 2; }

// Returns -1 past either end of the CIGAR, so the read's own ends are never taken as indels.
int opAt(const Read& read, int c) {
    return c >= 0 && c < read.nCigar ? int(read.cigar[c] & 0xf) : -1;
}

}  // namespace

void indelInformativeness(const char* read, const uint8_t* quals, int32_t readLeft,
                          const char* ref, int32_t refLeft, int32_t count, uint8_t* out) {
    constexpr int32_t K = RefConfidenceModel::kMaxShift;
    // Every flag is cleared first, so the early returns leave all positions non-informative.
    std::fill_n(out, size_t(std::max(count, 0)), uint8_t(0));
    const int32_t L = std::min(readLeft, refLeft);
    if (L <= K) return;
    // Positions with K or fewer bases left cannot tell a shift from the truth.
    const int32_t n = std::min(count, L - K);
    if (n <= 0) return;
    // The buffer is kept per thread, since stretches are scored one after another on each thread.
    thread_local std::vector<int32_t> inPlace;
    inPlace.assign(size_t(n), 0);
    // Sums of mismatching read qualities from each position to the end of the overlap of
    // read[i + readShift] against ref[i + refShift], walked from the end; visit returns false
    // once no earlier position can be affected.
    auto diagonal = [&](int32_t readShift, int32_t refShift, auto&& visit) {
        // Shifted diagonals compare fewer bases, because the shift uses up part of the read or the
        // reference.
        const int32_t len = std::min(readLeft - readShift, refLeft - refShift);
        int32_t sum = 0;
        for (int32_t i = len - 1; i >= 0; --i) {
            const int32_t u = i + readShift;
            if (read[u] != ref[i + refShift]) sum += quals[u];
            if (!visit(i, sum)) return;
        }
    };
    diagonal(0, 0, [&](int32_t i, int32_t sum) {
        if (i < n) inPlace[size_t(i)] = sum;
        return true;
    });
    // The in-place sums only grow towards the stretch's start: once a shifted sum passes the
    // largest of them, it passes every one before it.
    const int32_t largest = inPlace[0];
    // Every position starts informative and is cleared by any shift that explains the read at
    // least as well as the in-place alignment.
    std::fill_n(out, size_t(n), uint8_t(1));
    auto beaten = [&](int32_t i, int32_t sum) {
        // Sums only grow as i falls, so once a shifted sum exceeds the largest in-place sum, no
        // earlier position can be beaten and the walk stops.
        if (sum > largest) return false;
        // A tie clears the flag: in-place 30 against shifted 30 means the shift is as plausible.
        if (i < n && inPlace[size_t(i)] >= sum) out[i] = 0;
        return true;
    };
    for (int32_t k = 1; k <= K; ++k) {
        diagonal(k, 0, beaten);  // an insertion of k bases in the read
        diagonal(0, k, beaten);  // a deletion of k bases
    }
}

RefConfidenceModel::RefConfidenceModel(const QualLikelihoodTable& table, size_t samples,
                                       const Filter& filter)
    : table_(table), samples_(samples), filter_(filter), P_(table.ploidy()) {}

void RefConfidenceModel::reset(uint32_t origin, uint32_t length) {
    origin_ = origin;
    length_ = length;
    // The layout is sample-major with P_ + 1 values per position; for example, 2 samples, length
    // 100 and ploidy 2 give 600 doubles.
    gl_.assign(samples_ * length_ * size_t(P_ + 1), 0.0);
    depth_.assign(length_, 0);
    informative_.assign(length_, 0);
}

int RefConfidenceModel::column(const Read& read) const {
    // -1 when the read has no read group, there is no map, or its sample index is out of range;
    // pileup drops such reads.
    if (!read.readGroup || !filter_.outputIndex) return -1;
    const int input = read.readGroup->sampleIndex;
    const std::vector<int>& columns = *filter_.outputIndex;
    return input >= 0 && size_t(input) < columns.size() ? columns[size_t(input)] : -1;
}

void RefConfidenceModel::pileup(uint32_t start, uint32_t end, const char* ref,
                                uint32_t windowEnd, const std::vector<ReadClip>& clips) {
    start = std::max(start, origin_);
    end = std::min<uint64_t>(end, uint64_t(origin_) + length_);
    // The range is clamped to the scratch and to the loaded reference: with origin 1000, length
    // 500 and windowEnd 1400, end becomes at most 1400.
    end = std::min(end, windowEnd);
    if (end <= start) return;
    for (const ReadClip& clip : clips) {
        const Read& read = *clip.read;
        const int c = column(read);
        if (c < 0 || size_t(c) >= samples_ || clip.length() < kMinClipBases ||
            read.mapq < filter_.minMapQual || (read.flagWord() & filter_.flagMask) != 0 ||
            clip.eloc <= start || clip.sloc >= end)
            continue;
        addClip(clip, c, start, end, ref, windowEnd);
    }
}

void RefConfidenceModel::addClip(const ReadClip& clip, int column, uint32_t start, uint32_t end,
                                 const char* ref, uint32_t windowEnd) {
    const Read& read = *clip.read;
    const uint32_t rs = std::max(start, clip.sloc), re = std::min(end, clip.eloc);
    if (re <= rs) return;
    quals_.resize(size_t(clip.length()));
    const uint8_t* q = clip.getQuals(quals_.data());
    // getQuals may return a pointer other than the buffer it was given; copying makes quals_ hold
    // the qualities either way, and addStretch reads only quals_.
    if (q != quals_.data()) std::copy(q, q + clip.length(), quals_.begin());

    // Wholly inside a soft clip: one stretch without edges.
    if (re <= clip.alignedStart) {
        // The read offset is the clip's start offset plus the distance from the clip's first
        // reference position.
        addStretch(clip, column, rs, re, clip.soff + int32_t(rs - clip.sloc), false, false, ref,
                   windowEnd);
        return;
    }
    if (rs >= clip.alignedEnd) {
        addStretch(clip, column, rs, re, clip.eoff - int32_t(clip.eloc - rs), false, false, ref,
                   windowEnd);
        return;
    }

    // Deleted positions use the mismatch direction of a fixed-quality row, because they have no
    // base quality of their own.
    const double* deletionRow = table_.row(kDeletionQual);
    uint32_t refPos = clip.alignedStart;
    int32_t query = 0;
    bool aligned = false;  // an operation that takes reference bases was seen
    for (int c = 0; c < read.nCigar; ++c) {
        const int op = int(read.cigar[c] & 0xf);
        const uint32_t len = read.cigar[c] >> 4;
        const int prev = opAt(read, c - 1), next = opAt(read, c + 1);
        if (op == 4) {  // S: placed beside the alignment
            if (!aligned) {
                // A leading soft clip is laid just before alignedStart: 5S at alignedStart 100
                // covers 95 to 100.
                const uint32_t from = std::max<int64_t>(int64_t(clip.alignedStart) - len, rs);
                const uint32_t to = std::min(clip.alignedStart, re);
                if (from < to)
                    addStretch(clip, column, from, to, clip.soff + int32_t(from - clip.sloc),
                               isIndel(prev), isIndel(next), ref, windowEnd);
            } else {
                // A soft clip after aligned operations continues from the current reference
                // position.
                const uint32_t from = std::max(refPos, rs);
                const uint32_t to = std::min<uint64_t>(uint64_t(refPos) + len, re);
                if (from < to)
                    addStretch(clip, column, from, to, clip.eoff - int32_t(clip.eloc - from),
                               isIndel(prev), isIndel(next), ref, windowEnd);
            }
            query += int32_t(len);
        } else if (op == 0 || op == 7 || op == 8) {  // M, =, X
            aligned = true;
            const uint32_t blockEnd = refPos + len;
            const uint32_t from = std::max(refPos, rs), to = std::min(blockEnd, re);
            if (from < to) {
                // An indel right at the clip's own edge is not evidence about this block.
                const bool atClipStart = refPos == clip.sloc && query == clip.soff;
                const bool atClipEnd =
                    blockEnd == clip.eloc && query + int32_t(len) == clip.eoff;
                const bool firstEdge = from == refPos && isIndel(prev) && !atClipStart;
                const bool lastEdge = to == blockEnd && isIndel(next) && !atClipEnd;
                addStretch(clip, column, from, to, query + int32_t(from - refPos), firstEdge,
                           lastEdge, ref, windowEnd);
            }
            refPos = blockEnd;
            query += int32_t(len);
        } else if (op == 2) {  // D
            aligned = true;
            const uint32_t from = std::max(refPos, rs);
            const uint32_t to = std::min<uint64_t>(uint64_t(refPos) + len, re);
            for (uint32_t x = from; x < to; ++x) {
                double* v = gl(column, x);
                // Deleted positions get evidence and depth but never count as informative.
                for (int j = 0; j <= P_; ++j) v[j] += deletionRow[P_ - j];
                ++depth_[x - origin_];
            }
            refPos += len;
        } else if (op == 3) {  // N
            aligned = true;
            // N skips reference positions and adds no evidence or depth.
            refPos += len;
        } else if (op == 1) {  // I
            // An insertion consumes only read bases; it reaches neighbouring blocks through their
            // edge flags.
            query += int32_t(len);
        }
    }
}

void RefConfidenceModel::addStretch(const ReadClip& clip, int column, uint32_t x0, uint32_t x1,
                                    int32_t r0, bool firstEdge, bool lastEdge, const char* ref,
                                    uint32_t windowEnd) {
    // Keep to the clip's bases and the reference window.
    if (r0 < clip.soff) {
        // Skipping bases before the clip's first kept base moves the reference start by the same
        // amount and drops the first edge, since that base is gone; for example, r0 2 and soff 5
        // move x0 forward by 3.
        x0 += uint32_t(clip.soff - r0);
        r0 = clip.soff;
        firstEdge = false;
    }
    x1 = std::min<uint64_t>(x1, uint64_t(x0) + std::max(clip.eoff - r0, 0));
    if (x1 <= x0) return;
    const int32_t n = int32_t(x1 - x0);
    const char* bases = clip.read->getBases();
    const uint8_t* quals = quals_.data() + (r0 - clip.soff);
    const char* refAt = ref + (x0 - origin_);

    flags_.resize(size_t(n));
    // refLeft runs to windowEnd rather than to the stretch's end, so shifted comparisons can use
    // reference beyond the stretch.
    indelInformativeness(bases + r0, quals, clip.eoff - r0, refAt, int32_t(windowEnd - x0), n,
                         flags_.data());
    int* informative = informative_.data() + (x0 - origin_);
    // The base just before an indel is never counted as informative.
    const int32_t counted = lastEdge ? n - 1 : n;
    for (int32_t d = 0; d < counted; ++d) informative[d] += flags_[size_t(d)];

    int* depth = depth_.data() + (x0 - origin_);
    for (int32_t d = 0; d < n; ++d) {
        const int q = quals[d];
        // Bases at or below kMinBaseQual add neither likelihood nor depth.
        if (q <= kMinBaseQual) continue;
        const double* row = table_.row(q);
        double* v = gl(column, x0 + uint32_t(d));
        // Bases beside an indel score as mismatches whatever they read.
        const bool edge = (d == 0 && firstEdge) || (d == n - 1 && lastEdge);
        if (!edge && bases[r0 + d] == refAt[d]) {
            for (int j = 0; j <= P_; ++j) v[j] += row[j];
        } else {
            for (int j = 0; j <= P_; ++j) v[j] += row[P_ - j];
        }
        ++depth[d];
    }
}

void RefConfidenceModel::finish(uint32_t start, uint32_t end) {
    if (samples_ == 0) return;
    const double* row = table_.row(kInformativeRow);
    const double step = row[0] - row[1];
    start = std::max(start, origin_);
    end = std::min<uint64_t>(end, uint64_t(origin_) + length_);
    for (uint32_t x = start; x < end; ++x) {
        // Only column 0, the first called sample, is adjusted.
        double* v = gl(0, x);
        // A reference value of exactly 0 is skipped, which covers positions no base reached.
        if (v[0] == 0) continue;
        double gap = DBL_MAX;
        for (int j = 1; j <= P_; ++j) {
            v[j] = std::min(v[j], v[0]);
            // gap is the smallest margin of the reference genotype over any capped alternative.
            gap = std::min(gap, v[0] - v[j]);
        }
        const int n = std::min(informative_[x - origin_], kMaxInformative);
        // step times n is the margin that n informative reads of the fixed row would give; for
        // example, step 3 and 5 reads give 15, so a gap of 40 is replaced by five reads' worth of
        // that row.
        if (step * n < gap)
            for (int j = 0; j <= P_; ++j) v[j] = n * row[j];
    }
}
