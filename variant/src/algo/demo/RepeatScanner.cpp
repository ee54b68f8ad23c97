/*
 * Does the per-window work of RepeatScanner. findCandidates walks the reference for runs of a
 * short unit. prepareWindow keeps the reads that pass the mapping-quality and phase filters, and
 * piles up, per reference base, how many of them disagree there. measureRead uses that pile to
 * tell one read's lone errors from errors several reads share. scanWindow counts the copies each
 * spanning read shows at each candidate not right after a known site, and adds the histogram to
 * the table when accept finds it centred on the reference count. The member buffers are reused, so
 * prepareWindow must run for a window before measureRead.
 */
#include "algo/demo/RepeatScanner.h"

#include <algorithm>
#include <cstring>

#include "algo/demo/RepeatUnit.h"
#include "readdata/bam/BamAux.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"

namespace {

// The block kinds the iterators below walk: matches, insertions and deletions.
constexpr uint32_t kBlocks = READ_BLOCK_MATCH | READ_BLOCK_INSERTION | READ_BLOCK_DELETION;

// Only a BAM read whose HP tag has value class 1 and value 1 counts; any other read is treated as
// not on haplotype one.
bool isHaplotypeOne(const Read& read) {
    const auto* bamRead = dynamic_cast<const BAMRead*>(&read);
    if (!bamRead) return false;
    const uint8_t* field = bam_aux_find(&bamRead->bam, "HP");
    return field && bam_aux_value_class(char(field[0])) == 1 && bam_aux_as_int(field) == 1;
}

}  // namespace

// At each non-N base, tries unit lengths 1..U in order and takes the first that repeats at least C
// times; n counts whole copies ending by top. Only repeats beginning after start are kept.
// Example: ACACACAC at v with U 2 and C 4: m 1 gives n 1, m 2 gives n 4, and the scan resumes at v
// + 6.
void RepeatScanner::findCandidates(const char* ref, uint32_t lo, uint32_t top, uint32_t start,
                                   uint32_t end) {
    candidates_.clear();
    const uint64_t U = param_.maxRepeatUnitSize;
    const uint64_t C = param_.minRepeatCount;
    for (uint64_t v = lo; v <= end && v < top;) {
        if (ref[v - lo] == 'N') {
            ++v;
            continue;
        }
        uint64_t next = v + 1;
        for (uint64_t m = 1; m <= U; ++m) {
            // Once C copies of this unit cannot fit before top, no longer unit can either.
            if (v + C * m > top) break;
            if (v + 2 * m > top) continue;
            const char* unit = ref + (v - lo);
            uint64_t n = 1;
            while (v + (n + 1) * m <= top && memcmp(unit, unit + n * m, m) == 0) ++n;
            if (n < C) continue;
            if (v > start) {
                // Repeats with more copies than a key holds are only counted in overlong_.
                if (n > kRepeatKeyMaxCopies)
                    ++overlong_;
                else
                    candidates_.push_back(Candidate{uint32_t(v), uint32_t(m), uint32_t(n)});
            }
            next = v + (n - 1) * m;
            break;
        }
        v = next;
    }
}

bool RepeatScanner::useRead(const Read& read) const {
    if (read.mapq < param_.minMapQual) return false;
    return !param_.phased || isHaplotypeOne(read);
}

// Adds one for each deleted base, for the base at an insertion's reference position when it lies
// before top, and for each mismatched base, over blocks clipped to [lo, top).
void RepeatScanner::pileErrors(const Read& read, const char* ref, uint32_t lo, uint32_t top) {
    ReadBlockIterator it;
    ReadBlockIterator::init(read, it, lo, top, kBlocks);
    const char* bases = read.getBases();
    while (ReadBlockIterator::next(read, it)) {
        if (it.kind == READ_BLOCK_DELETION) {
            for (uint32_t p = it.refStart; p < it.refPos; ++p) ++pile_[p - lo];
        } else if (it.kind == READ_BLOCK_INSERTION) {
            if (it.refStart < top) ++pile_[it.refStart - lo];
        } else {
            const char* q = bases + it.queryStart;
            for (uint32_t p = it.refStart; p < it.refPos; ++p, ++q)
                if (*q != ref[p - lo]) ++pile_[p - lo];
        }
    }
}

