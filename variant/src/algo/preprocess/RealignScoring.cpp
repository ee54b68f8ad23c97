/*
 * Scores each read of a window against each alternate consensus by sliding it gaplessly along the
 * consensus and keeping its cheapest offset, then picks the consensus with the lowest summed cost.
 * scoreConsensus does one consensus and stops early once its running sum passes the best complete
 * total. findBestConsensus keeps that total in a local, and findBestConsensusParallel shares it
 * between pool tasks through an atomic. Both write each complete total back into the consensus
 * list and fill the ConsensusChoice through listReads. reducesMismatchColumns afterwards compares
 * per-column mismatch quality before and after the new alignments.
 */
#include "algo/preprocess/RealignScoring.h"

#include <atomic>
#include <climits>
#include <future>

#include "base/ThreadCoop.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace {

// Row value for a read that is not moved onto the consensus; listReads skips these entries.
constexpr int32_t kNoPlacement = INT32_MIN;

// 0x400 is the SAM duplicate flag: duplicates still get a placement in the row but add nothing to
// the total.
bool isDuplicate(const Read& read) { return read.flag & 0x400; }

// Scores one consensus, writing each read's placement (or kNoPlacement) into row. Returns
// false when the running total passed bestTotal() and the scoring stopped.
template <typename Best>
bool scoreConsensus(const Consensus& consensus, int32_t windowStart,
                    const AlignedReadList& reads, int32_t* row, int32_t& total, Best bestTotal) {
    // Summed in 64 bits so that many high-cost reads cannot overflow before the clamp below.
    int64_t sum = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        const AlignedRead& a = *reads[i];
        int32_t cost = 0;
        const int32_t placement = bestPlacement(a, consensus, windowStart, cost);
        // A read keeps its mismatchScore unless the consensus cost is no worse than alignedScore
        // and strictly below mismatchScore. E.g. cost 20, aligned 30, mismatch 25 contributes 20
        // and records the placement; cost 25 with mismatch 25 contributes 25 and records
        // kNoPlacement.
        int32_t contribution = a.mismatchScore;
        if (cost <= a.alignedScore && cost < a.mismatchScore) {
            contribution = cost;
            row[i] = placement;
        } else {
            row[i] = kNoPlacement;
        }
        if (!isDuplicate(*a.read)) sum += contribution;
        // Checked after every read: once the partial sum exceeds the best complete total this
        // consensus cannot win, so the row is left partly written and total is not set. The
        // callback lets the serial and parallel callers supply that bound differently.
        if (sum > bestTotal()) return false;
    }
    // Clamped so that a sum above INT32_MAX still orders after every smaller total.
    total = int32_t(std::min<int64_t>(sum, INT32_MAX));
    return true;
}

// Rebuilds choice.reads from a complete row as (read index, placement) pairs in read order.
void listReads(const int32_t* row, size_t n, ConsensusChoice& choice) {
    choice.reads.clear();
    for (size_t i = 0; i < n; ++i)
        if (row[i] != kNoPlacement) choice.reads.emplace_back(int32_t(i), row[i]);
}

}  // namespace

// Starts from the read at its current position (shift 0) with no cost cap, then tries every other
// shift in [first, last], passing the best cost so far as the cap. Only a strictly lower cost
// replaces the best, so the read's own position wins ties. The search stops as soon as a zero cost
// is reached.
int32_t bestPlacement(const AlignedRead& a, const Consensus& consensus, int32_t windowStart,
                      int32_t& cost) {
    const Read& r = *a.read;
    const std::string_view seq(consensus.sequence);
    int32_t m = mismatchQualSum(r, seq, windowStart, a.leadingClip, a.trailingClip, 0, INT32_MAX);
    int64_t best = 0;
    // first puts the read start at windowStart, and last keeps the unclipped part inside the
    // consensus. E.g. windowStart 100, pos 110, a 200-base consensus and a 50-base unclipped read
    // give shifts from -10 to 140.
    const int64_t first = int64_t(windowStart) - r.pos;
    const int64_t last = first + a.trailingClip + a.leadingClip + int64_t(seq.size()) - r.len;
    for (int64_t d = first; d <= last && m > 0; ++d) {
        if (d == 0) continue;
        const int32_t e =
            mismatchQualSum(r, seq, windowStart, a.leadingClip, a.trailingClip, int32_t(d), m);
        if (e < m) {
            m = e;
            best = d;
        }
    }
    cost = m;
    // Turns the shift into a consensus index: shift 0 with pos 110 and windowStart 100 puts the
    // read's first base at consensus index 10.
    return int32_t(best + r.pos - windowStart);
}

