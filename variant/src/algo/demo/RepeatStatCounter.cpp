/*
 * Counts, for one walk window, how reads cross the reference's short tandem repeats, and adds the
 * counts to a motif table. countWindow runs the steps in the order they need. findLoci fills loci_
 * in position order and locusIndex_ for [start, end). countRead adds each read's evidence to those
 * loci. Loci that pass the depth and allele-fraction tests are then added to the table row for
 * their motif and copy count. Both vectors are rebuilt for every window, so no counts carry over
 * from one window to the next.
 */
#include "algo/demo/RepeatStatCounter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "readdata/bam/BamFlags.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"

namespace {

// Reads of a fragment shorter than this have adaptor beyond the fragment's end.
constexpr int32_t kShortFragment = 100;

}  // namespace

// Scans from rs rather than start so that a repeat beginning before the window still skips the
// positions it covers. Only repeats starting in [start, end) become loci. F only grows, so loci_
// stays sorted by position, which countRead's binary search needs.
void RepeatStatCounter::findLoci(const char* ref, uint32_t rs, uint32_t re, uint32_t start,
                                 uint32_t end) {
    loci_.clear();
    locusIndex_.assign(end - start, -1);
    const uint64_t U = param_.max_repeat_unit_size;
    const uint64_t minCopies = param_.min_repeat_count;
    for (uint64_t F = rs; F < end;) {
        if (ref[F - rs] == 'N' || U == 0) {
            ++F;
            continue;
        }
        uint64_t next = F + 1;
        // Units are tried shortest first and the first one that repeats wins: ACACAC is taken as
        // three copies of AC, after A and C alone each fail to reach two copies.
        for (uint64_t J = 1; J <= U; ++J) {
            // Once minCopies units of length J overrun re, every longer unit overruns it too.
            if (F + minCopies * J > re) break;
            if (F + 2 * J > re) continue;
            const char* unit = ref + (F - rs);
            uint64_t c = 1;
            while (F + (c + 1) * J <= re && memcmp(unit, unit + c * J, J) == 0) ++c;
            if (c < 2 || c < minCopies) continue;
            if (F >= start) {
                locusIndex_[F - start] = int32_t(loci_.size());
                loci_.push_back(Locus{uint32_t(F), uint32_t(J), uint32_t(c), RepeatCounts{}});
            }
            // Resumes one base after the start of the last copy: for F=10, J=2 and c=4, the copies
            // start at 10, 12, 14 and 16, and the scan goes on at 17.
            next = F + (c - 1) * J + 1;
            break;
        }
        F = next;
    }
}

// For short fragments from opposite-strand pairs with both mates mapped, trims the read's span to
// the fragment. A reverse read then starts no earlier than its mate, and a forward read ends at
// pos plus the fragment length.
void RepeatStatCounter::countRead(const Read& read, uint32_t start, uint32_t end) {
    uint32_t ws = uint32_t(read.pos);
    uint32_t we = uint32_t(read.end);
    const int32_t tlen = read.isize;
    const uint16_t f = read.flag;
    if (tlen != 0 && tlen <= kShortFragment && (f & BAM_FPAIRED) && !(f & BAM_FUNMAP) &&
        !(f & BAM_FMUNMAP) && bool(f & BAM_FREVERSE) != bool(f & BAM_FMREVERSE)) {
        if (f & BAM_FREVERSE) {
            if (read.end > read.mpos + 1) ws = std::max(ws, uint32_t(std::max(read.mpos, 0)));
        } else if (int64_t(read.mpos) + tlen >= read.pos) {
            we = std::min<uint64_t>(we, uint64_t(read.pos) + uint64_t(std::abs(int64_t(tlen))));
        }
    }
    if (ws >= we) return;
    ReadBlockIterator it;
    ReadBlockIterator::init(read, it, ws, we,
                            READ_BLOCK_MATCH | READ_BLOCK_INSERTION | READ_BLOCK_DELETION);
    while (ReadBlockIterator::next(read, it)) {
        const uint32_t bs = it.refStart;
        if (bs >= we) break;
        if (it.kind == READ_BLOCK_MATCH) {
            const uint32_t be = it.refPos;
            const uint32_t from = std::max(bs, start);
            const uint32_t to = std::min(be, end);
            if (from >= to) continue;
            auto li = std::lower_bound(loci_.begin(), loci_.end(), from,
                                       [](const Locus& l, uint32_t p) { return l.pos < p; });
            // A match block counts as a reference-copy read only when it holds at least one base
            // before the repeat and one base after its last copy.
            for (; li != loci_.end() && li->pos < to; ++li)
                if (li->pos > bs && uint64_t(li->pos) + uint64_t(li->unitLength) * li->copies < be)
                    ++li->counts[1];
        } else if (it.kind == READ_BLOCK_INSERTION) {
            // Indels count only when they start at a locus's first base and span a whole number of
            // units. For unit 2, a 6-base insertion adds one to counter 4 and 3 to the net change;
            // a 20-base insertion goes to counter 8.
            Locus* l = locusAt(bs, start, end);
            const uint32_t length = uint32_t(it.queryPos - it.queryStart);
            if (!l || length == 0 || length % l->unitLength) continue;
            const uint32_t v = length / l->unitLength;
            ++l->counts[1 + std::min<uint32_t>(v, 7)];
            l->counts[0] += v;
        } else {
            Locus* l = locusAt(bs, start, end);
            const uint32_t length = it.refPos - bs;
            if (!l || length == 0 || length % l->unitLength) continue;
            const uint32_t v = length / l->unitLength;
            ++l->counts[8 + std::min<uint32_t>(v, 7)];
            l->counts[0] -= v;
        }
    }
}

void RepeatStatCounter::countWindow(const char* ref, uint32_t rs, uint32_t re, uint32_t start,
                                    uint32_t end, const std::vector<Read*>& reads,
                                    RepeatStatTable& table) {
    findLoci(ref, rs, re, start, end);
    if (loci_.empty()) return;
    for (const Read* read : reads)
        if (read->mapq >= param_.min_map_qual) countRead(*read, start, end);
    // Keeps a locus only if the indel reads stay below max_allele_frac of the reference reads and
    // the total reaches min_depth. With 20 reference reads and 0.1, the total must be under 22, so
    // at most one indel read is allowed.
    for (const Locus& l : loci_) {
        const int64_t R = l.counts[1];
        int64_t T = 0;
        for (int k = 1; k < 16; ++k) T += l.counts[k];
        if (!(double(T) < (1 + param_.max_allele_frac) * double(R)) || T < int64_t(param_.min_depth))
            continue;
        const std::string_view motif(ref + (l.pos - rs), l.unitLength);
        auto it = table.find(motif);
        if (it == table.end())
            it = table.emplace(std::string(motif), std::vector<RepeatCounts>(param_.max_repeat_count))
                     .first;
        // Copy counts above max_repeat_count share the last row.
        RepeatCounts& row = it->second[std::min(param_.max_repeat_count, l.copies) - 1];
        for (int k = 0; k < 16; ++k) row[k] += l.counts[k];
    }
}
