/*
 * Holds the copy-table operations of the long-read repeat model: merging walker tables, writing
 * the per-key detail, and fitting the model. writeRepeatModel pools keys into unit classes named
 * by the class's first member. It sums the counts of keys sharing a class and reference copy
 * count, then fits each group: repeatGroupRange picks the decaying range around the reference
 * count, repeatGroupStartCaps gives closed-form starting caps, and StutterSimulator::fit starts
 * from those caps against the observed fractions. Each group's line is written once per class
 * member.
 */
#include <cassert>
#include <cmath>
#include <set>

#include "algo/demo/RepeatModelTable.h"
#include "algo/demo/RepeatUnit.h"
#include "algo/demo/StutterSimulator.h"

namespace {

// Reads a neighbouring copy count needs before it can extend a group's range.
constexpr uint32_t kMinNeighbourReads = 10;
// One unit in the last place above 1/9.
constexpr double kOneNinthUp = 0.11111111111111112;

// Adds over the shorter of the two lengths; counts past the end of into are dropped.
void addCounts(std::vector<uint32_t>& into, const std::vector<uint32_t>& counts) {
    for (size_t i = 0; i < into.size() && i < counts.size(); ++i) into[i] += counts[i];
}

}  // namespace

// An entry of a that is absent (created empty by operator[]) takes b's vector by move. Otherwise
// both vectors belong to the same key and so must have the same 3 x copies x unit length size.
void mergeRepeatCopyTables(RepeatCopyTable& a, RepeatCopyTable&& b) {
    for (auto& entry : b) {
        std::vector<uint32_t>& c = a[entry.first];
        if (c.empty()) {
            c = std::move(entry.second);
            continue;
        }
        assert(c.size() == entry.second.size() && "c.size() == kv.second.counters.size()");
        addCounts(c, entry.second);
    }
}

// Counter index i is the observed copy count. Zero counts are skipped, the first printed pair
// follows a tab and the rest follow commas. Example: AC at 3 copies with counts 3, 90 and 5 at 2,
// 3 and 4 prints "AC\t3\t2:3,3:90,4:5".
void writeRepeatCopyDetail(FILE* out, const RepeatCopyTable& table) {
    for (const auto& entry : table) {
        fprintf(out, "%s\t%u", repeatKeyUnit(entry.first).c_str(), repeatKeyCopies(entry.first));
        char sep = '\t';
        for (size_t i = 0; i < entry.second.size(); ++i) {
            if (!entry.second[i]) continue;
            fprintf(out, "%c%zu:%u", sep, i, entry.second[i]);
            sep = ',';
        }
        fputc('\n', out);
    }
}

// Steps down, then up, from the reference count while each neighbour has at least
// kMinNeighbourReads reads and is at least minDecay times smaller than the count beside it nearer
// the centre. Example: h[8..12] = 5, 40, 200, 30, 12, with copies 10 and minDecay 1.5. Going down
// takes 9 (60 <= 200) and stops at 8 (5 reads). Going up takes 11 and 12 (18 <= 30). Result: lo 9,
// hi 12, total 282, which passes a minGroupCount of 100.
bool repeatGroupRange(const std::vector<uint32_t>& h, int copies, double minDecay,
                      uint32_t minGroupCount, int& lo, int& hi, double& total) {
    if (copies < 0 || size_t(copies) >= h.size()) return false;
    total = h[size_t(copies)];
    int i = copies;
    while (i > 0 && h[size_t(i - 1)] >= kMinNeighbourReads &&
           double(h[size_t(i - 1)]) * minDecay <= double(h[size_t(i)])) {
        total += h[size_t(i - 1)];
        --i;
    }
    lo = i;
    i = copies;
    while (size_t(i + 1) < h.size() && h[size_t(i + 1)] >= kMinNeighbourReads &&
           double(h[size_t(i + 1)]) * minDecay <= double(h[size_t(i)])) {
        total += h[size_t(i + 1)];
        ++i;
    }
    hi = i;
    return lo != copies && hi != copies && total >= double(minGroupCount);
}