bool findBestConsensus(int32_t windowStart, const AlignedReadList& reads,
                       std::vector<Consensus>& consensuses, ConsensusChoice& choice) {
    // Reset so that index -1 means nothing was chosen, even when false is returned.
    choice = ConsensusChoice();
    // One row is reused for every consensus. It is copied into choice only when a consensus
    // becomes the best, because later scorings overwrite it.
    std::vector<int32_t> row(reads.size());
    bool found = false;
    int32_t best = INT32_MAX;
    for (size_t k = 0; k < consensuses.size(); ++k) {
        int32_t total = 0;
        const bool complete = scoreConsensus(consensuses[k], windowStart, reads, row.data(), total,
                                             [&] { return found ? best : INT32_MAX; });
        if (!complete) continue;
        consensuses[k].total = total;
        // Only a strictly lower total replaces the best, so on ties the earliest consensus is
        // kept.
        if (!found || total < best) {
            found = true;
            best = total;
            choice.index = int32_t(k);
            choice.total = total;
            listReads(row.data(), row.size(), choice);
        }
    }
    return found;
}

bool findBestConsensusParallel(thread_coop* pool, int32_t windowStart,
                               const AlignedReadList& reads, std::vector<Consensus>& consensuses,
                               ConsensusChoice& choice, uint32_t chunkSize) {
    const uint64_t nCons = consensuses.size(), nReads = reads.size();
    // Falls back to the serial path when there is no pool, nothing worth splitting, or the whole
    // table fits into one chunk.
    if (chunkSize < 1 || !pool || nCons < 2 || nReads == 0 || chunkSize >= nCons * nReads)
        return findBestConsensus(windowStart, reads, consensuses, choice);
    choice = ConsensusChoice();
    // One row per consensus, so tasks write disjoint rows and the winning row is still intact
    // after every task has ended.
    std::vector<int32_t> table(nCons * nReads, kNoPlacement);
    std::vector<char> complete(nCons, 0);
    // Best complete total across all tasks, read relaxed as the early-stop bound. A consensus may
    // be cut off by a total that another task found.
    std::atomic<int32_t> shared{INT32_MAX};
    // Consensuses per task, rounded up: chunkSize 10000 with 3000 reads gives 4 consensuses per
    // task.
    const uint64_t perTask = (chunkSize + nReads - 1) / nReads;
    std::vector<std::future<void>> tasks;
    for (uint64_t first = 0; first < nCons; first += perTask) {
        const uint64_t end = std::min(first + perTask, nCons);
        // The loop bounds are captured by value; everything else is captured by reference, which
        // is why every task is waited on below.
        tasks.push_back(pool->async([&, first, end] {
            for (uint64_t k = first; k < end; ++k) {
                int32_t total = 0;
                int32_t* row = table.data() + k * nReads;
                if (!scoreConsensus(consensuses[k], windowStart, reads, row, total,
                                    [&] { return shared.load(std::memory_order_relaxed); }))
                    continue;
                consensuses[k].total = total;
                // Only consensuses marked here take part in the final pick, since stopped ones
                // have partial rows.
                complete[k] = 1;
                int32_t seen = shared.load();
                // Lowers the shared bound only while total is smaller; a failed compare_exchange
                // reloads seen, and the loop retries.
                while (total < seen && !shared.compare_exchange_weak(seen, total)) {
                }
            }
        }));
    }
    // Every task must end before the tables go out of scope, even when one failed.
    std::exception_ptr failure;
    for (std::future<void>& task : tasks) {
        pool->help(0);
        task.wait();
        // get() rethrows a task's exception. Only the first exception is kept, and every remaining
        // task is still waited on.
        try {
            task.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    // Picks the winner in consensus order with a strict comparison after all tasks have ended: the
    // lowest total, with the earliest index on ties.
    for (uint64_t k = 0; k < nCons; ++k) {
        if (!complete[k]) continue;
        if (choice.index < 0 || consensuses[k].total < choice.total) {
            choice.index = int32_t(k);
            choice.total = consensuses[k].total;
        }
    }
    if (choice.index < 0) return false;
    listReads(table.data() + uint64_t(choice.index) * nReads, nReads, choice);
    return true;
}

// Sums base qualities per window column, over all bases and over mismatching bases, once for the
// input placement (in*) and once for the new alignment (out*). It then counts the columns that
// mismatch heavily on each side.
bool reducesMismatchColumns(const AlignedReadList& reads, std::string_view window,
                            int32_t windowStart, FILE* debug) {
    const size_t k = window.size();
    std::vector<uint32_t> inMis(k, 0), inTotal(k, 0), outMis(k, 0), outTotal(k, 0);
    for (const std::unique_ptr<AlignedRead>& a : reads) {
        const Read& r = *a->read;
        int matches = 0;
        for (int32_t i = 0; i < r.nCigar; ++i) matches += isAlignMatchOp(bam_cigar_op(r.cigar[i]));
        // Reads whose CIGAR has more than one align-match operation are left out of both sides.
        if (matches > 1) continue;
        const char* bases = r.getBases() + a->leadingClip;
        const uint8_t* quals = r.getQuals();
        if (quals) quals += a->leadingClip;
        const int64_t t = a->alignedLength();
        // Without qualities every base weighs 0, so such a read changes no column.
        auto qual = [&](int64_t i) -> uint32_t { return quals ? quals[i] : 0; };
        // The input side walks the aligned bases gaplessly from the read's original position,
        // clipped to the window.
        const int64_t origin = int64_t(r.pos) - windowStart;
        for (int64_t i = 0; i < t; ++i) {
            const int64_t x = origin + i;
            if (x >= int64_t(k)) break;
            if (x < 0) continue;
            inTotal[size_t(x)] += qual(i);
            if (bases[i] != window[size_t(x)]) inMis[size_t(x)] += qual(i);
        }
        const std::vector<uint32_t> own = a->ownCigar();
        // The output side follows newCigar from newStart, or the read's own CIGAR and position
        // when it was not realigned. Insertions consume read bases only, and deletions consume
        // window columns only.
        const std::vector<uint32_t>& cigar = a->newCigar.empty() ? own : a->newCigar;
        int64_t x = int64_t(a->newStart >= 0 ? a->newStart : r.pos) - windowStart, ri = 0;
        for (uint32_t word : cigar) {
            const uint32_t op = bam_cigar_op(word), len = bam_cigar_oplen(word);
            if (isAlignMatchOp(op)) {
                for (uint32_t i = 0; i < len && x < int64_t(k); ++i, ++x, ++ri) {
                    if (x < 0 || ri >= t) continue;
                    outTotal[size_t(x)] += qual(ri);
                    if (bases[ri] != window[size_t(x)]) outMis[size_t(x)] += qual(ri);
                }
                if (x >= int64_t(k)) break;
            } else if (op == BAM_CINS) {
                ri += len;
            } else if (op == BAM_CDEL) {
                x += len;
            }
        }
    }
    int nOrg = 0, nCleaned = 0;
    for (size_t x = 0; x < k; ++x) {
        // Columns whose mismatch quality the realignment left unchanged are ignored.
        if (outMis[x] == inMis[x]) continue;
        // A column counts as originally mismatching above 15% of its quality. It still counts as
        // dirty when outMis/outTotal is above a quarter of inMis/inTotal, compared by
        // cross-multiplying. E.g. inMis 40 of 200 and outMis 12 of 200: 2400 > 2000, so it is
        // still dirty.
        if (inMis[x] > 0.15 * inTotal[x]) {
            ++nOrg;
            const uint32_t cleaned = outMis[x] * inTotal[x];
            const uint32_t input = inMis[x] * outTotal[x];
            if (cleaned > input * 0.25) ++nCleaned;
        } else if (outMis[x] > 0.15 * outTotal[x]) {
            ++nCleaned;
        }
    }
    // True when no column originally mismatched, or when fewer of them stay dirty than there were.
    const bool reduces = nOrg == 0 || nCleaned < nOrg;
    if (debug)
        fprintf(debug, "nOrgMismatch=%d nCleanedMismatch=%d reduce?%c\n", nOrg, nCleaned,
                nOrg > 0 && nCleaned >= nOrg ? 'f' : 't');
    return reduces;
}
