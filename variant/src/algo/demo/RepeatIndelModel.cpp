/*
 * Fits the insertion and deletion caps of a stutter model for each class of repeat units and each
 * copy count, and writes them out. Rows of read counts from motifs of one class are summed. A
 * closed-form estimate from the one-copy changes gives caps, which a simulator fit of the spread
 * of copy changes over plus or minus 7 then refines. Every member motif of the class gets the same
 * lines.
 */
#include "algo/demo/RepeatIndelModel.h"

#include <cmath>
#include <map>
#include <set>

#include "algo/demo/RepeatUnit.h"
#include "algo/demo/StutterSimulator.h"

namespace {

constexpr int kHalfRange = 7;

}  // namespace

// Index 0 is left out. Index 1 is the no-change count, and 2..8 and 9..15 are the two sides of
// copy changes 1..7, as observedCopyChanges maps them.
int64_t countedReads(const RepeatCounts& row) {
    int64_t T = 0;
    for (int k = 1; k < 16; ++k) T += row[k];
    return T;
}

void closedFormIndelCaps(const RepeatCounts& row, int copies, int unitLength, int& insCap,
                         int& delCap) {
    // Example: 5 copies of a 2-base unit over 100 reads give 1000 trials.
    const double trials = double(int64_t(copies) * unitLength * countedReads(row));
    const StutterRates rates =
        estimateStutterRates(double(row[2]), double(row[9]), trials, copies, unitLength);
    const double c = std::pow(0.1, unitLength);
    // With a 2-base unit c is 0.01; a rate of 0.009 gives 0.009/9/0.01 = 0.1 and a score of 10
    // before stutterCap.
    insCap = stutterCap(-10 * std::log10(rates.ins * (1.0 / 9) / c));
    delCap = stutterCap(-10 * std::log10(rates.del * (1.0 / 9) / c));
}

CopyChangeSpread observedCopyChanges(const RepeatCounts& row) {
    const double T = double(countedReads(row));
    CopyChangeSpread o{};
    for (int k = 1; k <= kHalfRange; ++k) {
        // Offset 7 is no change; row[1+k] fills offset 7+k and row[8+k] fills offset 7-k, each as
        // a fraction of the counted reads.
        o[size_t(kHalfRange - k)] = double(row[size_t(8 + k)]) / T;
        o[size_t(kHalfRange + k)] = double(row[size_t(1 + k)]) / T;
    }
    o[kHalfRange] = double(row[1]) / T;
    return o;
}

StutterSimulator makeCopyChangeSimulator(const std::string& motif, int copies) {
    return StutterSimulator(motif, copies, std::max(0, copies - kHalfRange), copies + kHalfRange);
}

bool predictCopyChanges(const StutterSimulator& sim, int copies, int insCap, int delCap,
                        CopyChangeSpread& out) {
    std::vector<double> p;
    if (!sim.predict(insCap, delCap, p)) return false;
    out.fill(0.0);
    // Counts below 0 have no read: their entries stay 0.
    for (size_t i = 0; i < p.size(); ++i) out[size_t(sim.lo() + int(i) - copies + kHalfRange)] = p[i];
    return true;
}

double copyChangeError(const CopyChangeSpread& predicted, const CopyChangeSpread& observed) {
    double e = 0;
    for (size_t k = 0; k < predicted.size(); ++k) {
        // The no-change share is left out, so only reads with changed copies count in the squared
        // error.
        if (k == size_t(kHalfRange)) continue;
        const double d = predicted[k] - observed[k];
        e += d * d;
    }
    return e;
}

void refineIndelCaps(const std::string& motif, int copies, const CopyChangeSpread& observed,
                     int& insCap, int& delCap) {
    const StutterSimulator sim = makeCopyChangeSimulator(motif, copies);
    const int lo = sim.lo();
    // Each predicted distribution is placed on the offsets as in predictCopyChanges and scored by
    // copyChangeError against the observed spread; fit receives the closed-form caps.
    sim.fit(insCap, delCap, [&](const std::vector<double>& p) {
        CopyChangeSpread predicted{};
        for (size_t i = 0; i < p.size(); ++i)
            predicted[size_t(lo + int(i) - copies + kHalfRange)] = p[i];
        return copyChangeError(predicted, observed);
    });
}

size_t writeRepeatIndelModel(const RepeatStatTable& table, FILE* out) {
    std::map<std::string, std::string> representativeOf;
    std::map<std::string, std::set<std::string>> classes;
    for (const auto& entry : table) {
        if (representativeOf.count(entry.first)) continue;
        std::set<std::string> members = repeatUnitClass(entry.first);
        // The smallest member of a class stands for it, and every member maps to it, so later
        // motifs of the same class are skipped.
        const std::string rep = *members.begin();
        for (const std::string& m : members) representativeOf[m] = rep;
        classes[rep] = std::move(members);
    }
    std::map<std::string, std::vector<RepeatCounts>> pooled;
    for (const auto& entry : table) {
        // The rows of all motifs in one class are added together under the representative.
        std::vector<RepeatCounts>& rows = pooled[representativeOf[entry.first]];
        if (rows.empty())
            rows = entry.second;
        else
            addRepeatRows(rows, entry.second);
    }
    size_t fitted = 0;
    for (const auto& entry : pooled) {
        const std::string& rep = entry.first;
        const std::vector<RepeatCounts>& rows = entry.second;
        std::vector<RepeatIndelEntry> entries;
        for (size_t r = 0; r < rows.size(); ++r) {
            if (rows[r][1] == 0) continue;
            // Row r holds copy count r+1; rows with no unchanged reads are skipped.
            const int P = int(r) + 1;
            if (P > kMaxModelCopies) break;
            RepeatCounts work = rows[r];
            // A row with fewer than kPoolBelowReads reads takes in all later rows and ends the
            // class, so sparse high copy counts share one entry.
            const bool last = countedReads(work) < kPoolBelowReads;
            if (last)
                for (size_t later = r + 1; later < rows.size(); ++later)
                    for (size_t k = 0; k < 16; ++k) work[k] += rows[later][k];
            // A fit needs both one-copy change counts to reach kMinOneCopyIndels.
            if (work[2] >= kMinOneCopyIndels && work[9] >= kMinOneCopyIndels) {
                RepeatIndelEntry e{P, 0, 0};
                closedFormIndelCaps(work, P, int(rep.size()), e.insCap, e.delCap);
                refineIndelCaps(rep, P, observedCopyChanges(work), e.insCap, e.delCap);
                entries.push_back(e);
            }
            if (last) break;
        }
        fitted += entries.size();
        // Each line holds the motif, copy count, insertion cap and deletion cap, repeated for
        // every member of the class.
        for (const std::string& member : classes[rep])
            for (const RepeatIndelEntry& e : entries)
                fprintf(out, "%s\t%d\t%d\t%d\n", member.c_str(), e.copies, e.insCap, e.delCap);
    }
    // The count is of fitted entries, one per class and copy count, not of lines printed.
    return fitted;
}