// Walks the read's blocks over [pos, repEnd). The pile includes this read's own errors, so a value
// above 1 means another used read also erred at that base. Shared errors, or indels inside the
// repeat of a unit or more, make the read untrusted. decided widens the query span only over
// blocks that were counted.
bool RepeatScanner::measureRead(const Read& read, const char* ref, uint32_t lo,
                                const Candidate& c, ReadLength& out) const {
    const uint32_t L = c.unitLength;
    const uint32_t repLen = c.copies * L;
    const uint32_t v = c.pos;
    const uint32_t repEnd = v + repLen;
    const char* unit = ref + (v - lo);
    const char* bases = read.getBases();
    out.delta = 0;
    out.queryStart = read.len;
    out.queryEnd = 0;
    auto decided = [&out](const ReadBlockIterator& it) {
        out.queryStart = std::min(out.queryStart, int32_t(it.queryStart));
        out.queryEnd = std::max(out.queryEnd, int32_t(it.queryPos));
    };
    ReadBlockIterator it;
    ReadBlockIterator::init(read, it, v, repEnd, kBlocks);
    while (ReadBlockIterator::next(read, it)) {
        const uint32_t bs = it.refStart;
        if (it.kind == READ_BLOCK_INSERTION) {
            const uint32_t length = uint32_t(it.queryPos - it.queryStart);
            // An insertion at the repeat's end lies outside the repeat and is ignored.
            if (bs == repEnd) continue;
            // An insertion at the repeat start counts only if it is whole copies of the unit, in
            // phase; any other insertion there is skipped without rejecting the read.
            if (bs == v) {
                bool copies = length % L == 0;
                for (uint32_t k = 0; copies && k < length; ++k)
                    copies = bases[it.queryStart + int32_t(k)] == unit[k % L];
                if (copies) {
                    out.delta += length;
                    decided(it);
                }
                continue;
            }
            // Inside the repeat, an insertion is counted only if it is shorter than a unit and no
            // other read has an error at that base.
            if (length >= L || pile_[bs - lo] > 1) return false;
            out.delta += length;
        } else if (it.kind == READ_BLOCK_DELETION) {
            const uint32_t length = it.refPos - bs;
            // A deletion reaching past either end of the repeat (a deletion block joins it at the
            // start or follows it at the end) cannot be measured, so the read is rejected.
            if ((bs == v && it.prevKind == READ_BLOCK_DELETION) ||
                (it.refPos == repEnd && it.nextKind == READ_BLOCK_DELETION))
                return false;
            // A deletion starting at the repeat start may be of any length; one starting elsewhere
            // must be shorter than a unit and unshared at every base.
            if (bs != v) {
                if (length >= L) return false;
                for (uint32_t p = bs; p < it.refPos; ++p)
                    if (pile_[p - lo] > 1) return false;
            }
            out.delta -= length;
        } else {
            const char* q = bases + it.queryStart;
            // A lone mismatch is tolerated; one at a base where another read also erred rejects
            // the read.
            for (uint32_t p = bs; p < it.refPos; ++p, ++q)
                if (*q != ref[p - lo] && pile_[p - lo] > 1) return false;
        }
        decided(it);
    }
    return true;
}

// Integer division truncates partial copies: 5 copies of a 2-base unit with delta -3 gives (10 -
// 3) / 2 = 3.
int RepeatScanner::readCopies(const Read& read, const char* ref, uint32_t lo,
                              const Candidate& c) const {
    ReadLength length;
    if (!measureRead(read, ref, lo, c, length)) return -1;
    const int64_t L = c.unitLength;
    return int((int64_t(c.copies) * L + length.delta) / L);
}

// Rejects when bad reads exceed half the good ones, or a tenth when unphased. With one observed
// count, that count must be the reference. Otherwise the most common count (ties go to the lowest)
// must be the reference, and the runner-up must be within one copy and at least minDecay times
// rarer. Example: 9:6, 10:30, 11:4 with N 10 and minDecay 1.5 passes, since 6 x 1.5 = 9 <= 30.
bool RepeatScanner::accept(const Candidate& c, uint32_t bad, uint32_t good) const {
    if (2 * uint64_t(bad) > good || histogram_.empty()) return false;
    if (!param_.phased && 10 * uint64_t(bad) > good) return false;
    const int N = int(c.copies);
    if (histogram_.size() == 1) return histogram_.begin()->first == N;
    auto best = histogram_.end();
    for (auto h = histogram_.begin(); h != histogram_.end(); ++h)
        if (best == histogram_.end() || h->second > best->second) best = h;
    auto second = histogram_.end();
    for (auto h = histogram_.begin(); h != histogram_.end(); ++h)
        if (h != best && (second == histogram_.end() || h->second > second->second)) second = h;
    return best->first == N && std::abs(second->first - N) <= 1 &&
           double(second->second) * param_.minDecay <= double(best->second);
}

// When no candidate is found, used_ stays empty and the pile is not rebuilt, so scanWindow's loop
// does nothing.
void RepeatScanner::prepareWindow(const char* ref, uint32_t lo, uint32_t top, uint32_t start,
                                  uint32_t end, const std::vector<Read*>& reads) {
    findCandidates(ref, lo, top, start, end);
    used_.clear();
    if (candidates_.empty()) return;
    for (Read* read : reads)
        if (useRead(*read)) used_.push_back(read);
    pile_.assign(top - lo, 0);
    for (const Read* read : used_) pileErrors(*read, ref, lo, top);
}

void RepeatScanner::scanWindow(const char* ref, uint32_t lo, uint32_t top, uint32_t start,
                               uint32_t end, const std::vector<Read*>& reads,
                               const std::vector<uint32_t>& knownSites, RepeatCopyTable& table) {
    prepareWindow(ref, lo, top, start, end, reads);
    for (const Candidate& c : candidates_) {
        // The repeat right after a known variant's first base (an indel's padding base).
        if (std::binary_search(knownSites.begin(), knownSites.end(), c.pos - 1)) continue;
        const uint32_t repEnd = c.pos + c.copies * c.unitLength;
        histogram_.clear();
        uint32_t bad = 0, good = 0;
        for (const Read* read : used_) {
            // Only reads covering the repeat from its first base through repEnd are measured.
            if (uint32_t(read->pos) > c.pos || uint32_t(read->end) < repEnd) continue;
            const int n = readCopies(*read, ref, lo, c);
            if (n < 0) {
                ++bad;
            } else {
                ++histogram_[n];
                ++good;
            }
        }
        if (!accept(c, bad, good)) continue;
        uint32_t key = 0;
        // A unit that cannot make a key is dropped.
        if (!makeRepeatKey(ref + (c.pos - lo), c.unitLength, c.copies, key)) continue;
        std::vector<uint32_t>& counters = table[key];
        // A new key gets 3 x copies x unit length counters indexed by copy count; observed counts
        // past that are dropped.
        if (counters.empty()) counters.assign(3 * size_t(c.copies) * c.unitLength, 0);
        for (const auto& h : histogram_)
            if (size_t(h.first) < counters.size()) counters[size_t(h.first)] += h.second;
    }
}