// Needs copies - 1 and copies + 1 inside h, which a true repeatGroupRange guarantees. The rates
// come from the counts one copy above and below, over copies x total x unitLength trials. Each
// rate is scaled by kOneNinthUp / 0.1^unitLength and turned into a Phred-scale cap by stutterCap.
// For unitLength 2, a is 0.01, so k is about 11.1.
void repeatGroupStartCaps(const std::vector<uint32_t>& h, int copies, int unitLength,
                          double total, int& insCap, int& delCap) {
    const double a = std::pow(0.1, unitLength);
    const double trials = copies * total * unitLength;
    const StutterRates rates = estimateStutterRates(double(h[size_t(copies + 1)]),
                                                    double(h[size_t(copies - 1)]), trials, copies,
                                                    unitLength);
    const double k = kOneNinthUp / a;
    insCap = stutterCap(-10 * std::log10(rates.ins * k));
    delCap = stutterCap(-10 * std::log10(rates.del * k));
}

size_t writeRepeatModel(FILE* out, const RepeatCopyTable& table, const RepeatModelParam& param) {
    std::map<uint32_t, std::string> canonicalOf;
    std::map<std::string, std::set<std::string>> classes;
    // The first key seen for a unit builds its whole class. Every member is registered, under a
    // key made with 0 copies, to the class's first member in set order, and a unit key already
    // present is skipped.
    for (const auto& entry : table) {
        const uint32_t unitKey = repeatKeyUnitKey(entry.first);
        if (canonicalOf.count(unitKey)) continue;
        std::set<std::string> members = repeatUnitClass(repeatKeyUnit(entry.first));
        const std::string canonical = *members.begin();
        for (const std::string& m : members) {
            uint32_t key = 0;
            // A member whose key cannot be made is left out of canonicalOf.
            if (makeRepeatKey(m.data(), uint32_t(m.size()), 0, key)) canonicalOf[key] = canonical;
        }
        classes[canonical] = std::move(members);
    }
    std::map<std::string, std::map<int, std::vector<uint32_t>>> groups;
    // Sums every key of a class with the same reference copy count into one histogram; a new group
    // takes the length of its first key's vector.
    for (const auto& entry : table) {
        std::vector<uint32_t>& g =
            groups[canonicalOf[repeatKeyUnitKey(entry.first)]][int(repeatKeyCopies(entry.first))];
        if (g.empty()) g.assign(entry.second.size(), 0);
        addCounts(g, entry.second);
    }
    size_t modelled = 0;
    for (const auto& unitGroups : groups) {
        const std::string& unit = unitGroups.first;
        for (const auto& group : unitGroups.second) {
            const std::vector<uint32_t>& h = group.second;
            const int N = group.first;
            int lo = 0, hi = 0;
            double total = 0;
            if (!repeatGroupRange(h, N, param.minDecay, param.minGroupCount, lo, hi, total))
                continue;
            int ins = 0, del = 0;
            repeatGroupStartCaps(h, N, int(unit.size()), total, ins, del);
            const StutterSimulator sim(unit, N, lo, hi);
            std::vector<double> observed;
            // observed[i - lo] is the fraction of the group's reads showing i copies, so index 0
            // is lo, matching refIndex below.
            for (int i = lo; i <= hi; ++i) observed.push_back(h[size_t(i)] / total);
            const size_t refIndex = size_t(N - lo);
            // The error is the sum of squared differences over every kept copy count except the
            // reference one at refIndex. The closed-form caps are the starting point.
            sim.fit(ins, del, [&](const std::vector<double>& p) {
                double e = 0;
                for (size_t i = 0; i < p.size(); ++i) {
                    if (i == refIndex) continue;
                    const double d = p[i] - observed[i];
                    e += d * d;
                }
                return e;
            });
            ++modelled;
            // Each kept copy count is listed with -10 log10 of its fraction. For example, 200 of
            // 282 reads prints about 1.492000.
            std::string spread;
            char entry[64];
            for (int i = lo; i <= hi; ++i) {
                snprintf(entry, sizeof entry, "%s%d:%f", i == lo ? "" : ",", i,
                         -10 * std::log10(h[size_t(i)] / total));
                spread += entry;
            }
            // Every class member gets the same line, so each rotation and reverse complement reads
            // the same caps and spread.
            for (const std::string& member : classes[unit])
                fprintf(out, "%s\t%d\t%d\t%d\t%s\n", member.c_str(), N, ins, del, spread.c_str());
        }
    }
    return modelled;
}
