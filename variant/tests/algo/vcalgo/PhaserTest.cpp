#include "algo/vcalgo/Phaser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "readdata/vcf/VCFRecord.h"

namespace {

// One call: 0-based position, REF, ALTs and the haplotypes carrying each allele (REF first).
struct Call {
    int pos;
    const char* ref;
    std::vector<AlleleSpan> alts;
    std::vector<std::vector<int>> haplotypes;
};

AlleleSpan text(const char* s) { return {s, int32_t(std::char_traits<char>::length(s))}; }

struct Phased {
    std::string pgt, pid, ps;
};

std::string value(const VCFRecord& r, const char* sample, const char* key) {
    auto s = r.FORMAT.find(sample);
    if (s == r.FORMAT.end()) return "";
    auto k = s->second.find(key);
    if (k == s->second.end() || k->second.empty()) return "";
    std::string joined = k->second[0];
    for (size_t i = 1; i < k->second.size(); ++i) joined += "," + k->second[i];
    return joined;
}

std::vector<Phased> phase(int haplotypes, int reference, const std::vector<Call>& calls,
                          bool writePs = false, int64_t* span = nullptr) {
    std::vector<VCFRecord> records;
    records.reserve(calls.size());
    BuggyPhaser phaser(haplotypes, reference, &records);
    phaser.setWritePhaseSet(writePs);
    for (const Call& c : calls) {
        records.emplace_back();
        VCFRecord& r = records.back();
        r.POS = c.pos;
        r.REF = text(c.ref);
        r.ALT = c.alts;
        phaser.add(c.alts, c.haplotypes);
    }
    phaser.finish("S1");
    if (span) *span = phaser.phasedSpan;
    std::vector<Phased> out;
    for (const VCFRecord& r : records)
        out.push_back({value(r, "S1", "PGT"), value(r, "S1", "PID"), value(r, "S1", "PS")});
    return out;
}

// Haplotypes 0 (reference), 1 and 2.
Call het(int pos, std::vector<int> carriers, const char* ref = "A", const char* alt = "G") {
    std::vector<int> rest;
    for (int h = 0; h < 3; ++h)
        if (std::find(carriers.begin(), carriers.end(), h) == carriers.end()) rest.push_back(h);
    return {pos, ref, {text(alt)}, {rest, carriers}};
}

TEST(PhaserTest, GroupsAndOrientation) {
    // Same single haplotype: one group, both 0|1, PID from the first call.
    std::vector<Phased> p = phase(3, 0, {het(1000, {1}), het(1010, {1}, "C", "T")});
    EXPECT_EQ(p[0].pgt, "0|1");
    EXPECT_EQ(p[1].pgt, "0|1");
    EXPECT_EQ(p[0].pid, "1001_A_G");
    EXPECT_EQ(p[1].pid, "1001_A_G");
    EXPECT_EQ(p[0].ps, "");
    // Complementary haplotypes: opposite orientations.
    p = phase(3, 0, {het(1000, {1}), het(1010, {2})});
    EXPECT_EQ(p[0].pgt, "0|1");
    EXPECT_EQ(p[1].pgt, "1|0");
    // A call on every non-reference haplotype joins every other call.
    p = phase(3, 0, {het(1000, {1, 2}), het(1010, {1}), het(1020, {1})});
    EXPECT_EQ(p[0].pgt, "0|1");
    EXPECT_EQ(p[1].pgt, "0|1");
    EXPECT_EQ(p[2].pgt, "0|1");
    // A lone call, and calls on unrelated sets, stay unphased.
    p = phase(4, 0, {het(1000, {1}), het(1010, {1, 2})});
    EXPECT_EQ(p[0].pid, "");
    EXPECT_EQ(p[1].pid, "");
}

TEST(PhaserTest, PhaseSetAndSpanPerGroup) {
    // Haplotypes 0 (ref) 1 2 3 4: {1}/{1} form one group, {2,3}/{1,4} another.
    std::vector<Call> calls;
    auto call = [](int pos, std::vector<int> carriers) {
        std::vector<int> rest;
        for (int h = 0; h < 5; ++h)
            if (std::find(carriers.begin(), carriers.end(), h) == carriers.end()) rest.push_back(h);
        return Call{pos, "A", {text("T")}, {rest, carriers}};
    };
    int64_t phasedSpan = 0;
    std::vector<Phased> p =
        phase(5, 0, {call(100, {2}), call(150, {2, 3}), call(180, {2}), call(400, {1, 4})}, true,
              &phasedSpan);
    EXPECT_EQ(p[0].ps, "101");
    EXPECT_EQ(p[2].ps, "101");
    EXPECT_EQ(p[0].pid, "101_A_T");
    EXPECT_EQ(p[1].ps, "151");
    EXPECT_EQ(p[3].ps, "151");
    EXPECT_EQ(p[1].pgt, "0|1");
    EXPECT_EQ(p[3].pgt, "1|0");
    EXPECT_EQ(phasedSpan, (180 - 100) + (400 - 150));
}

TEST(PhaserTest, GroupsNeverMove) {
    // Haplotypes 0 (ref) 1 2 3, anchor 1. Sets: {2,3} flipped, {2} plain, {2} plain,
    // {2,3} flipped: two groups.
    std::vector<Phased> p =
        phase(4, 0, {het(100, {1}), het(110, {2}), het(120, {2}), het(130, {1})});
    EXPECT_EQ(p[0].pid, "101_A_G");
    EXPECT_EQ(p[3].pid, "101_A_G");
    EXPECT_EQ(p[1].pid, "111_A_G");
    EXPECT_EQ(p[2].pid, "111_A_G");
}

TEST(PhaserTest, LaterCallGroupedFirstAbandonsRegion) {
    // Calls on {2} and {3} are unrelated; a call on every non-reference haplotype (empty
    // set) joins the first, then relates the second to itself after it already has a group.
    const std::vector<Phased> p =
        phase(4, 0, {het(100, {2}), het(110, {3}), het(120, {1, 2, 3})});
    for (const Phased& x : p) {
        EXPECT_EQ(x.pgt, "");
        EXPECT_EQ(x.pid, "");
    }
}

TEST(PhaserTest, ContradictingPairAbandonsRegion) {
    // An empty-set call, then {2} flipped and {2} not flipped: the empty call puts both in its
    // group with the same orientation, but their own sets say opposite.
    const std::vector<Phased> p = phase(3, 0, {het(100, {1, 2}), het(110, {1}), het(120, {2})});
    for (const Phased& x : p) {
        EXPECT_EQ(x.pgt, "");
        EXPECT_EQ(x.pid, "");
    }
}

TEST(PhaserTest, AllelesThatAreNotPhased) {
    // Two real ALTs: not phased; one real ALT plus <NON_REF>: phased.
    Call two = {100, "A", {text("G"), text("T")}, {{0}, {1}, {2}}};
    Call withNonRef = {110, "A", {text("G"), NON_REF_ALLELE}, {{0, 2}, {1}, {}}};
    Call plain = het(120, {1});
    std::vector<Phased> p = phase(3, 0, {two, withNonRef, plain});
    EXPECT_EQ(p[0].pid, "");
    EXPECT_EQ(p[1].pid, "111_A_G");
    EXPECT_EQ(p[2].pid, "111_A_G");
    // A PID text with printf directives is written as it is.
    p = phase(3, 0, {het(100, {1}, "A", "%s%n"), het(110, {1})});
    EXPECT_EQ(p[1].pid, "101_A_%s%n");
}

TEST(PhaserTest, NoReferenceHaplotypeAnchorsOnFirst) {
    // Haplotypes 0 and 1, none marked as reference: anchor 0, nothing removed.
    const std::vector<Phased> p = phase(2, -1, {het(100, {0}), het(110, {1}), het(120, {0})});
    EXPECT_EQ(p[0].pgt, "0|1");
    EXPECT_EQ(p[1].pgt, "1|0");
    EXPECT_EQ(p[2].pgt, "0|1");
}

TEST(PhaserTest, FinishPerSample) {
    std::vector<VCFRecord> records(2);
    BuggyPhaser phaser(3, 0, &records);
    records.resize(0);
    for (int pos : {100, 130}) {
        records.emplace_back();
        records.back().POS = pos;
        records.back().REF = text("A");
        records.back().ALT = {text("C")};
        phaser.add(records.back().ALT, {{0, 2}, {1}});
    }
    phaser.finish("N");
    phaser.finish("T");
    EXPECT_EQ(value(records[1], "N", "PGT"), "0|1");
    EXPECT_EQ(value(records[1], "T", "PID"), "101_A_C");
    EXPECT_EQ(phaser.phasedSpan, 60);
}

}  // namespace
